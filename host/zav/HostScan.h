#pragma once

// The part of the out-of-process scanner that needs no JUCE: finding the scanner program, and running and
// judging one scan. OutOfProcessScanner.h turns its results into JUCE's plug-in descriptions.

// Installed beside this header (zav/client/, zav/util/); in the source tree found from its root.
#include "client/ScanRequest.h"
#include "util/Result.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zav
{
/** Finds the scanner: givenPath when it is not empty, else the file that the environment variable
    ZAV_PLUGIN_SCANNER names, else ZavPluginScanner beside the running program, else ZavPluginScanner on PATH.
 */
ScannerLocation locateScanner (const std::string& givenPath);

/** Checks that the scanner runs and knows the format, with a request that it refuses at once without loading
    anything; fails, saying why, when it cannot be found or started, or answers otherwise. */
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
};

/** Runs the scanner on one file, waits for it at most the time limit, and judges its output strictly. */
HostScanResult runHostScan (const HostScanRequest& request);

/**
    Scans LV2 plug-ins by bundle for a host that is asked for them URI by URI, as JUCE's LV2 format asks.

    The first URI asked for of a bundle scans the whole bundle in one scanner, which names the bundle and its
    plug-ins before it reads any of the bundle; each other URI of that bundle asked for afterwards, on any
    thread, is answered from that scan, once (a thread that asks while it runs waits for it). An answer is
    handed out only while the bundle folder's modification time is unchanged and for at most
    cachedResultLifetime after the scan; any later ask scans again, so a rescan sees a changed plug-in. When
    the bundle's scan fails (a crash, a hang, a quit, output it cannot read), the asked URI and each other URI
    of that bundle asked for afterwards is scanned alone, so that only the plug-ins that fail alone fail. A
    cancelled or unstarted bundle scan leaves the others to scan for themselves.
 */
class Lv2BundleScans
{
public:
    static constexpr std::chrono::minutes cachedResultLifetime{5};

    /** Scans the LV2 plug-in whose URI request.fileOrIdentifier is by its bundle, and any other request as
        runHostScan does. Safe to call from any number of threads at once. */
    HostScanResult scan (const HostScanRequest& request);

    /** True when a scan of the URI would now wait for the running scan of its bundle: a host with other
        plug-ins to scan does those first. */
    bool waitsForRunningScan (const std::string& uri);

private:
    struct Bundle;

    HostScanResult scanBundle (const HostScanRequest& request);
    void publish (const std::shared_ptr<Bundle>& bundle, const std::vector<std::string>& uris);
    void forget (const std::shared_ptr<Bundle>& bundle);

    std::mutex lock;
    std::condition_variable settled;
    std::map<std::string, std::shared_ptr<Bundle>> bundleOfUri; // the URIs not handed out yet
};
} // namespace zav
