#pragma once

#include "client/ScanTimeLimit.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zav
{
/** zav-scan's exit statuses; a run ended by a signal exits with 128 and its number. */
inline constexpr int statusAllScanned = 0;
inline constexpr int statusSomeFailed = 1;
inline constexpr int statusUsageError = 2;

/** What the command line asks of a run. */
struct RunOptions
{
    std::vector<std::string> paths;
    std::vector<std::string> formats;
    std::string output;
    std::string update;
    bool retryFailed = false;
    bool force = false;
    bool noWait = false;
    unsigned int jobs = 0;
    double timeoutSeconds = std::chrono::duration<double> (defaultScanTimeLimit).count();
    std::string scanner;
    bool quiet = false;
    bool verbose = false;
    std::string report;
    std::string reportFile;
};

/** Reads the command line into options; returns the status to exit with when the run ends here: after
    --help or --version, or a bad option, which it reports on standard error. */
std::optional<int> readCommandLine (int argc, char** argv, RunOptions& options);
} // namespace zav
