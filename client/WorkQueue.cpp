#include "client/WorkQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

namespace zav
{
namespace
{
class Queue
{
public:
    Queue (std::size_t itemCount, const WorkQueueOptions& queueOptions)
        : options (queueOptions), queued (itemCount), total (itemCount)
    {
        std::iota (queued.begin(), queued.end(), std::size_t{0});
    }

    void runItems (const std::function<void (std::size_t)>& work)
    {
        for (;;)
        {
            if (options.shouldStop && options.shouldStop())
                break;

            std::size_t index;
            {
                const std::lock_guard<std::mutex> guard (lock);
                const auto next = take();

                if (! next)
                    break;

                index = *next;
                running[index] = std::chrono::steady_clock::now();
            }

            work (index);
            {
                const std::lock_guard<std::mutex> guard (lock);
                running.erase (index);
                ++done;
                finished.push_back (index);
            }
            changed.notify_one();
        }

        {
            const std::lock_guard<std::mutex> guard (lock);
            --threadsLeft;
        }
        changed.notify_one();
    }

    void watchUntilOver()
    {
        std::unique_lock<std::mutex> guard (lock);

        for (;;)
        {
            const auto over = threadsLeft == 0;
            auto progress = snapshot();

            // The watcher may write to a terminal: the queue's threads must not wait for it.
            guard.unlock();
            options.watch (progress);
            guard.lock();

            if (over && finished.empty())
                return;

            changed.wait_for (guard, options.tickInterval);
        }
    }

    std::size_t threadsLeft = 0;

private:
    std::optional<std::size_t> take()
    {
        while (! queued.empty())
        {
            const auto index = queued.front();
            queued.pop_front();

            if (! options.waitsForAnother || ! options.waitsForAnother (index))
                return index;

            putOff.push_back (index);
        }

        if (putOff.empty())
            return std::nullopt;

        const auto index = putOff.front();
        putOff.pop_front();
        return index;
    }

    WorkQueueProgress snapshot()
    {
        WorkQueueProgress progress;
        progress.done = done;
        progress.total = total;
        progress.finished.assign (finished.begin(), finished.end());
        finished.clear();

        if (! running.empty())
            progress.oldestRunning =
                std::min_element (running.begin(), running.end(),
                                  [] (const auto& a, const auto& b) { return a.second < b.second; })
                    ->first;

        return progress;
    }

    const WorkQueueOptions& options;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::size_t> queued, putOff;
    std::map<std::size_t, std::chrono::steady_clock::time_point> running;
    std::deque<std::size_t> finished;
    std::size_t total = 0;
    std::size_t done = 0;
};
} // namespace

void runWorkQueue (std::size_t itemCount, const WorkQueueOptions& options,
                   const std::function<void (std::size_t index)>& work)
{
    Queue queue (itemCount, options);
    const auto threadCount = std::min<std::size_t> (std::max (options.threads, 1u), itemCount);
    queue.threadsLeft = threadCount;
    std::vector<std::thread> threads;

    for (std::size_t i = 0; i < threadCount; ++i)
        threads.emplace_back ([&queue, &work] { queue.runItems (work); });

    if (options.watch)
        queue.watchUntilOver();

    for (auto& thread : threads)
        thread.join();
}
} // namespace zav
