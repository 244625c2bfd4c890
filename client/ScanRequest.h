#pragma once

// Installed with the host library's headers (as zav/client/ScanRequest.h), so it includes only what is
// installed beside it, by paths that hold both there and in the source tree.

#include "../util/Result.h"
#include "RunControl.h"
#include "ScanTimeLimit.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zav
{
/** The scanner program a parent runs, or why there is none it can run. */
struct ScannerLocation
{
    std::string path;            // absolute; empty when no scanner can be run
    Result found = Result::ok(); // failed, saying why not, when path is empty
};

/** How the scanner is run on a file: what zav-scan's batches and the host library's scans both fill. */
struct ScanRequest
{
    ScannerLocation scanner;
    std::string formatName;                                     // as the protocol names it
    std::chrono::milliseconds timeLimit = defaultScanTimeLimit; // 0: none
    TimeOutPolicy timeOuts = zavScanTimeOuts;
    StopSource stop;                      // once it asks, a running scan is stopped
    Containment containment;              // whether what a scan left behind is ended with it
    std::vector<std::string> environment; // NAME=value entries the scanner gets on top of ours
};
} // namespace zav
