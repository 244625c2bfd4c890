#include "client/WorkQueue.h"

// A system that makes no more threads is Linux's seccomp filter; Windows has no such refusal to ask for.
#ifndef _WIN32
#include "tests/SystemLimits.h"
#endif

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;

TEST (WorkQueue, RunsEachItemOnceOnAtMostItsThreadsAndTellsTheWatcherOfEach)
{
    constexpr std::size_t count = 40;
    std::vector<std::atomic<int>> runs (count);
    std::atomic<int> running{0}, mostAtOnce{0};
    std::vector<std::size_t> seen;
    std::size_t lastDone = 0, lastTotal = 0;

    zav::WorkQueueOptions options;
    options.threads = 3;
    options.watch = [&] (const zav::WorkQueueProgress& progress)
    {
        seen.insert (seen.end(), progress.finished.begin(), progress.finished.end());
        lastDone = progress.done;
        lastTotal = progress.total;
    };

    zav::runWorkQueue (count, options,
                       [&] (std::size_t index)
                       {
                           const auto now = ++running;
                           mostAtOnce = std::max (mostAtOnce.load(), now);
                           std::this_thread::sleep_for (1ms);
                           ++runs[index];
                           --running;
                       });

    for (const auto& run : runs)
        EXPECT_EQ (run, 1);

    EXPECT_LE (mostAtOnce, 3);
    EXPECT_EQ (lastDone, count);
    EXPECT_EQ (lastTotal, count);
    std::sort (seen.begin(), seen.end());
    ASSERT_EQ (seen.size(), count);

    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ (seen[i], i);
}

TEST (WorkQueue, PutsOffAnItemThatWouldWaitUntilTheOthersHaveStarted)
{
    std::vector<std::size_t> order;
    zav::WorkQueueOptions options;
    options.waitsForAnother = [] (std::size_t index) { return index == 0 || index == 2; };
    zav::runWorkQueue (5, options, [&] (std::size_t index) { order.push_back (index); });
    EXPECT_THAT (order, testing::ElementsAre (1, 3, 4, 0, 2));
}

TEST (WorkQueue, StartsNoItemOnceToldToStop)
{
    std::atomic<int> started{0};
    zav::WorkQueueOptions options;
    options.threads = 2;
    options.shouldStop = [&] { return started >= 3; };
    zav::runWorkQueue (100, options, [&] (std::size_t) { ++started; });

    // Both threads may pass the question at once, just before the third item starts.
    EXPECT_GE (started, 3);
    EXPECT_LE (started, 4);

    started = 0;
    options.shouldStop = [] { return true; };
    std::size_t calls = 0;
    options.watch = [&] (const zav::WorkQueueProgress& progress)
    {
        ++calls;
        EXPECT_EQ (progress.done, 0u);
    };
    zav::runWorkQueue (10, options, [&] (std::size_t) { ++started; });
    EXPECT_EQ (started, 0);
    EXPECT_GE (calls, 1u);
}

TEST (WorkQueue, NamesTheItemThatHasRunLongestWhileItRuns)
{
    std::atomic<bool> seenOldest{false};
    zav::WorkQueueOptions options;
    options.threads = 2;
    options.tickInterval = 5ms;
    options.watch = [&] (const zav::WorkQueueProgress& progress)
    {
        if (progress.oldestRunning == std::optional<std::size_t> (0))
            seenOldest = true;
    };

    // Item 0 runs until the watcher has named it, while item 1 and the rest end one after another.
    zav::runWorkQueue (20, options,
                       [&] (std::size_t index)
                       {
                           const auto limit = std::chrono::steady_clock::now() + 10s;

                           while (index == 0 && ! seenOldest && std::chrono::steady_clock::now() < limit)
                               std::this_thread::sleep_for (1ms);

                           if (index != 0)
                               std::this_thread::sleep_for (2ms);
                       });
    EXPECT_TRUE (seenOldest);
}

namespace
{
// A system that makes the first `made` threads a queue asks for, and no more.
std::function<std::thread (std::function<void()>, std::string&)> makingOnly (unsigned int made)
{
    return [made, count = 0u] (std::function<void()> body, std::string& why) mutable
    {
        if (count++ < made)
            return std::thread (std::move (body));

        why = "Resource temporarily unavailable";
        return std::thread();
    };
}
} // namespace

TEST (WorkQueue, RunsEveryItemOnTheThreadsTheSystemMadeOrOnTheCallingThreadWhenAsked)
{
    const struct
    {
        const char* name;
        unsigned int made;
        bool callingThread;
        unsigned int threadsMade;
        std::size_t itemsRun;
        bool onCaller;
    } cases[] = {{"two of four", 2, false, 2, 12, false},
                 {"none, on the calling thread", 0, true, 0, 12, true},
                 {"none, and none run", 0, false, 0, 0, false},
                 {"all four", 4, false, 4, 12, false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::mutex lock;
        std::set<std::thread::id> ranOn;
        std::vector<std::size_t> run, watched;
        zav::WorkQueueOptions options;
        options.threads = 4;
        options.callingThreadWhenNoneIsMade = c.callingThread;
        options.makeThread = makingOnly (c.made);
        options.watch = [&] (const zav::WorkQueueProgress& progress)
        { watched.insert (watched.end(), progress.finished.begin(), progress.finished.end()); };

        const auto threads = zav::runWorkQueue (12, options,
                                                [&] (std::size_t index)
                                                {
                                                    const std::lock_guard<std::mutex> guard (lock);
                                                    run.push_back (index);
                                                    ranOn.insert (std::this_thread::get_id());
                                                });

        EXPECT_EQ (threads.asked, 4u);
        EXPECT_EQ (threads.made, c.threadsMade);
        EXPECT_EQ (threads.why, c.made < 4 ? "Resource temporarily unavailable" : "");
        EXPECT_EQ (run.size(), c.itemsRun);
        EXPECT_EQ (watched.size(), c.itemsRun);
        EXPECT_LE (ranOn.size(), std::max (c.threadsMade, 1u));
        EXPECT_EQ (ranOn.count (std::this_thread::get_id()), c.onCaller ? 1u : 0u);
    }
}

// The system's own refusal, as a limit on processes gives it: no exception leaves the queue, and nothing
// aborts.
TEST (WorkQueue, TakesASystemThatMakesNoThreadWithoutThrowing)
{
#ifdef _WIN32
    GTEST_SKIP() << "only Linux's seccomp makes the system refuse a thread to a process of a test";
#else
    const auto said = saidWhenRefused (
        Refused::threads,
        []
        {
            std::size_t run = 0, watchedLast = 0;
            zav::WorkQueueOptions options;
            options.threads = 3;
            options.callingThreadWhenNoneIsMade = true;
            options.watch = [&] (const zav::WorkQueueProgress& progress) { watchedLast = progress.done; };
            const auto threads = zav::runWorkQueue (5, options, [&] (std::size_t) { ++run; });
            return std::to_string (threads.made) + " made, " + threads.why + ", " + std::to_string (run) +
                   " run, " + std::to_string (watchedLast) + " watched";
        });
    EXPECT_EQ (said, "0 made, Resource temporarily unavailable, 5 run, 5 watched");
#endif
}

// Several lists on one queue: each list's items keep their order, spread over the whole in proportion.
TEST (WorkQueue, SpreadsSeveralListsEvenlyOverOneOrder)
{
    struct Case
    {
        std::vector<std::size_t> counts;
        std::string order; // list:item, in the order given
    };

    const Case cases[] = {
        {{}, ""},
        {{3}, "0:0 0:1 0:2"},
        {{4, 2}, "0:0 1:0 0:1 0:2 1:1 0:3"},
        {{2, 0, 2}, "0:0 2:0 0:1 2:1"},
        {{1, 3}, "1:0 0:0 1:1 1:2"},
    };

    for (const auto& c : cases)
    {
        std::string order;

        for (const auto& [list, item] : zav::spreadEvenly (c.counts))
            order += (order.empty() ? "" : " ") + std::to_string (list) + ":" + std::to_string (item);

        EXPECT_EQ (order, c.order);
    }
}
