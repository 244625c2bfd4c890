// Paths and argument bytes that must not mislead the scanner.

#include "tests/ScannerRun.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Opening a FIFO without a writer blocks and /dev/zero never ends, so a scanner that opened these
// before checking their type could hang. Each must be turned away with status 2 and nothing on
// standard output.
TEST (HostileRequest, RejectsPathsThatAreNotRegularFilesWithoutHanging)
{
    ScanFolder folder;
    const auto plugin = folder.copyFixture ("plain_effect");
    ASSERT_EQ (::mkfifo ((folder / "fifo.so").c_str(), 0600), 0);
    fs::create_symlink (folder / "fifo.so", folder / "link_to_fifo.so");
    fs::create_symlink ("/dev/zero", folder / "link_to_zero.so");
    // A symbolic link can be made without its target, which also allows the two links below to
    // point at each other.
    fs::create_symlink (folder / "missing.so", folder / "dangling.so");
    fs::create_symlink (folder / "loop_b.so", folder / "loop_a.so");
    fs::create_symlink (folder / "loop_a.so", folder / "loop_b.so");
    fs::create_directories (folder / "folder.so");
    fs::create_symlink (folder / "folder.so", folder / "link_to_folder.so");
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // scanner reads it.
    std::ofstream (folder / "text.so") << "not a shared object\n";

    for (const auto* name : {"fifo.so", "link_to_fifo.so", "link_to_zero.so", "dangling.so", "loop_a.so",
                             "folder.so", "link_to_folder.so"})
    {
        SCOPED_TRACE (name);
        const auto scan = runScanner ({"VST", folder / name});

        EXPECT_EQ (describeEnd (scan.result), "exit status 2");
        EXPECT_EQ (scan.out(), "");
        EXPECT_EQ (scan.err(), "Error: Invalid file or identifier: " + folder / name + "\n");
    }

    // Regular files (through a link, too) pass the check; the library then finds no plug-in in these.
    fs::create_symlink (folder.copyFixture ("no_entry"), folder / "link_to_no_entry.so");

    // None of these yields a plug-in, but that is no error: the status is 0 and an empty document
    // follows the begin line.
    for (const auto* name : {"text.so", "no_entry.so", "link_to_no_entry.so"})
    {
        SCOPED_TRACE (name);
        const auto scan = runScanner ({"VST", folder / name});

        EXPECT_EQ (describeEnd (scan.result), "exit status 0");
        EXPECT_EQ (scan.out(), beginScanLine (folder / name) + printedDocument (emptyDocument, folder.path));
    }

    // A link to a plug-in is scanned under the link's own name.
    fs::create_symlink (plugin, folder / "link_to_plain.so");
    const auto linked = runScanner ({"VST", folder / "link_to_plain.so"});
    const auto check = checkOutput (linked.out());
    EXPECT_EQ (describeEnd (linked.result), "exit status 0");
    ASSERT_EQ (check.error, "");
    ASSERT_EQ (check.plugins.size(), 1u);
    // The description names the path that was asked for, not the file the link leads to.
    EXPECT_EQ (check.value (0, "file"), folder / "link_to_plain.so");
}

TEST (HostileRequest, ReplacesIllFormedUtf8InArgumentsBeforeCheckingThem)
{
    // Each maximal ill-formed part becomes one U+FFFD, as Unicode recommends.
    ScanFolder folder;
    // The three UTF-8 bytes of U+FFFD.
    const std::string replacement = "\xef\xbf\xbd";

    // The number of replacements depends on how far a sequence could still have become valid. E2
    // 82 is a proper start of a three-byte character, so the pair gives one. After E0 the byte 80
    // is not allowed, so E0, 80 and AF give one each.
    const struct
    {
        std::string bytes;
        std::string replaced;
    } kinds[] = {
        {"\xc0\x80", replacement + replacement},                                     // overlong NUL
        {"\xe0\x80\xaf", replacement + replacement + replacement},                   // overlong slash
        {"\xe2\x82", replacement},                                                   // truncated
        {"\xed\xa0\x80", replacement + replacement + replacement},                   // surrogate
        {"\xf4\x90\x80\x80", replacement + replacement + replacement + replacement}, // beyond U+10FFFF
        {"\xf5\x80", replacement + replacement},                                     // never a lead byte
        {"\x80", replacement},                                                       // stray continuation
        {"\xe9t\xe9", replacement + "t" + replacement},                              // Latin-1
    };

    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (testing::PrintToString (kind.bytes));

        // The damaged bytes follow "VST", so the format is unknown and the status is 1, although
        // the path is a real plug-in.
        const auto format = runScanner ({"VST" + kind.bytes, fixturePath ("plain_effect")});
        EXPECT_EQ (describeEnd (format.result), "exit status 1");
        EXPECT_EQ (format.out(), "");
        EXPECT_EQ (format.err(), "Error: Unknown plugin format: VST" + kind.replaced + "\n");

        // No such file exists, so the status is 2. The error line shows the path after the
        // replacement, with the intact "zav" and ".so" around it unchanged.
        const auto path = runScanner ({"VST", folder / ("zav" + kind.bytes + ".so")});
        EXPECT_EQ (describeEnd (path.result), "exit status 2");
        EXPECT_EQ (path.out(), "");
        EXPECT_EQ (path.err(),
                   "Error: Invalid file or identifier: " + folder / ("zav" + kind.replaced + ".so") + "\n");
    }
}
