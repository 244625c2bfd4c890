#pragma once

// The part of the out-of-process scanner that needs no JUCE: finding the scanner program, and running and
// judging one scan. OutOfProcessScanner.h turns its results into JUCE's plug-in descriptions.

// Installed beside this header (zav/client/, zav/util/); in the source tree found from its root.
#include "client/ScanRequest.h"
#include "util/Result.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zav
{
/** Finds the scanner: givenPath when it is not empty, else the file that the environment variable
    ZAV_PLUGIN_SCANNER names, else ZavPluginScanner beside the running program, else ZavPluginScanner on PATH.
    On Windows the program is ZavPluginScanner.exe, PATH's folders are separated by ';', and a path named
    without its .exe stands for the .exe, as CreateProcess takes it. */
ScannerLocation locateScanner (const std::string& givenPath);

/** How a check of the scanner ended. */
struct ScannerCheck
{
    Result result = Result::ok();

    /** False for a failure of the moment, which the next check may not meet: the scanner could not be started
        (its file still being written, no descriptor left). */
    bool lasting = true;

    bool cancelled = false; // stopped by shouldCancel: the check says nothing about the scanner
};

/** Checks that the scanner runs and knows the format, with a request that it refuses at once without loading
    anything; fails, saying why, when it cannot be found or started, or answers otherwise. shouldCancel, when
    set, is asked every few milliseconds while the scanner runs, and stops it. */
ScannerCheck checkScanner (const ScannerLocation& scanner, const std::string& formatName,
                           const std::function<bool()>& shouldCancel);

/** As above, without a cancel: the check's result alone. */
Result checkScanner (const ScannerLocation& scanner, const std::string& formatName);

/** How a host treats the file after one scan. */
enum class HostScanEnd
{
    described, // the scan finished: the file holds the plug-in types found, maybe none
    rejected,  // the scanner refused the request before loading anything (unknown format, not a plug-in file)
    failed,    // the plug-in crashed, hung, quit or broke the scanner's output: blacklist the file
    notScanned // the scanner could not be run, or the scan was cancelled: nothing is known about the file
};

/** One file to scan in a scanner process, under the host library's time-out rules. */
struct HostScanRequest : ScanRequest
{
    HostScanRequest() { timeOuts = hostLibraryTimeOuts; }

    std::string fileOrIdentifier;
};

/** What one scan gave. */
struct HostScanResult
{
    HostScanEnd end = HostScanEnd::notScanned;
    std::vector<std::string> pluginElements; // each PLUGIN element as the scanner wrote it, when described
    std::string reason;                      // e.g. "scanned", "crashed (SIGSEGV)", "timed out after 20 s"
    std::vector<std::string> errorTail;      // the last lines the scanner wrote on standard error
    bool mayEndOtherwiseAlone = false; // a time-out: a scan alone, once others are done, may end otherwise
};

/** Runs the scanner on one file, waits for it at most the time limit, and judges its output strictly. */
HostScanResult runHostScan (const HostScanRequest& request);
} // namespace zav
