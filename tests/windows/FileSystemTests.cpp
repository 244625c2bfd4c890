// util/windows/FileSystem.cpp: devices, hard links, Windows paths and path lists, UTF-8 names.
#include "util/FileSystem.h"

#include "tests/TemporaryFolder.h"
#include "util/windows/WideText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <io.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::StartsWith;

namespace
{
using Kind = zav::FileStatus::Kind;
using Outcome = zav::FileLock::Attempt::Outcome;

TEST (FileSystem, TellsWhatAPathNames)
{
    TemporaryFolder folder;
    const auto file = folder.write ("file", "12345");
    std::filesystem::create_directory (folder / "folder");

    // NUL can be opened but is neither a file nor a folder. For the last path the folder in
    // between is missing too, which Windows reports with a different error than a missing file;
    // both must come out as absent.
    const struct
    {
        std::string path;
        Kind kind;
    } cases[] = {{file, Kind::regularFile},
                 {folder / "folder", Kind::folder},
                 {"NUL", Kind::other},
                 {folder / "missing", Kind::absent},
                 {folder / "missing\\x", Kind::absent}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto status = zav::statusOf (c.path);
        EXPECT_EQ (status.kind, c.kind);
        // The error text is filled in exactly when the path does not exist, so in these cases
        // either one can be tested.
        EXPECT_EQ (status.exists(), status.error.empty());
    }

    EXPECT_EQ (zav::statusOf (file).size, 5);

    // 2009-02-13 23:31:30.987 UTC, in FILETIME's 100 ns since 1601.
    const auto ticks = 1234567890987LL * 10000 + 116444736000000000LL;
    // FILETIME holds the number in two 32-bit halves, the low one first.
    const FILETIME time{(DWORD)ticks, (DWORD)(ticks >> 32)};
    const auto handle =
        ::CreateFileA (file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE (handle, INVALID_HANDLE_VALUE);
    ASSERT_TRUE (::SetFileTime (handle, nullptr, nullptr, &time));
    ::CloseHandle (handle);
    EXPECT_EQ (zav::statusOf (file).modifiedMilliseconds, 1234567890987);
    // The same milliseconds as a lower-case hexadecimal number without a prefix: 0x11f71fb082b is
    // 1234567890987.
    EXPECT_EQ (zav::fileTimeOf (file), "11f71fb082b");
}

// A hard link is one file under two names (the volume's serial number and the file's index); a copy is
// another.
TEST (FileSystem, GivesTwoPathsToOneFileOneIdentity)
{
    TemporaryFolder folder;
    const auto file = folder.write ("file");
    const auto copy = folder.write ("copy");
    std::filesystem::create_hard_link (file, folder / "hard");

    const auto identity = zav::statusOf (file).identity;
    EXPECT_EQ (zav::statusOf (folder / "hard").identity, identity);
    EXPECT_NE (zav::statusOf (copy).identity, identity);
    EXPECT_NE (zav::statusOf (folder.path).identity, identity);

    // The set relies on the order of identities agreeing with their equality: three go in, and the
    // two names of the one file fall together.
    const std::set<zav::FileIdentity> identities{identity, zav::statusOf (folder / "hard").identity,
                                                 zav::statusOf (copy).identity};
    EXPECT_EQ (identities.size(), 2u);
}

TEST (FileSystem, TellsAProgramByItsSuffix)
{
    TemporaryFolder folder;
    std::filesystem::create_directory (folder / "folder.exe");

    // The suffix decides, in upper or lower case. The contents do not matter, as none of these
    // files holds a real program, but a folder with the right suffix does not count.
    EXPECT_TRUE (zav::isExecutableFile (folder.write ("program.exe")));
    EXPECT_TRUE (zav::isExecutableFile (folder.write ("PROGRAM.COM")));
    EXPECT_FALSE (zav::isExecutableFile (folder.write ("text.txt")));
    EXPECT_FALSE (zav::isExecutableFile (folder / "folder.exe"));
    EXPECT_FALSE (zav::isExecutableFile (folder / "missing.exe"));
}

TEST (FileSystem, ReadsAndListsFilesWhateverTheyHoldAndWhateverTheirNames)
{
    TemporaryFolder folder;
    // Reading in text mode would stop at the byte 0x1a, and string functions that end at a null
    // byte would see nothing at all. The size check below would also notice line ends that were
    // converted on writing.
    std::string bytes (200000, 'a');
    bytes[0] = '\0';
    bytes[100000] = '\x1a'; // the C runtime's end of a text file
    bytes[100001] = '\r';
    // A letter with an umlaut, a space and the euro sign in UTF-8, so the name survives only if it
    // is converted to wide characters and back.
    const auto name = std::string ("\xc3\x9c \xe2\x82\xac");
    ASSERT_TRUE (zav::writeFileAtomically (folder / name, bytes));

    std::string text;
    ASSERT_TRUE (zav::readWholeFile (folder / name, text));
    EXPECT_EQ (text, bytes);
    EXPECT_EQ (zav::statusOf (folder / name).size, 200000);

    std::vector<std::string> names;
    ASSERT_TRUE (zav::listFolder (folder.path, names));
    // One entry also means that the atomic write left no temporary file and that "." and ".." are
    // not listed.
    EXPECT_THAT (names, ElementsAre (name));

    // Only the start is compared, because the system's own text after it depends on the language
    // of Windows.
    EXPECT_THAT (zav::readWholeFile (folder / "missing", text).getErrorMessage(),
                 StartsWith ("cannot read " + folder / "missing" + ": "));
    EXPECT_THAT (zav::listFolder (folder / "missing", names).getErrorMessage(),
                 StartsWith ("cannot read the folder " + folder / "missing" + ": "));
}

TEST (FileSystem, SplitsPathListsAtSemicolonsSoThatDrivesKeepTheirColons)
{
    // Quotes around an entry are removed, and a null list counts as an empty one. The empty entry
    // between two semicolons is dropped unless keepEmpty asks for it.
    const struct
    {
        const char* list;
        bool keepEmpty;
        std::vector<std::string> entries;
    } cases[] = {
        {"C:\\a;;D:\\b", false, {"C:\\a", "D:\\b"}},
        {"C:\\a;;D:\\b", true, {"C:\\a", "", "D:\\b"}},
        {"\"C:\\Program Files\\x\";\\\\server\\share", false, {"C:\\Program Files\\x", "\\\\server\\share"}},
        {nullptr, false, {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.list != nullptr ? c.list : "null");
        EXPECT_EQ (zav::splitPathList (c.list, c.keepEmpty), c.entries);
    }
}

TEST (FileSystem, MakesPathsAbsoluteInWindowsForm)
{
    // In the first path "." disappears, b is cancelled by "..", the doubled separator becomes one
    // and the last one goes, which leaves C:\a\c\d. The root keeps its backslash, because C: alone
    // means the current folder of that drive.
    const struct
    {
        const char* path;
        const char* absolute;
    } cases[] = {{"C:\\a\\.\\b\\..\\c\\\\d\\", "C:\\a\\c\\d"},
                 {"C:/a/b/", "C:\\a\\b"},
                 {"C:\\", "C:\\"},
                 {"\\\\server\\share\\x\\", "\\\\server\\share\\x"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (zav::absolutePath (c.path), c.absolute);
    }

    const auto current = std::filesystem::current_path().string();
    // The current folder ends in a backslash when it is a drive's root, and a second one must not
    // be expected then.
    EXPECT_EQ (zav::absolutePath ("x\\..\\y"), current + (current.back() == '\\' ? "" : "\\") + "y");
}

TEST (FileSystem, JoinsPathsAndPathListsInWindowsForm)
{
    // A separator is added only where the folder does not end in one, and a forward slash counts
    // as one. The folder's own slashes stay as they are.
    const struct
    {
        const char* folder;
        const char* path;
    } cases[] = {{"C:\\", "C:\\x"},
                 {"C:\\a", "C:\\a\\x"},
                 {"C:/a/", "C:/a/x"},
                 {"\\\\server\\share", "\\\\server\\share\\x"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder);
        EXPECT_EQ (zav::pathInFolder (c.folder, "x"), c.path);
    }

    // An entry with a semicolon would be read back as two, so D:\b;c is left out, as is the empty
    // entry.
    EXPECT_EQ (zav::joinPathList ({"C:\\a", "", "D:\\b;c", "\\\\server\\share"}), "C:\\a;\\\\server\\share");
}

// As CreateProcess looks a program up: a name without its .exe stands for the .exe.
TEST (FileSystem, TakesAProgramsNameWithoutItsExe)
{
    TemporaryFolder folder;
    const auto program = folder.write ("program.exe");
    folder.write ("both");
    const auto both = folder.write ("both.exe");

    // The suffix is added to the path as given, so PROGRAM gives PROGRAM.exe and not the spelling
    // on disk. Where both names exist the .exe wins, and a path that leads to no file comes back
    // unchanged.
    const struct
    {
        std::string path;
        std::string program;
    } cases[] = {{folder / "program", program},
                 {program, program},
                 {folder / "PROGRAM", folder / "PROGRAM.exe"},
                 {folder / "both", both},
                 {folder / "missing", folder / "missing"},
                 {folder / "program.exe.exe", folder / "program.exe.exe"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (zav::programFileFor (c.path), c.program);
    }
}

TEST (FileSystem, ReadsTheEnvironmentInUtf8)
{
    // Letters from two scripts test the conversion from wide characters, and 300 more characters
    // test a value that does not fit a small buffer.
    const auto value = std::string ("C:\\Zav Sc\xc3\xa4nner \xe9\x9f\xb3;") + std::string (300, 'x');
    ASSERT_TRUE (::SetEnvironmentVariableW (L"ZAV_TEST_VARIABLE", zav::widened (value).c_str()));
    EXPECT_EQ (zav::environmentVariable ("ZAV_TEST_VARIABLE"), value);

    // GetEnvironmentVariableW returns 0 both for an empty variable and for a missing one, and only
    // the last error tells them apart. Setting null afterwards deletes the variable, which must
    // give nullopt instead of an empty string.
    ASSERT_TRUE (::SetEnvironmentVariableW (L"ZAV_TEST_VARIABLE", L""));
    EXPECT_EQ (zav::environmentVariable ("ZAV_TEST_VARIABLE"), "");

    ASSERT_TRUE (::SetEnvironmentVariableW (L"ZAV_TEST_VARIABLE", nullptr));
    EXPECT_EQ (zav::environmentVariable ("ZAV_TEST_VARIABLE"), std::nullopt);
}

TEST (FileSystem, TellsWhereTheRunningProgramIs)
{
    EXPECT_TRUE (zav::statusOf (zav::folderOfRunningProgram()).isFolder()) << zav::folderOfRunningProgram();
}

TEST (FileSystem, LocksNoDeviceAndSaysWhichStepFailed)
{
    TemporaryFolder folder;
    zav::FileLock lock;
    // The device is told apart from a failure, so a caller can go on without a lock, and the lock
    // object stays empty.
    EXPECT_EQ (zav::lockFile ("NUL", false, {}, lock).outcome, Outcome::notAFile);
    EXPECT_FALSE (lock.isHeld());

    // The folder is missing, so opening is the step that fails, and the result names it beside the
    // system's reason.
    const auto failed = zav::lockFile (folder / "missing\\list.xml", true, {}, lock);
    EXPECT_EQ (failed.outcome, Outcome::failed);
    EXPECT_EQ (failed.step, "open");
    EXPECT_FALSE (failed.error.empty());
}
// A temporary name holds its maker's id; only what an ended process left goes.
TEST (FileSystem, NamesTemporaryFilesAfterTheirMakerAndRemovesOnlyThoseOfEndedProcesses)
{
    TemporaryFolder folder;
    std::string path;
    const auto fd = zav::makeTemporaryFile (folder.path, ".list.xml.", path);
    ASSERT_GE (fd, 0);
    ::_close (fd);
    EXPECT_THAT (path,
                 StartsWith (folder / ".list.xml.zav-" + std::to_string (::GetCurrentProcessId()) + "-"));
    // Adding 1 skips the separator after the folder.
    const auto name = path.substr (folder.path.size() + 1);
    EXPECT_TRUE (zav::isTemporaryName (name, ".list.xml."));

    // A process that has ended, whose id no process has until it is given out again.
    STARTUPINFOW startup{};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION created{};
    // CreateProcessW may write into its command line, so this has to be an array and not a pointer
    // to a literal.
    wchar_t commandLine[] = L"cmd.exe /c exit";
    ASSERT_TRUE (::CreateProcessW (nullptr, commandLine, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                   nullptr, &startup, &created));
    ::WaitForSingleObject (created.hProcess, INFINITE);
    // The process handle stays open until the removal is done, because Windows does not give out
    // an id again while a handle to its process is open.
    const auto ended = ".list.xml.zav-" + std::to_string (created.dwProcessId) + "-AbC123";
    folder.write (ended);
    // This name has the prefix but no maker's id, so it must stay.
    folder.write (".list.xml.AbC123");

    zav::removeTemporaryFilesLeft (folder.path, {".list.xml."});
    ::CloseHandle (created.hThread);
    ::CloseHandle (created.hProcess);

    std::vector<std::string> names;
    ASSERT_TRUE (zav::listFolder (folder.path, names));
    // The file of this process stays because its maker is still running, and the one named after
    // the ended process is gone.
    EXPECT_THAT (names, ElementsAre (".list.xml.AbC123", name));
}
} // namespace
