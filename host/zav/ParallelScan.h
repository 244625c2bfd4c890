#pragma once

// Scanning a plug-in collection on many threads into a KnownPluginList:
//
//     zav::OutOfProcessScanner scanner;
//     zav::PluginsToScan plugins;
//     plugins.folders = format.getDefaultLocationsToSearch();
//     const auto scan = zav::scanInParallel (knownPluginList, scanner, format, plugins, {});
//
// JUCE's own route to this, a PluginDirectoryScanner per thread over one KnownPluginList, is unsafe in JUCE 7
// and 8: KnownPluginList::scanAndAddFile blacklists a failed file outside its lock, in an array without one,
// so failures on several threads at once crash the host or lose entries; and each PluginDirectoryScanner
// runs its format's searchPathsForPlugins, which for LV2 loads one shared lilv world on every thread at once.
// Here the list is only ever changed under one lock, the format's search runs once on the calling thread,
// and the threads themselves call nothing of the format but its name.

#include <zav/FolderSearch.h>
#include <zav/OutOfProcessScanner.h>

// Installed beside this header (zav/client/); in the source tree found from its root.
#include "client/WorkQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zav
{
/** The plug-ins a parallel scan looks at: what the format finds in folders, and files or identifiers named
    directly (an LV2 plug-in's URI, say). */
struct PluginsToScan
{
    juce::FileSearchPath folders;
    bool searchRecursively = true;
    juce::StringArray filesOrIdentifiers;
};

/** How far a parallel scan has come, as onProgress gets it after each file. */
struct ParallelScanProgress
{
    int filesDone = 0;
    int filesToScan = 0;
    juce::String fileOrIdentifier; // the file just done
    int numTypes = 0;              // the plug-in types it holds
};

/** How a parallel scan runs. */
struct ParallelScanOptions
{
    int threadCount = juce::SystemStats::getNumCpus();

    /** When false, as PluginDirectoryScanner does, a file that the list already describes is scanned again
       only when the format says it needs it (JUCE's isListingUpToDate); a blacklisted file is never scanned.
     */
    bool rescanListedFiles = false;

    /** Called after each file on the thread that scanned it, one call at a time, while no other thread
       changes the list. */
    std::function<void (const ParallelScanProgress&)> onProgress;

    /** Asked every few milliseconds on every scanning thread at once: once it returns true, the running scans
        stop (their files are not blacklisted) and no more start. */
    std::function<bool()> shouldCancel;
};

/** What a parallel scan did. */
struct ParallelScanResult
{
    /** Failed, saying why, when no scan could run (no scanner, or one that does not run): then no folder was
        searched and no file judged. */
    juce::Result result = juce::Result::ok();

    int filesToScan = 0; // found and named, less those the list already holds up to date or blacklists
    int filesDone = 0;   // scans that ran to an end

    /** The files that gave no plug-in and were not blacklisted, sorted, as PluginDirectoryScanner's
        getFailedFiles lists them. */
    juce::StringArray failedFiles;

    bool cancelled = false;

    /** The threads the scans ran on: fewer than threadCount when the system could make no more, and 0 when
        it made none, so that they ran on the calling thread (or when there was nothing to scan). */
    int threadsMade = 0;
};

namespace detail
{
// One lock for every parallel scan of the process, so that two scans into one list (one per format, say)
// never change it at once either.
inline std::mutex& listLock()
{
    static std::mutex lock;
    return lock;
}

// True on a thread while it holds listLock, as onProgress runs: a scan started there would wait for itself.
inline bool& holdsListLock()
{
    thread_local bool holds = false;
    return holds;
}

// The list's lock, marked held for the thread.
struct ListGuard
{
    ListGuard() : guard (listLock()) { holdsListLock() = true; }
    ~ListGuard() { holdsListLock() = false; }

    ListGuard (const ListGuard&) = delete;
    ListGuard& operator= (const ListGuard&) = delete;

    std::lock_guard<std::mutex> guard;
};

// The formats whose identifiers are files in folders, which JUCE finds as FolderSearch.h does, but following
// every link, loops too. The others (LV2's URIs) are left to the format's own search.
inline bool identifiesFiles (const juce::AudioPluginFormat& format)
{
    const auto name = format.getName();
    return name == "VST" || name == "VST3" || name == "LADSPA";
}

inline juce::StringArray searchFolders (juce::AudioPluginFormat& format, const juce::FileSearchPath& folders,
                                        bool recursive, const std::function<bool()>& shouldCancel,
                                        bool& cancelled)
{
    if (! identifiesFiles (format))
        return format.searchPathsForPlugins (folders, recursive, false);

    std::vector<std::string> paths;

    for (int i = 0; i < folders.getNumPaths(); ++i)
        paths.push_back (folders[i].getFullPathName().toStdString());

    const auto found = zav::searchFolders (
        paths, recursive,
        [&format] (const std::string& path)
        { return format.fileMightContainThisPluginType (juce::String::fromUTF8 (path.c_str())); },
        shouldCancel);
    cancelled = found.cancelled;
    juce::StringArray files;

    for (const auto& file : found.files)
        files.add (juce::String::fromUTF8 (file.c_str()));

    return files;
}

// The files of plugins that the list does not already settle: each once, in the format's order.
inline juce::StringArray filesToScan (juce::KnownPluginList& list, juce::AudioPluginFormat& format,
                                      const PluginsToScan& plugins, bool rescanListedFiles,
                                      const std::function<bool()>& shouldCancel, bool& cancelled)
{
    auto all = plugins.filesOrIdentifiers;

    if (auto folders = plugins.folders; folders.getNumPaths() > 0)
    {
        // As PluginDirectoryScanner does: a folder inside another is searched once.
        folders.removeRedundantPaths();
        all.addArray (searchFolders (format, folders, plugins.searchRecursively, shouldCancel, cancelled));
    }

    all.removeDuplicates (false);
    all.removeEmptyStrings();
    juce::StringArray files;
    const ListGuard guard;

    for (const auto& file : all)
        if ((rescanListedFiles || ! list.isListingUpToDate (file, format)) &&
            ! list.getBlacklistedFiles().contains (file))
            files.add (file);

    return files;
}

// One format's files in a parallel scan and what their scans have given so far.
struct FormatRun
{
    juce::AudioPluginFormat* format = nullptr;
    juce::StringArray files;
    ParallelScanResult scan;
};

// One parallel scan of one or more formats' files, on one queue.
struct ParallelRun
{
    juce::KnownPluginList& list;
    OutOfProcessScanner& scanner;
    const ParallelScanOptions& options;
    const std::function<bool()>& shouldCancel;
    const std::atomic<bool>& cancelled;
    std::vector<FormatRun>& runs;
    std::vector<ItemOfList> order;      // the runs' files, spread evenly
    int filesToScan = 0, filesDone = 0; // of all the runs
    std::vector<std::size_t> timedOut;  // places in order, to scan once more alone, once the others are done

    const juce::String& fileAt (std::size_t place) const
    {
        return runs[order[place].list].files.getReference ((int)order[place].item);
    }

    void scanFile (std::size_t place, bool alone)
    {
        auto& run = runs[order[place].list];
        const auto& file = fileAt (place);
        juce::OwnedArray<juce::PluginDescription> found;
        const auto report =
            scanner.scanFile (*run.format, found, file, shouldCancel, alone ? secondTryAloneNote : "");

        // A scan stopped by the cancellation says nothing about the file.
        if (report.end == HostScanEnd::notScanned && cancelled)
            return;

        const ListGuard guard;

        // Many scans at once can starve one past its limit: it is judged by its scan alone.
        if (! alone && report.mayEndOtherwiseAlone && hostLibraryTimeOuts.retryAlone)
        {
            timedOut.push_back (place);
            return;
        }

        if (report.end == HostScanEnd::failed)
            list.addToBlacklist (file);

        for (const auto* description : found)
            list.addType (*description);

        if (found.isEmpty() && report.end != HostScanEnd::failed)
            run.scan.failedFiles.add (file);

        ++run.scan.filesDone;
        ++filesDone;

        if (options.onProgress)
            options.onProgress ({filesDone, filesToScan, file, found.size()});
    }

    void scanAll()
    {
        std::vector<std::size_t> counts;

        for (const auto& run : runs)
            counts.push_back ((std::size_t)run.files.size());

        order = spreadEvenly (counts);

        // In that order, except that a file whose scan would wait for another thread's (an LV2 URI whose
        // bundle is being scanned) is put off until the others have started, so no thread idles while there
        // is work; by then its answer is usually there.
        WorkQueueOptions queue;
        queue.threads = (unsigned int)juce::jmax (1, options.threadCount);
        queue.shouldStop = shouldCancel;
        queue.waitsForAnother = [this] (std::size_t place)
        { return scanner.waitsForRunningScan (fileAt (place)); };
        // A host that reaches a limit on threads (processes, memory) still gets its scan.
        queue.callingThreadWhenNoneIsMade = true;
        const auto made =
            (int)runWorkQueue (order.size(), queue, [this] (std::size_t place) { scanFile (place, false); })
                .made;

        // Once more, one at a time, in that order.
        std::sort (timedOut.begin(), timedOut.end());
        const auto again = std::move (timedOut);
        queue.threads = 1;
        queue.waitsForAnother = nullptr;
        runWorkQueue (again.size(), queue, [this, &again] (std::size_t i) { scanFile (again[i], true); });

        for (auto& run : runs)
        {
            if (run.scan.result.failed())
                continue; // refused before its search

            run.scan.threadsMade = made;
            run.scan.cancelled = cancelled;
            run.scan.failedFiles.sort (false);
        }
    }
};
} // namespace detail

/** One format's plug-ins, for a scan of several formats at once. */
struct FormatPlugins
{
    juce::AudioPluginFormat* format = nullptr;
    PluginsToScan plugins;
};

/** Scans the plug-ins of each format into list on options.threadCount threads as one scan: each format's
   scanner check and search first, then every format's files on one queue, so that no thread waits at the end
   of one format while another's files are still to scan. Each file is scanned in a scanner process of its
   own, and the call returns when every scan has ended, with one result for each format in the order given
   (each with its own files' counts; the progress counts those of all formats). A format whose scanner cannot
   run (OutOfProcessScanner::checkScannerForScan) gets a failed result before any of its folders is searched.
   Types found are added to the list and files whose scan failed are blacklisted, as JUCE's scans do, except
   that a file that timed out among the others is scanned once more alone, once they are done, and judged by
   that scan. While the scan runs, change the list only from onProgress; start no other scan from there (it
   is refused: the list's lock is held). */
inline std::vector<ParallelScanResult> scanInParallel (juce::KnownPluginList& list,
                                                       OutOfProcessScanner& scanner,
                                                       const std::vector<FormatPlugins>& formats,
                                                       const ParallelScanOptions& options = {})
{
    if (detail::holdsListLock())
    {
        std::vector<ParallelScanResult> refused (formats.size());

        for (auto& result : refused)
            result.result =
                juce::Result::fail ("scanInParallel cannot run from another parallel scan's onProgress, "
                                    "which holds the list's lock: start it once that scan has returned");

        return refused;
    }

    std::atomic<bool> cancelled{false};
    const std::function<bool()> shouldCancel = [&options, &cancelled]
    {
        if (! cancelled && options.shouldCancel && options.shouldCancel())
            cancelled = true;

        return cancelled.load();
    };

    std::vector<detail::FormatRun> runs (formats.size());

    for (std::size_t i = 0; i < formats.size(); ++i)
    {
        auto& format = *formats[i].format;
        auto& run = runs[i];
        run.format = &format;
        const auto check = scanner.checkScannerForScan (format, shouldCancel);

        if (! check || check->failed())
        {
            run.scan.result = check ? *check : juce::Result::ok();
            run.scan.cancelled = ! check;
            continue;
        }

        // An LV2 scanner looks for each URI where the format searched, as JUCE's format finds it there.
        const auto& plugins = formats[i].plugins;
        scanner.addSearchedFolders (format, plugins.folders);
        bool searchCancelled = false;
        run.files = detail::filesToScan (list, format, plugins, options.rescanListedFiles, shouldCancel,
                                         searchCancelled);

        if (searchCancelled)
            run.files.clear();

        run.scan.filesToScan = run.files.size();

        if (format.getName() == "LV2")
            scanner.shareLv2BundlesAmong (options.threadCount, run.files.size());
    }
    detail::ParallelRun run{list, scanner, options, shouldCancel, cancelled, runs, {}, 0, 0, {}};

    for (const auto& formatRun : runs)
        run.filesToScan += formatRun.files.size();

    run.scanAll();
    std::vector<ParallelScanResult> results;

    for (auto& formatRun : runs)
        results.push_back (std::move (formatRun.scan));

    return results;
}

/** Scans plugins of format into list on options.threadCount threads, as the scan of several formats above
   does for one. */
inline ParallelScanResult scanInParallel (juce::KnownPluginList& list, OutOfProcessScanner& scanner,
                                          juce::AudioPluginFormat& format, const PluginsToScan& plugins,
                                          const ParallelScanOptions& options = {})
{
    return scanInParallel (list, scanner, std::vector<FormatPlugins>{{&format, plugins}}, options).front();
}
} // namespace zav
