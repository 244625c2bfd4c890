#pragma once

#include "client/ScanOutcome.h"
#include "client/ScanTimeLimit.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zav
{
/** How the scanner is run on a file. */
struct ScanOptions
{
    std::string scannerPath;
    std::chrono::milliseconds timeLimit = defaultScanTimeLimit;
    int cancelFd = -1;                        // once readable, a running scan is stopped
    bool callerIsSubreaper = false;           // see ProcessRequest: what a scan left behind is ended with it
    std::string formatName;                   // as the protocol names it
    std::chrono::milliseconds killGrace{500}; // from SIGTERM at the time limit to SIGKILL
    std::function<bool()> shouldCancel;       // asked while a scan runs; true stops it as cancelFd does
    std::vector<std::string> environment;     // NAME=value entries the scanner gets on top of ours
};

/** Runs the scanner on one file and judges how it ended. */
CandidateOutcome scanCandidate (const ScanOptions& options, const std::string& file);
} // namespace zav
