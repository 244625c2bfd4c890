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

#include <zav/OutOfProcessScanner.h>

// Installed beside this header (zav/client/); in the source tree found from its root.
#include "client/WorkQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <mutex>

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

// The files of plugins that the list does not already settle: each once, in the format's order.
inline juce::StringArray filesToScan (juce::KnownPluginList& list, juce::AudioPluginFormat& format,
                                      const PluginsToScan& plugins, bool rescanListedFiles)
{
    auto all = plugins.filesOrIdentifiers;

    if (auto folders = plugins.folders; folders.getNumPaths() > 0)
    {
        // As PluginDirectoryScanner does: a folder inside another is searched once.
        folders.removeRedundantPaths();
        all.addArray (format.searchPathsForPlugins (folders, plugins.searchRecursively, false));
    }

    all.removeDuplicates (false);
    all.removeEmptyStrings();
    juce::StringArray files;
    const std::lock_guard<std::mutex> guard (listLock());

    for (const auto& file : all)
        if ((rescanListedFiles || ! list.isListingUpToDate (file, format)) &&
            ! list.getBlacklistedFiles().contains (file))
            files.add (file);

    return files;
}
} // namespace detail

/** Scans plugins of format into list on options.threadCount threads, each file in a scanner process of its
   own, and returns when every scan has ended. The scanner is checked first
   (OutOfProcessScanner::checkScannerForScan): when it cannot run, the result says so before any folder is
   searched. Types found are added to the list and files whose scan failed are blacklisted, as JUCE's scans
   do; while the scan runs, change the list only from onProgress. */
inline ParallelScanResult scanInParallel (juce::KnownPluginList& list, OutOfProcessScanner& scanner,
                                          juce::AudioPluginFormat& format, const PluginsToScan& plugins,
                                          const ParallelScanOptions& options = {})
{
    ParallelScanResult scan;
    scan.result = scanner.checkScannerForScan (format);

    if (scan.result.failed())
        return scan;

    const auto files = detail::filesToScan (list, format, plugins, options.rescanListedFiles);
    scan.filesToScan = files.size();

    std::atomic<bool> cancelled{false};
    const auto shouldCancel = [&options, &cancelled]
    {
        if (! cancelled && options.shouldCancel && options.shouldCancel())
            cancelled = true;

        return cancelled.load();
    };

    // In the format's order, except that a file whose scan would wait for another thread's (an LV2 URI whose
    // bundle is being scanned) is put off until the others have started, so no thread idles while there is
    // work; by then its answer is usually there.
    WorkQueueOptions queue;
    queue.threads = (unsigned int)juce::jmax (1, options.threadCount);
    queue.shouldStop = shouldCancel;
    queue.waitsForAnother = [&] (std::size_t index)
    { return scanner.waitsForRunningScan (files[(int)index]); };

    const auto scanFile = [&] (std::size_t index)
    {
        const auto& file = files[(int)index];
        juce::OwnedArray<juce::PluginDescription> found;
        const auto report = scanner.scanFile (format, found, file, shouldCancel);

        // A scan stopped by the cancellation says nothing about the file.
        if (report.end == HostScanEnd::notScanned && cancelled)
            return;

        const std::lock_guard<std::mutex> guard (detail::listLock());

        if (report.end == HostScanEnd::failed)
            list.addToBlacklist (file);

        for (const auto* description : found)
            list.addType (*description);

        if (found.isEmpty() && report.end != HostScanEnd::failed)
            scan.failedFiles.add (file);

        ++scan.filesDone;

        if (options.onProgress)
            options.onProgress ({scan.filesDone, scan.filesToScan, file, found.size()});
    };

    runWorkQueue ((std::size_t)files.size(), queue, scanFile);
    scan.cancelled = cancelled;
    scan.failedFiles.sort (false);
    return scan;
}
} // namespace zav
