// util/posix/FileSystem.cpp: links, devices, permissions, process ids and /proc.
#include "util/FileSystem.h"

#include "tests/EndedProcess.h"
#include "tests/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using testing::HasSubstr;
using testing::StartsWith;

namespace
{
using Kind = zav::FileStatus::Kind;
using Outcome = zav::FileLock::Attempt::Outcome;

// The names come back in the order listFolder gives them, and callers compare them with sorted
// lists, so these tests also hold listFolder to sorted output without "." and "..".
std::vector<std::string> namesIn (const std::string& folder)
{
    std::vector<std::string> names;
    EXPECT_TRUE (zav::listFolder (folder, names));
    return names;
}

// A failed read marks the test as failed but lets it run on: gtest's ASSERT macros cannot be used
// in a function that returns a value.
std::string textOf (const std::string& path)
{
    std::string text;
    EXPECT_TRUE (zav::readWholeFile (path, text)) << path;
    return text;
}

TEST (FileSystem, TellsWhatAPathNamesOnceLinksAreFollowed)
{
    TemporaryFolder folder;
    const auto file = folder.write ("file", "12345");
    std::filesystem::create_directory (folder / "folder");
    // A pipe exists but is neither a regular file nor a folder, so it has to come out as
    // Kind::other.
    ASSERT_EQ (::mkfifo ((folder / "pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink (file, folder / "link");
    std::filesystem::create_symlink (folder / "gone", folder / "dangling");

    // A name missing from a folder and a link to nothing both count as absent. The last case goes
    // through a regular file as if it were a folder, which the system refuses with a different
    // error (ENOTDIR), so it is inaccessible instead.
    const struct
    {
        std::string path;
        Kind kind;
    } cases[] = {{file, Kind::regularFile},          {folder / "link", Kind::regularFile},
                 {folder / "folder", Kind::folder},  {folder / "pipe", Kind::other},
                 {folder / "missing", Kind::absent}, {folder / "dangling", Kind::absent},
                 {file + "/x", Kind::inaccessible}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto status = zav::statusOf (c.path);
        EXPECT_EQ (status.kind, c.kind);
        // The error text is empty exactly when something exists, so absent and inaccessible paths
        // must both carry a reason.
        EXPECT_EQ (status.exists(), status.error.empty());
    }

    // The size is that of the file the link leads to, the five bytes of "12345", not the length of
    // the link's own target path.
    EXPECT_EQ (zav::statusOf (folder / "link").size, 5);
    EXPECT_EQ (zav::statusOf (folder / "missing").error, "No such file or directory");

    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time. 1234567890 s and 987654321 ns give 1234567890 * 1000 + 987 ms: the rest
    // of the nanoseconds is cut off, as rounding would end in 988.
    const struct timespec times[] = {{0, UTIME_OMIT}, {1234567890, 987654321}};
    ASSERT_EQ (::utimensat (AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ (zav::statusOf (file).modifiedMilliseconds, 1234567890987);
}

// Links, hard and symbolic, are one file under two names; a copy is another file.
TEST (FileSystem, GivesTwoPathsToOneFileOneIdentity)
{
    TemporaryFolder folder;
    const auto file = folder.write ("file");
    const auto copy = folder.write ("copy");
    std::filesystem::create_hard_link (file, folder / "hard");
    std::filesystem::create_symlink (file, folder / "soft");

    const auto identity = zav::statusOf (file).identity;
    EXPECT_EQ (zav::statusOf (folder / "hard").identity, identity);
    EXPECT_EQ (zav::statusOf (folder / "soft").identity, identity);
    EXPECT_NE (zav::statusOf (copy).identity, identity);
    EXPECT_NE (zav::statusOf (folder.path).identity, identity);

    // The set relies on the ordering of identities, which must agree with their equality: of the
    // three put in, the file and its hard link fall together and two remain.
    const std::set<zav::FileIdentity> identities{identity, zav::statusOf (folder / "hard").identity,
                                                 zav::statusOf (copy).identity};
    EXPECT_EQ (identities.size(), 2u);
}

TEST (FileSystem, TellsAnExecutableRegularFile)
{
    TemporaryFolder folder;
    // Both modes are set with chmod, which the umask does not alter, so the outcome does not
    // depend on the environment of the test run.
    const auto program = folder.write ("program");
    const auto text = folder.write ("text");
    ::chmod (program.c_str(), 0755);
    ::chmod (text.c_str(), 0644);

    EXPECT_TRUE (zav::isExecutableFile (program));
    EXPECT_FALSE (zav::isExecutableFile (text));
    EXPECT_FALSE (zav::isExecutableFile (folder.path)); // searchable, but no file
    EXPECT_FALSE (zav::isExecutableFile (folder / "missing"));
}

TEST (FileSystem, JoinsPathsAndPathListsAtSlashesAndColons)
{
    // The root already ends in a slash, so none is added; "/a" needs one.
    EXPECT_EQ (zav::pathInFolder ("/", "x"), "/x");
    EXPECT_EQ (zav::pathInFolder ("/a", "x"), "/a/x");
    // An empty entry is dropped, and so is "/b:c": its colon would split it into two paths when
    // the list is read back.
    EXPECT_EQ (zav::joinPathList ({"/a", "", "/b:c", "/d"}), "/a:/d");
    EXPECT_EQ (zav::programFileFor ("/a/program"), "/a/program");
}

// /proc's files say they are empty; the reads go on to the end all the same.
TEST (FileSystem, ReadsAWholeFileWhateverItHoldsAndWhateverItsSizeSays)
{
    TemporaryFolder folder;
    // The zero byte at the front would make the text look empty to code that treats it as a C
    // string, and the 0xff further on is not valid UTF-8. Both must come through unchanged.
    std::string bytes (200000, 'a');
    bytes[0] = '\0';
    bytes[100000] = '\xff';
    const auto file = folder.write ("bytes", bytes);

    std::string text;
    ASSERT_TRUE (zav::readWholeFile (file, text));
    EXPECT_EQ (text, bytes);

    // The string still holds the 200000 bytes of the read before, so a match at its start also
    // shows that a read replaces the old text and does not append to it.
    ASSERT_TRUE (zav::readWholeFile ("/proc/self/stat", text));
    EXPECT_THAT (text, StartsWith (std::to_string (::getpid()) + " ("));

    const auto missing = zav::readWholeFile (folder / "missing", text);
    EXPECT_EQ (missing.getErrorMessage(),
               "cannot read " + folder / "missing" + ": No such file or directory");
}

// A temporary name holds its maker's id, so that one a killed process left is told from rsync's hidden copies
// and from a user's own files.
TEST (FileSystem, TellsTheNamesOfTemporaryFiles)
{
    // After the stem come "zav-", a process id of one to nine digits with no leading zero, a dash
    // and exactly six letters or digits. So 999999999 passes while 1234567890, 042 and 0 do not.
    // ".other.xm." is as long as ".list.xml.", so comparing lengths in place of the stem itself
    // would be caught.
    const struct
    {
        const char* name;
        bool temporary;
    } cases[] = {{".list.xml.zav-4242-a1B2c3", true},
                 {".list.xml.zav-999999999-a1B2c3", true},
                 {".list.xml.a1B2c3", false},
                 {".list.xml.backup", false},
                 {".list.xml.zav-4242-a1B2c", false},
                 {".list.xml.zav-4242-a1B2c3d", false},
                 {".list.xml.zav-4242-a1B.c3", false},
                 {".list.xml.zav--a1B2c3", false},
                 {".list.xml.zav-0-a1B2c3", false},
                 {".list.xml.zav-042-a1B2c3", false},
                 {".list.xml.zav-4x2-a1B2c3", false},
                 {".list.xml.zav-1234567890-a1B2c3", false},
                 {".list.xml.bak.zav-4242-a1B2c3", false},
                 {".other.xm.zav-4242-a1B2c3", false},
                 {".list.xml.", false},
                 {"list.xml.zav-4242-a1B2c3", false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (zav::isTemporaryName (c.name, ".list.xml."), c.temporary);
    }

    TemporaryFolder folder;
    std::string path;
    // The path is handed back through the last argument, and the open descriptor belongs to the
    // caller, who must close it.
    const auto fd = zav::makeTemporaryFile (folder.path, ".list.xml.", path);
    ASSERT_GE (fd, 0);
    ::close (fd);
    EXPECT_THAT (path, StartsWith (folder / ".list.xml.zav-" + std::to_string (::getpid()) + "-"));
    // The extra one skips the slash after the folder. The name just made must pass the check, or
    // leftovers of this form would not be recognised.
    EXPECT_TRUE (zav::isTemporaryName (path.substr (folder.path.size() + 1), ".list.xml."));
}

// Only a regular file whose maker no longer runs goes: not a link or a folder of that name, not the file of a
// process that runs (which may have taken the id since), not a name of another form or stem.
TEST (FileSystem, RemovesOnlyTheTemporaryFilesThatEndedProcessesLeft)
{
    TemporaryFolder folder, elsewhere;
    const auto ended = std::to_string (endedProcessId()), running = std::to_string (::getpid());
    const auto linked = elsewhere.write ("linked", "kept");
    // "link00" and "fold00" are six letters and digits, so both names have the full temporary form
    // with an ended process's id. What spares these two is their kind, not their name.
    const auto link = ".list.xml.zav-" + ended + "-link00", subfolder = ".list.xml.zav-" + ended + "-fold00";
    const std::vector<std::string> removed = {".list.xml.zav-" + ended + "-AbC123",
                                              ".list.xml.bak.zav-" + ended + "-AbC123"};
    // These are regular files kept for their names: a running process's id, no id at all, a plain
    // backup, and a stem that is not asked for.
    std::vector<std::string> kept = {".list.xml.zav-" + running + "-AbC123", ".list.xml.AbC123",
                                     ".list.xml.backup", ".other.xml.zav-" + ended + "-AbC123"};

    for (const auto& names : {removed, kept})
        for (const auto& name : names)
            folder.write (name);

    std::filesystem::create_symlink (linked, folder / link);
    std::filesystem::create_directory (folder / subfolder);
    // Added after the loop above, which would otherwise have written regular files under these two
    // names.
    kept.insert (kept.end(), {link, subfolder});

    // Each stem is given separately, since ".list.xml." does not match the names that begin with
    // ".list.xml.bak.".
    zav::removeTemporaryFilesLeft (folder.path, {".list.xml.", ".list.xml.bak."});

    std::sort (kept.begin(), kept.end());
    EXPECT_EQ (namesIn (folder.path), kept);
    EXPECT_EQ (namesIn (elsewhere.path), std::vector<std::string>{"linked"});
}

TEST (FileSystem, FollowsTheLinksAtAPathsEndToTheFileTheyNameMadeOrNot)
{
    TemporaryFolder folder;
    const auto file = folder.write ("sub/file");
    std::filesystem::create_symlink ("sub/file", folder / "relative");
    std::filesystem::create_symlink (folder / "relative", folder / "chain");
    // A relative target is joined to the folder of the link, not to the working directory, and the
    // result is not tidied: the expected path keeps its "sub/../sub".
    std::filesystem::create_symlink ("../sub/missing", folder / "sub/dangling");
    // This link names itself, so following it has no end; the call must still return, and gives
    // back the path it was asked about.
    std::filesystem::create_symlink ("loop", folder / "loop");
    const struct
    {
        std::string path, target;
    } cases[] = {{file, file},
                 {folder / "relative", folder / "sub/file"},
                 {folder / "chain", folder / "sub/file"},
                 {folder / "sub/dangling", folder / "sub/../sub/missing"},
                 {folder / "loop", folder / "loop"},
                 {folder / "absent", folder / "absent"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (zav::linkTargetPath (c.path), c.target);
    }
}

// Root may write anywhere by the permissions, /proc too, where no file can be made.
TEST (FileSystem, TellsThatProcTakesNoNewFile)
{
    EXPECT_FALSE (zav::checkFolderTakesNewFile ("/proc", ".probe."));
}

// The backup's name is made, not given: whatever stands there (a link planted in a shared folder, a pipe, a
// file of another mode) is replaced by the old text with the old file's mode, and a link there is never
// followed. A list given through a link is replaced where the link points; its backup is beside the name.
TEST (FileSystem, ReplacesWhatStandsAtTheBackupNameWithoutWritingThroughIt)
{
    const struct
    {
        const char* what;
        // Puts something at the backup's path before the list is replaced; other is a file that
        // the planted link may point to.
        std::function<void (const std::string& backup, const std::string& other)> plant;
    } cases[] = {
        {"nothing", [] (const std::string&, const std::string&) {}},
        {"a link to another file", [] (const std::string& backup, const std::string& other)
         { std::filesystem::create_symlink (other, backup); }},
        {"a link to a file not made yet", [] (const std::string& backup, const std::string& other)
         { std::filesystem::create_symlink (other + ".new", backup); }},
        {"a pipe", [] (const std::string& backup, const std::string&) { ::mkfifo (backup.c_str(), 0666); }},
        {"a file open to all",
         [] (const std::string& backup, const std::string&)
         {
             std::ofstream (backup) << "planted";
             ::chmod (backup.c_str(), 0666);
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder given, real;
        const auto list = real.write ("real.xml", "old");
        const auto other = real.write ("other", "other");
        ::chmod (list.c_str(), 0640);
        // The list is given through a link from another folder, so that the place of the new text
        // and the place of the backup can be told apart.
        std::filesystem::create_symlink (list, given / "list.xml");
        c.plant (given / "list.xml.bak", other);

        const auto written = zav::replaceFileKeepingBackup (given / "list.xml", [] (const zav::TextSink& sink)
                                                            { return sink ("new"); });
        ASSERT_TRUE (written) << written.getErrorMessage();

        // lstat looks at the name itself. With stat, a planted link left in place would pass for
        // the regular file it leads to.
        struct stat backup;
        ASSERT_EQ (::lstat ((given / "list.xml.bak").c_str(), &backup), 0);
        EXPECT_TRUE (S_ISREG (backup.st_mode));
        // The mask leaves the permission bits without the file type. 0640 is the old list's mode
        // and differs from the 0666 of the planted file, so a reused file would show.
        EXPECT_EQ (backup.st_mode & 07777, 0640u);
        EXPECT_EQ (textOf (given / "list.xml.bak"), "old");
        EXPECT_TRUE (std::filesystem::is_symlink (given / "list.xml"));
        EXPECT_EQ (textOf (list), "new");
        EXPECT_EQ (textOf (other), "other");
        EXPECT_EQ (namesIn (given.path), (std::vector<std::string>{"list.xml", "list.xml.bak"}));
        // Besides leftover temporary files, this would show "other.new", which a write through the
        // dangling link would have made.
        EXPECT_EQ (namesIn (real.path), (std::vector<std::string>{"other", "real.xml"}));
    }
}

TEST (FileSystem, LocksNoDeviceAndSaysWhichStepFailed)
{
    TemporaryFolder folder;
    zav::FileLock lock;
    // /dev/null can be opened, so the refusal has to come from its kind, and it has an outcome of
    // its own, apart from failed.
    EXPECT_EQ (zav::lockFile ("/dev/null", false, {}, lock).outcome, Outcome::notAFile);
    EXPECT_FALSE (lock.isHeld());

    // The folder "missing" does not exist, so the file can be neither opened nor made there. The
    // attempt names the step that failed and keeps the system's message separately.
    const auto failed = zav::lockFile (folder / "missing/list.xml", true, {}, lock);
    EXPECT_EQ (failed.outcome, Outcome::failed);
    EXPECT_EQ (failed.step, "open");
    EXPECT_EQ (failed.error, "No such file or directory");
}
} // namespace
