#include "client/WorkQueue.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <mutex>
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
