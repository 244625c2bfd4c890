/*
 * Runs items, known by their index, on a pool of threads while the calling thread reports
 * progress. runWorkQueue builds one Queue, starts threads that each loop in runItems, watches, and
 * joins them before it returns, so the Queue and work outlive the threads that refer to them. One
 * mutex guards the lists and counters; work, shouldStop and the watcher run without it, but
 * waitsForAnother runs under it and holds up the other threads meanwhile. spreadEvenly is
 * independent of the queue and only computes an order.
 */
#include "client/WorkQueue.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>

namespace zav
{
namespace
{
// Keeps options by reference, so they must outlive it. An index moves from queued, perhaps by way
// of putOff, to running, and then to finished, where it stays until the next snapshot.
class Queue
{
public:
    Queue (std::size_t itemCount, const WorkQueueOptions& queueOptions)
        : options (queueOptions), queued (itemCount), total (itemCount)
    {
        std::iota (queued.begin(), queued.end(), std::size_t{0});
    }

    // On the calling thread (watching), the watcher is called after each item, as no other thread calls it.
    void runItems (const std::function<void (std::size_t)>& work, bool watching = false)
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

            if (watching)
                watchOnce();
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
            // Read under the same lock as the snapshot: with no threads left nothing can be added
            // to finished, so this snapshot holds the last items and the watcher sees them before
            // the loop ends.
            const auto over = threadsLeft == 0;
            auto progress = snapshot();

            // The watcher may write to a terminal: the queue's threads must not wait for it.
            guard.unlock();
            options.watch (progress);
            guard.lock();

            if (over && finished.empty())
                return;

            // Needs no predicate, as any wake, even a spurious one, only leads to another look and
            // another watcher call. The interval bounds the wait when a notification came while
            // the lock was released.
            changed.wait_for (guard, options.tickInterval);
        }
    }

    void watchOnce()
    {
        std::unique_lock<std::mutex> guard (lock);
        auto progress = snapshot();
        guard.unlock();
        options.watch (progress);
    }

    // Counted in before a thread starts, as it counts itself out when it ends, and out again when it is not
    // made.
    void countThread (bool in)
    {
        const std::lock_guard<std::mutex> guard (lock);
        threadsLeft = in ? threadsLeft + 1 : threadsLeft - 1;
    }

    std::size_t threadsLeft = 0;

private:
    // Call with the lock held. An item is asked about once, when it first comes up; after that it
    // is handed out from putOff without asking again. With items 0, 1 and 2 of which only 0 waits,
    // the calls return 1, 2, 0.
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

    // Call with the lock held. Emptying finished here is what hands each ended item to just one
    // watcher call.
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

// std::thread tells of a thread the system cannot make (EAGAIN, no memory for its stack) only by throwing.
std::thread makeStandardThread (std::function<void()> body, std::string& why)
{
    try
    {
        return std::thread (std::move (body));
    }
    catch (const std::system_error& error)
    {
        why = error.code().message();
    }
    catch (const std::bad_alloc&)
    {
        why = std::strerror (ENOMEM);
    }

    return {};
}
} // namespace

WorkQueueThreads runWorkQueue (std::size_t itemCount, const WorkQueueOptions& options,
                               const std::function<void (std::size_t index)>& work)
{
    Queue queue (itemCount, options);
    WorkQueueThreads made;
    // 8 threads for 3 items gives 3, 0 threads for 3 items gives 1, and no items gives 0, so that
    // no thread is made.
    made.asked = (unsigned int)std::min<std::size_t> (std::max (options.threads, 1u), itemCount);
    std::vector<std::thread> threads;
    // With the room reserved, push_back below does not allocate and so cannot throw while joinable
    // threads exist; destroying one of those would end the program.
    threads.reserve (made.asked);

    while (made.made < made.asked)
    {
        queue.countThread (true);
        auto thread = options.makeThread
                          ? options.makeThread ([&queue, &work] { queue.runItems (work); }, made.why)
                          : makeStandardThread ([&queue, &work] { queue.runItems (work); }, made.why);

        if (! thread.joinable())
        {
            queue.countThread (false);
            break;
        }

        threads.push_back (std::move (thread));
        ++made.made;
    }

    if (made.made == 0 && made.asked > 0 && options.callingThreadWhenNoneIsMade)
    {
        // Counted in like a thread, since runItems counts itself out at its end; without this
        // threadsLeft would wrap below 0 and watchUntilOver would not return.
        queue.countThread (true);
        queue.runItems (work, (bool)options.watch);
    }

    if (options.watch)
        queue.watchUntilOver();

    for (auto& thread : threads)
        thread.join();

    return made;
}
std::vector<ItemOfList> spreadEvenly (const std::vector<std::size_t>& counts)
{
    // Each item at the middle of its share of its list, (item + 1/2) / count; ties in the lists' order.
    std::vector<std::pair<double, ItemOfList>> placed;

    // Counts of 2 and 3 give the places 0.25, 0.75 and 0.167, 0.5, 0.833, so the order takes from
    // lists 1, 0, 1, 0, 1. An empty list adds nothing, and its count is never divided by.
    for (std::size_t list = 0; list < counts.size(); ++list)
        for (std::size_t item = 0; item < counts[list]; ++item)
            placed.push_back ({((double)item + 0.5) / (double)counts[list], {list, item}});

    std::stable_sort (placed.begin(), placed.end(),
                      [] (const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ItemOfList> order;

    for (const auto& [place, item] : placed)
        order.push_back (item);

    return order;
}
} // namespace zav
