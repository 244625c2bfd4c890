#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>

namespace zav
{
/** Scans the files into list with JUCE's PluginDirectoryScanner on threadCount threads of a ThreadPool (so a
    custom scanner's shouldExit works); returns the files that gave no plug-in and were not blacklisted. */
inline juce::StringArray scanFilesInParallel (juce::KnownPluginList& list, juce::AudioPluginFormat& format,
                                              const juce::StringArray& files, int threadCount)
{
    // Each thread has a PluginDirectoryScanner of its own, fed one file at a time: the scanner keeps the
    // files that gave nothing in an array without a lock, so one scanner shared by several threads (as
    // PluginListComponent shares it) can corrupt that array. KnownPluginList itself is safe to share. No
    // dead-man's-pedal file: with several threads JUCE leaves stale entries in it.
    struct Shared
    {
        Shared (juce::KnownPluginList& l, juce::AudioPluginFormat& f, const juce::StringArray& s)
            : list (l), format (f), files (s)
        {
        }

        juce::KnownPluginList& list;
        juce::AudioPluginFormat& format;
        const juce::StringArray& files;
        std::atomic<int> next{0};
        std::mutex lock;
        juce::StringArray failed;
    } shared (list, format, files);

    struct Job : public juce::ThreadPoolJob
    {
        explicit Job (Shared& sharedState) : juce::ThreadPoolJob ("plug-in scan"), state (sharedState) {}

        JobStatus runJob() override
        {
            juce::PluginDirectoryScanner scanner (state.list, state.format, {}, false, {});

            for (auto index = state.next++; index < state.files.size() && ! shouldExit();
                 index = state.next++)
            {
                scanner.setFilesOrIdentifiersToScan ({state.files[index]});
                juce::String name;
                scanner.scanNextFile (true, name);
            }

            const std::lock_guard<std::mutex> guard (state.lock);
            state.failed.addArray (scanner.getFailedFiles());

            // JUCE 7.0.5's ThreadPool stops its idle threads one after the other, 2 ms or more each; a pool
            // thread whose job is done lets itself end instead, since this pool has no other work.
            if (auto* thread = juce::Thread::getCurrentThread())
                thread->signalThreadShouldExit();

            return jobHasFinished;
        }

        Shared& state;
    };

    juce::OwnedArray<Job> jobs;
    const auto jobCount = juce::jmax (1, juce::jmin (threadCount, files.size()));
    juce::ThreadPool pool (jobCount);

    for (int i = 0; i < jobCount; ++i)
        pool.addJob (jobs.add (new Job (shared)), false);

    for (auto* job : jobs)
        pool.waitForJobToFinish (job, -1);

    shared.failed.sort (false);
    return shared.failed;
}
} // namespace zav
