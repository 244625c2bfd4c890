#pragma once

// The host library's LV2 scans by bundle, over runHostScan, by the LV2 bundle policy it shares with zav-scan.

// Installed beside HostScan.h; in the source tree found beside it too.
#include "HostScan.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zav
{
struct Lv2BundleLines;

/** The LV2_PATH entry (NAME=value) for a host's LV2 scans: folders, then those of the host's own LV2_PATH,
    each once, as a list in the platform's form (':' between folders, ';' on Windows); a folder whose name
    holds the separator cannot be named in it and is left out. */
std::string lv2SearchPathFor (std::vector<std::string> folders);

/**
    Scans LV2 plug-ins by bundle for a host that is asked for them URI by URI, as JUCE's LV2 format asks.

    The first URI asked for of a bundle scans the whole bundle in one scanner, which names the bundle and its
    plug-ins before it reads any of the bundle; each other URI of that bundle asked for afterwards, on any
    thread, is answered from that scan, once (a thread that asks while it runs waits for it). An answer is
    handed out only while the bundle folder and each file in it are as they were when the scanner named the
    bundle (size and times to the nanosecond) and for at most cachedResultLifetime after the scan; any later
    ask scans again, so a rescan sees a changed plug-in. When the bundle's scan fails (a crash, a hang, a
    quit, output it cannot read), the asked URI and each other URI of that bundle asked for afterwards is
    scanned alone, so that only the plug-ins that fail alone fail. A cancelled or unstarted bundle scan
    leaves the others to scan for themselves. With a part size, a bundle of more plug-ins is scanned in
    parts instead, which threads share: each part as a bundle of its own, by the first URI asked of it.

    A scanner that had to read every manifest of the search path to find a bundle also tells which other
    bundles hold every plug-in they declare; a later bundle scan of one of their URIs names that bundle to
    its scanner, which then reads that bundle's manifest alone. Such a claim is used by the rules of an
    answer: only while its bundle folder and each file in it are as they were when it was told, and for at
    most cachedResultLifetime; else the scanner searches.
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

    /** Sets the part size for threads scanning pluginsToScan plug-ins at once (client/'s lv2BundlePartSize:
        the whole bundle on one thread, the default), for the bundle scans that start afterwards. Safe to call
        from any thread. */
    void shareAmong (unsigned int threads, std::size_t pluginsToScan);

private:
    struct Bundle;

    struct Holder;

    HostScanResult scanBundle (const HostScanRequest& request);
    void publish (const std::shared_ptr<Bundle>& bundle, const std::vector<std::string>& uris);
    void forget (const std::shared_ptr<Bundle>& bundle);
    std::string holderOf (const std::string& uri);
    void learnHolders (const Lv2BundleLines& lines);

    std::atomic<std::size_t> partSize{0};
    std::mutex lock;
    std::condition_variable settled;
    std::map<std::string, std::shared_ptr<Bundle>> bundleOfUri; // the URIs not handed out yet
    std::map<std::string, std::shared_ptr<const Holder>> holderOfUri;
};
} // namespace zav
