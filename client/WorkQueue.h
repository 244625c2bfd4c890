#pragma once

// Installed with the host library's headers (as zav/client/WorkQueue.h), so it includes nothing of ours.
//
// One pool of threads over a list of items, for every parallel scan: zav-scan's batches and the host
// library's scanInParallel. A caller:
//
//     1. says how many items there are, and fills WorkQueueOptions (threads, when to stop, which item to put
//        off, how to watch);
//     2. calls runWorkQueue, which calls work (index) once for each item that starts, on one of its threads,
//        and the watcher on the calling thread;
//     3. reads what work left, by index, once runWorkQueue has returned: every thread has ended by then; and
//        the WorkQueueThreads it returns, which say whether the system made fewer threads than asked.
//
// A system that makes no more threads (a limit on processes or on memory) neither throws nor aborts here: the
// items run on the threads that could be made, or, when none could, on the calling thread or not at all, as
// the options ask.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zav
{
/** Where a work queue stands, as its watcher sees it. */
struct WorkQueueProgress
{
    std::size_t done = 0; // items whose work has returned
    std::size_t total = 0;
    std::vector<std::size_t> finished;        // the items done since the watcher's last call, as they ended
    std::optional<std::size_t> oldestRunning; // the item that has run longest, when one runs
};

/** How a work queue runs its items. */
struct WorkQueueOptions
{
    unsigned int threads = 1; // at most one per item

    /** Asked on a queue thread before it takes each item: once it returns true, no more items start. */
    std::function<bool()> shouldStop;

    /** Asked under the queue's lock as an item's turn comes: true puts the item off until every item that
        would not wait has started, so that no thread idles while there is other work. */
    std::function<bool (std::size_t index)> waitsForAnother;

    /** Called on the calling thread after items end and every tickInterval in between, never while the
       queue's lock is held, and once more after the last item; without it the calling thread only waits. */
    std::function<void (const WorkQueueProgress&)> watch;
    std::chrono::milliseconds tickInterval{200};

    /** When the system makes none of the threads: true runs the items on the calling thread, which calls the
        watcher after each instead of every tickInterval; false runs none. */
    bool callingThreadWhenNoneIsMade = false;

    /** Makes one of the queue's threads, running body; when the system cannot make it, returns a thread that
        is not joinable, having set why. Empty makes a std::thread. */
    std::function<std::thread (std::function<void()> body, std::string& why)> makeThread;
};

/** How many threads a work queue ran its items on. */
struct WorkQueueThreads
{
    unsigned int asked = 0; // options.threads, at most one per item and at least one when there are items
    unsigned int made = 0;  // fewer than asked when the system could make no more
    std::string why;        // the system's reason when it made fewer, empty otherwise

    bool allMade() const { return made == asked; }
};

/** An item of one of several lists: the list's place, and the item's in it. */
struct ItemOfList
{
    std::size_t list = 0;
    std::size_t item = 0;
};

/** The items of several lists (counts gives their lengths) in one order for one queue: each list's in its own
    order, spread evenly over the whole, so that the slow items each list holds among its others start early
    and late alike, rather than all of the last list last. */
std::vector<ItemOfList> spreadEvenly (const std::vector<std::size_t>& counts);

/** Calls work (index) for each index below itemCount, in order but for the items put off, on
    options.threads threads, or on those the system could make; returns when every item that started has
    ended. */
WorkQueueThreads runWorkQueue (std::size_t itemCount, const WorkQueueOptions& options,
                               const std::function<void (std::size_t index)>& work);
} // namespace zav
