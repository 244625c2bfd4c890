// util/FileSystem.h's promises that hold on every platform; what a platform adds is tested in its folder.
#include "util/FileSystem.h"

#include "tests/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testing::HasSubstr;

namespace
{
using Kind = zav::FileStatus::Kind;
using Outcome = zav::FileLock::Attempt::Outcome;

std::vector<std::string> namesIn (const std::string& folder)
{
    std::vector<std::string> names;
    EXPECT_TRUE (zav::listFolder (folder, names));
    return names;
}

TEST (FileSystem, TellsWhetherAFolderTakesANewFileAndLeavesNothingThere)
{
    TemporaryFolder folder;
    EXPECT_TRUE (zav::checkFolderTakesNewFile (folder.path, ".probe."));
    EXPECT_TRUE (namesIn (folder.path).empty());

    EXPECT_FALSE (zav::checkFolderTakesNewFile (folder / "missing", ".probe."));
}

// A text that cannot be written whole leaves the old file, and no copy of either, in place.
TEST (FileSystem, KeepsTheOldFileWhenTheNewTextCannotBeWritten)
{
    TemporaryFolder folder;
    const auto path = folder.write ("list.xml", "old");

    const auto written = zav::replaceFileKeepingBackup (path,
                                                        [] (const zav::TextSink& sink)
                                                        {
                                                            sink ("new");
                                                            return false;
                                                        });
    EXPECT_FALSE (written);
    EXPECT_THAT (written.getErrorMessage(), HasSubstr ("cannot write " + path + ": "));

    std::string text;
    ASSERT_TRUE (zav::readWholeFile (path, text));
    EXPECT_EQ (text, "old");
    EXPECT_EQ (namesIn (folder.path), std::vector<std::string>{"list.xml"});
}

TEST (FileSystem, LocksAFileForOneHolderAtATimeMakingItWhenMissing)
{
    TemporaryFolder folder;
    const auto path = folder / "list.xml";
    zav::FileLock first, second;
    EXPECT_FALSE (first.isHeld());

    EXPECT_EQ (zav::lockFile (path, false, {}, first).outcome, Outcome::locked);
    EXPECT_TRUE (first.isHeld());
    EXPECT_EQ (zav::statusOf (path).kind, Kind::regularFile);
    EXPECT_EQ (zav::statusOf (path).size, 0);

    // Each lock is its own, in one process too.
    EXPECT_EQ (zav::lockFile (path, false, {}, second).outcome, Outcome::busy);
    EXPECT_FALSE (second.isHeld());

    first = zav::FileLock();
    EXPECT_EQ (zav::lockFile (path, false, {}, second).outcome, Outcome::locked);
}

// The holder replaces the file while another waits on the old one: the waiter ends up holding the new one,
// which a third process then finds locked.
TEST (FileSystem, WaitsForALockAndTakesTheFileThatReplacedTheOneItWaitedOn)
{
    TemporaryFolder folder;
    const auto path = folder.write ("list.xml", "old");
    auto holder = std::make_unique<zav::FileLock>();
    ASSERT_EQ (zav::lockFile (path, false, {}, *holder).outcome, Outcome::locked);

    std::atomic<int> waits{0};
    zav::FileLock waiter;
    zav::FileLock::Attempt waited;
    std::thread thread (
        [&]
        {
            waited = zav::lockFile (
                path, true, [&] { ++waits; }, waiter);
        });

    while (waits == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    ASSERT_TRUE (zav::writeFileAtomically (path, "new"));
    holder.reset();
    thread.join();

    EXPECT_EQ (waited.outcome, Outcome::locked);
    EXPECT_EQ (waits, 1);
    zav::FileLock third;
    EXPECT_EQ (zav::lockFile (path, false, {}, third).outcome, Outcome::busy);
}
// The list's way: the old text kept as .bak, a same text leaving both alone, all while the lock is held.
TEST (FileSystem, ReplacesAFileUnderItsLockKeepingWhatItHeldAsABackup)
{
    TemporaryFolder folder;
    const auto path = folder.write ("list.xml", "old");
    zav::FileLock lock;
    ASSERT_EQ (zav::lockFile (path, false, {}, lock).outcome, Outcome::locked);

    const auto replaceBy = [&] (const std::string& text)
    { return zav::replaceFileKeepingBackup (path, [&] (const zav::TextSink& sink) { return sink (text); }); };

    for (const auto* text : {"new", "new"})
    {
        ASSERT_TRUE (replaceBy (text));
        std::string now, backup;
        ASSERT_TRUE (zav::readWholeFile (path, now));
        ASSERT_TRUE (zav::readWholeFile (path + ".bak", backup));
        EXPECT_EQ (now, "new");
        EXPECT_EQ (backup, "old");
    }

    // Nothing else once the lock is let go: on Windows the replaced file goes with its last handle.
    lock = zav::FileLock();
    EXPECT_THAT (namesIn (folder.path), testing::ElementsAre ("list.xml", "list.xml.bak"));
}
// What the host library's LV2 answers rely on: a file changed in any of these ways is told from the one it
// was.
TEST (FileSystem, MarksEveryChangeOfAFileThatItsSizeOrItsSecondWouldNotShow)
{
    TemporaryFolder folder;
    const auto path = folder.write ("manifest.ttl", "1234");
    const auto mark = zav::changeMarkOf (path);
    const auto time = std::filesystem::last_write_time (path);

    const struct
    {
        const char* change;
        std::function<void()> make;
    } cases[] = {
        {"a longer text", [&] { folder.write ("manifest.ttl", "12345"); }},
        {"another file of the same size and time",
         [&]
         {
             const auto other = folder.write ("other", "1234");
             std::filesystem::last_write_time (other, time);
             std::filesystem::remove (path);
             std::filesystem::rename (other, path);
         }},
        {"the same size, a second earlier",
         [&] { std::filesystem::last_write_time (path, time - std::chrono::seconds (1)); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.change);
        folder.write ("manifest.ttl", "1234");
        std::filesystem::last_write_time (path, time);
        const auto before = zav::changeMarkOf (path);
        c.make();
        EXPECT_NE (zav::changeMarkOf (path), before);
    }

    EXPECT_NE (mark, "-");
    EXPECT_EQ (zav::changeMarkOf (folder / "missing"), "-");
}
} // namespace
