#include "zav-scan/ScanBatch.h"

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace zav
{
namespace
{
constexpr auto tickInterval = std::chrono::milliseconds (200);

bool isCancelled (int cancelFd)
{
    if (cancelFd < 0)
        return false;

    pollfd fd{cancelFd, POLLIN, 0};
    return ::poll (&fd, 1, 0) > 0;
}

struct Batch
{
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0;
    std::size_t done = 0;
    std::size_t failures = 0;
    std::map<std::size_t, std::chrono::steady_clock::time_point> running;
    std::deque<std::size_t> finished;
    std::vector<CandidateOutcome> outcomes;
};
} // namespace

std::vector<CandidateOutcome> scanTargets (const ScanSettings& settings,
                                           const std::vector<ScanTarget>& candidates,
                                           const ScanObserver& observe)
{
    std::vector<std::string> files;

    for (const auto& candidate : candidates)
        files.push_back (candidate.identifier);

    Batch batch;
    batch.outcomes.resize (files.size());

    // What the files that are never started keep when the batch is interrupted.
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        batch.outcomes[i].file = files[i];
        batch.outcomes[i].format = candidates[i].format;
        batch.outcomes[i].outcome = Outcome::interrupted;
        batch.outcomes[i].reason = "interrupted";
    }

    auto work = [&]
    {
        for (;;)
        {
            std::size_t index;

            {
                std::lock_guard<std::mutex> guard (batch.lock);

                if (batch.next == files.size() || isCancelled (settings.cancelFd))
                    return;

                index = batch.next++;
                batch.running[index] = std::chrono::steady_clock::now();
            }

            auto options = static_cast<const ScanOptions&> (settings);
            options.formatName = candidates[index].format;
            auto outcome = scanCandidate (options, files[index]);

            {
                std::lock_guard<std::mutex> guard (batch.lock);
                batch.running.erase (index);
                batch.failures += isFailure (outcome.outcome) ? 1u : 0u;
                ++batch.done;
                batch.outcomes[index] = std::move (outcome);
                batch.finished.push_back (index);
            }

            batch.changed.notify_one();
        }
    };

    std::vector<std::thread> workers;
    const auto workerCount = std::min<std::size_t> (std::max (settings.jobs, 1u), files.size());

    for (std::size_t i = 0; i < workerCount; ++i)
        workers.emplace_back (work);

    std::unique_lock<std::mutex> guard (batch.lock);

    for (;;)
    {
        const auto allDone = batch.done == files.size();
        const auto stopped = batch.running.empty() && isCancelled (settings.cancelFd);

        ScanProgress progress;
        progress.done = batch.done;
        progress.total = files.size();
        progress.failures = batch.failures;

        if (! batch.running.empty())
        {
            const auto oldest =
                std::min_element (batch.running.begin(), batch.running.end(),
                                  [] (const auto& a, const auto& b) { return a.second < b.second; });
            progress.oldestRunning = files[oldest->first];
        }

        std::deque<std::size_t> finished;
        finished.swap (batch.finished);

        // The observer writes to the terminal; the workers must not wait for it.
        guard.unlock();

        if (observe)
        {
            for (const auto index : finished)
                observe (progress, &batch.outcomes[index]);

            observe (progress, nullptr);
        }

        guard.lock();

        if ((allDone || stopped) && batch.finished.empty())
            break;

        batch.changed.wait_for (guard, tickInterval);
    }

    guard.unlock();

    for (auto& worker : workers)
        worker.join();

    return std::move (batch.outcomes);
}
} // namespace zav
