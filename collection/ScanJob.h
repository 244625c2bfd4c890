#pragma once

#include "collection/ScanOutcome.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zav
{
/** How the scanner is run on each file. */
struct ScanSettings
{
    std::string scannerPath;
    std::chrono::milliseconds timeLimit{20000};
    unsigned int jobs = 1;
    int cancelFd = -1; // once readable, running scans are stopped and no more are started
    std::string formatName = "VST";
    std::chrono::milliseconds killGrace{500}; // from SIGTERM at the time limit to SIGKILL
    std::function<bool()> shouldCancel;       // asked while a scan runs; true stops it as cancelFd does
};

/** Runs the scanner on one file and judges how it ended. */
CandidateOutcome scanCandidate (const ScanSettings& settings, const std::string& file);

/** Where a batch of scans stands. */
struct ScanProgress
{
    std::size_t done = 0;
    std::size_t total = 0;
    std::size_t failures = 0;
    std::string oldestRunning; // the file that has been scanned longest, empty when none runs
};

/** Called on the thread that runs the batch, after each finished scan (with its outcome) and a few times a
   second in between (without one). */
using ScanObserver = std::function<void (const ScanProgress& progress, const CandidateOutcome* finished)>;

/** Scans the files with settings.jobs scanners at a time; returns the outcomes in the order of the files. */
std::vector<CandidateOutcome> scanFiles (const ScanSettings& settings, const std::vector<std::string>& files,
                                         const ScanObserver& observe);
} // namespace zav
