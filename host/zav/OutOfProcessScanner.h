#pragma once

// A JUCE host scans plug-ins out of process, on many threads, with zav::scanInParallel (ParallelScan.h) and
// this class; or through JUCE's own classes, on one thread, with
//
//     knownPluginList.setCustomScanner (std::make_unique<zav::OutOfProcessScanner>());
//
// after which PluginDirectoryScanner and PluginListComponent run every scan in a ZavPluginScanner process of
// its own. The members below are defined in this header, so that they are
// compiled with the host's own JUCE and its settings (debug or release, leak checks), which change the layout
// of JUCE's classes: the static library beside it holds no JUCE code, only the JUCE-free HostScan.h and
// Lv2BundleScans.h.

#include <zav/Lv2BundleScans.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zav
{
/** How the last scan of one file ended, for a host to show: JUCE's blacklist says only that it failed. */
struct OutOfProcessScanReport
{
    juce::String fileOrIdentifier;
    juce::String formatName;
    HostScanEnd end = HostScanEnd::notScanned;
    int numTypes = 0;
    juce::String reason; // e.g. "scanned", "crashed (SIGSEGV)", "not started: no ZavPluginScanner ..."
    juce::StringArray errorTail;       // the last lines the scanner wrote on standard error
    bool mayEndOtherwiseAlone = false; // a time-out, which scanInParallel scans once more alone
};

/** Reads a PLUGIN element that the scanner wrote as JUCE's description of the plug-in, or returns null when
    JUCE cannot read it. */
inline std::unique_ptr<juce::PluginDescription> readScannedDescription (const std::string& element)
{
    // As in JUCE's own XML, uid is deprecatedUid and uniqueId uniqueId, but the scanner leaves uniqueId out
    // where the two ids are one (every format but VST3). JUCE reads a missing uniqueId as 0, and
    // KnownPluginList, which compares both ids, could not tell a rescanned plug-in from a new one.
    const auto xml = juce::parseXML (juce::String::fromUTF8 (element.data(), (int)element.size()));
    auto description = std::make_unique<juce::PluginDescription>();

    if (xml == nullptr || ! description->loadFromXml (*xml))
        return nullptr;

    if (! xml->hasAttribute ("uniqueId"))
        description->uniqueId = description->deprecatedUid;

    return description;
}

/** Scans each plug-in file in a ZavPluginScanner process, for KnownPluginList::setCustomScanner. */
class OutOfProcessScanner : public juce::KnownPluginList::CustomScanner
{
public:
    /** Runs the scanner at scannerPath; when it is empty, the one that locateScanner finds. A scanner that
        cannot be run is no fault of the plug-ins: each scan then finds nothing, blacklists nothing, and its
        report (and checkScanner) says why. */
    explicit OutOfProcessScanner (const juce::String& scannerPath = {})
        : scanner (locateScanner (scannerPath.toStdString()))
    {
    }

    /** The scanner that is run, or an empty string when there is none. */
    juce::String getScannerPath() const { return juce::String::fromUTF8 (scanner.path.c_str()); }

    /** Why no scanner was found, or an empty string when one was (checkScanner then sees whether it runs). */
    juce::String getScannerProblem() const
    {
        return juce::String::fromUTF8 (scanner.found.getErrorMessage().c_str());
    }

    /** Sets how long one scan may take before its scanner is killed and the file blacklisted (default 20 s;
        0: no limit). */
    void setTimeLimit (int milliseconds) { timeLimit = milliseconds; }

    int getTimeLimit() const { return timeLimit; }

    /** Names folders the host searches for plug-ins of the format, as it hands them to its
        searchPathsForPlugins (scanInParallel names its own). JUCE's LV2 format describes a URI of any bundle
        in its own folders (getDefaultLocationsToSearch) and in every folder it has searched, whatever
       LV2_PATH says; so an LV2 scanner looks in those, in that order, then in LV2_PATH's. Safe to call from
       any thread; the other formats need no folders. */
    void addSearchedFolders (const juce::AudioPluginFormat& format, const juce::FileSearchPath& folders)
    {
        if (format.getName() != "LV2")
            return;

        const std::lock_guard<std::mutex> guard (folderLock);

        for (int i = 0; i < folders.getNumPaths(); ++i)
            lv2Folders.addIfNotAlreadyThere (folders[i].getFullPathName());
    }

    /** Called on the scanning thread after each scan; set it before scanning starts. */
    std::function<void (const OutOfProcessScanReport&)> onScanFinished;

    /** The report of the last scan of each file scanned so far, by file. */
    std::vector<OutOfProcessScanReport> getReports() const
    {
        const std::lock_guard<std::mutex> guard (reportLock);
        std::vector<OutOfProcessScanReport> all;

        for (const auto& entry : reports)
            all.push_back (entry.second);

        return all;
    }

    /** The report of the last scan of one file, if it was scanned. */
    std::optional<OutOfProcessScanReport> getReport (const juce::String& fileOrIdentifier) const
    {
        const std::lock_guard<std::mutex> guard (reportLock);
        const auto entry = reports.find (fileOrIdentifier);
        return entry == reports.end() ? std::nullopt : std::optional<OutOfProcessScanReport> (entry->second);
    }

    /** Checks, once per format, that the scanner runs and knows the format (see HostScan.h's checkScanner):
        a host that shows the problem itself calls it before it searches for plug-ins. A failure of the moment
        (the scanner could not be started) is not kept: the next call checks again. */
    juce::Result checkScanner (const juce::AudioPluginFormat& format) { return check (format, {})->result; }

    /** As checkScanner, and the first failure for a format is also written to juce::Logger: the scans call
       it, so that a host that did not check learns once why no file is scanned, not once per file. */
    juce::Result checkScannerForScan (const juce::AudioPluginFormat& format)
    {
        return *checkScannerForScan (format, {});
    }

    /** As checkScannerForScan, stopping the check (or the wait for another thread's) once shouldCancel,
        asked every few milliseconds, returns true; returns nothing then. */
    std::optional<juce::Result> checkScannerForScan (const juce::AudioPluginFormat& format,
                                                     const std::function<bool()>& shouldCancel)
    {
        const auto entry = check (format, shouldCancel);

        if (entry == nullptr)
            return std::nullopt;

        if (entry->result.failed() && logOnce (format.getName()))
            juce::Logger::writeToLog ("ZavPluginScanner: cannot scan " + format.getName() +
                                      " plug-ins: " + entry->result.getErrorMessage());

        return entry->result;
    }

    /** Scans the file in a scanner process; returns false, so that JUCE blacklists the file, when the plug-in
        crashed, hung, quit or broke the scanner's output. */
    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override
    {
        return scanFile (format, result, fileOrIdentifier, [this] { return shouldExit(); }).end !=
               HostScanEnd::failed;
    }

    /** Scans the file as findPluginTypesFor does, adding what it finds to result, and stops the scan once
        shouldCancel (asked every few milliseconds on this thread) returns true; returns the scan's report,
        whose reason ends in reasonNote. */
    OutOfProcessScanReport scanFile (const juce::AudioPluginFormat& format,
                                     juce::OwnedArray<juce::PluginDescription>& result,
                                     const juce::String& fileOrIdentifier, std::function<bool()> shouldCancel,
                                     const juce::String& reasonNote = {})
    {
        OutOfProcessScanReport report;
        report.fileOrIdentifier = fileOrIdentifier;
        report.formatName = format.getName();

        const auto scannerCheck = checkScannerForScan (format, shouldCancel);

        if (! scannerCheck || scannerCheck->failed())
        {
            report.reason = scannerCheck ? "not started: " + scannerCheck->getErrorMessage() : "interrupted";
            record (report);
            return report;
        }

        HostScanRequest request;
        request.scanner = scanner;
        request.formatName = report.formatName.toStdString();
        request.fileOrIdentifier = fileOrIdentifier.toStdString();
        request.timeLimit = std::chrono::milliseconds (timeLimit.load());
        request.stop = StopSource (std::move (shouldCancel));

        if (report.formatName == "LV2")
            request.environment.push_back (lv2SearchPath (format));

        auto scan = lv2Bundles.scan (request);
        juce::OwnedArray<juce::PluginDescription> found;
        auto allRead = true;

        for (const auto& element : scan.pluginElements)
        {
            if (auto description = readScannedDescription (element))
                found.add (std::move (description));
            else
                allRead = false;
        }

        // The scanner's output was read strictly already, so this would be a document JUCE reads otherwise.
        if (! allRead)
        {
            scan.end = HostScanEnd::failed;
            scan.reason = "unreadable result: JUCE cannot read a PLUGIN element";
        }

        report.end = scan.end;
        report.reason = juce::String::fromUTF8 (scan.reason.c_str()) + reasonNote;
        report.mayEndOtherwiseAlone = scan.mayEndOtherwiseAlone;

        for (const auto& line : scan.errorTail)
            report.errorTail.add (juce::String::fromUTF8 (line.c_str()));

        if (scan.end == HostScanEnd::described)
        {
            report.numTypes = found.size();

            while (! found.isEmpty())
                result.add (found.removeAndReturn (0));
        }

        record (report);
        return report;
    }

    /** True when a scan of the file would now wait for another thread's running scan (of the LV2 bundle that
        declares this URI): a host with other files to scan does those first. */
    bool waitsForRunningScan (const juce::String& fileOrIdentifier)
    {
        return lv2Bundles.waitsForRunningScan (fileOrIdentifier.toStdString());
    }

    /** Has LV2 bundles scanned in parts that threads scanning pluginsToScan URIs at once share, where one
        scan of a large bundle would keep the others waiting; on one thread, each bundle in one scan.
        scanInParallel sets it for its LV2 scans; it holds for the scans that start afterwards. */
    void shareLv2BundlesAmong (int threads, int pluginsToScan)
    {
        lv2Bundles.shareAmong ((unsigned int)juce::jmax (1, threads),
                               (std::size_t)juce::jmax (0, pluginsToScan));
    }

private:
    struct Check
    {
        juce::Result result;
        bool lasting;
    };

    // Several threads may ask at once: the first one runs the check, the others wait for its answer, each
    // as long as its own cancel lets it.
    std::shared_ptr<const Check> check (const juce::AudioPluginFormat& format,
                                        const std::function<bool()>& shouldCancel)
    {
        const auto formatName = format.getName();
        std::unique_lock<std::mutex> guard (checkLock);

        for (;;)
        {
            if (const auto known = checks.find (formatName); known != checks.end() && known->second->lasting)
                return known->second;

            if (checking.insert (formatName).second)
                break;

            if (shouldCancel && shouldCancel())
                return nullptr;

            checked.wait_for (guard, std::chrono::milliseconds (20));
        }

        guard.unlock();
        const auto answer = zav::checkScanner (scanner, formatName.toStdString(), shouldCancel);
        guard.lock();
        checking.erase (formatName);
        checked.notify_all();

        if (answer.cancelled)
            return nullptr;

        const auto result =
            answer.result
                ? juce::Result::ok()
                : juce::Result::fail (juce::String::fromUTF8 (answer.result.getErrorMessage().c_str()));
        auto entry = std::make_shared<const Check> (Check{result, answer.lasting});

        // A failure of the moment is the answer of this call alone.
        if (answer.lasting)
            checks[formatName] = entry;

        return entry;
    }

    // LV2_PATH for the scanner: JUCE's LV2 folders, then those the host searched, then LV2_PATH's own.
    std::string lv2SearchPath (const juce::AudioPluginFormat& format)
    {
        // JUCE declares it non-const, though no format changes anything to answer it.
        const auto own = const_cast<juce::AudioPluginFormat&> (format).getDefaultLocationsToSearch();
        std::vector<std::string> folders;

        for (int i = 0; i < own.getNumPaths(); ++i)
            folders.push_back (own[i].getFullPathName().toStdString());

        {
            const std::lock_guard<std::mutex> guard (folderLock);

            for (const auto& folder : lv2Folders)
                folders.push_back (folder.toStdString());
        }

        return lv2SearchPathFor (std::move (folders));
    }

    // True the first time it is asked for a format.
    bool logOnce (const juce::String& formatName)
    {
        const std::lock_guard<std::mutex> guard (checkLock);
        return loggedFormats.insert (formatName).second;
    }

    void record (const OutOfProcessScanReport& report)
    {
        {
            const std::lock_guard<std::mutex> guard (reportLock);
            reports[report.fileOrIdentifier] = report;
        }

        if (onScanFinished)
            onScanFinished (report);
    }

    const ScannerLocation scanner;
    Lv2BundleScans lv2Bundles; // LV2 URIs are scanned by bundle; the rest as runHostScan does
    std::atomic<int> timeLimit{(int)defaultScanTimeLimit.count()};
    mutable std::mutex reportLock;
    std::map<juce::String, OutOfProcessScanReport> reports;
    std::mutex checkLock;
    std::condition_variable checked;
    std::map<juce::String, std::shared_ptr<const Check>> checks; // by format name: the lasting answers
    std::set<juce::String> checking, loggedFormats;
    std::mutex folderLock;
    juce::StringArray lv2Folders; // the folders the host searched for LV2 plug-ins, in its order
};
} // namespace zav
