#include "client/ScannerOutputParser.h"
#include "protocol/ScanProtocol.h"
#include "tests/ScannerTexts.h"
#include "tests/TemporaryFolder.h"
#include "util/FileDescriptor.h"
#include "util/FileSystem.h"
#include "zav-scan/BundleList.h"
#include "zav-scan/ListFile.h"
#include "zav-scan/Platform.h"
#include "zav-scan/PluginFileSearch.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/ScanBatch.h"
#include "zav-scan/list/ListReader.h"
#include "zav-scan/list/ListText.h"
#include "zav-scan/list/ListWriter.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
using testing::HasSubstr;

using namespace scannerTexts;

namespace
{
// The list a JUCE host writes for one plug-in, as KnownPluginList::createXml lays it out.
const std::string hostList =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<KNOWNPLUGINS>\n"
    "    <PLUGIN name=\"Foo\" format=\"VST\" category=\"Effect\" manufacturer=\"Acme\" "
    "version=\"1.0.0\" file=\"/p/Foo.so\" uniqueId=\"466f6f21\" isInstrument=\"0\" "
    "fileTime=\"15f0a1b2c3d\" infoUpdateTime=\"15f0a1b2c3e\" numInputs=\"2\" "
    "numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"466f6f21\"/>\n"
    "    <BLACKLISTED id=\"/p/Crash.so\"/>\n"
    "</KNOWNPLUGINS>\n";

// Sets a folder's modification time, in seconds since 1970. Windows' C runtime opens no folder to set its
// time, so there a handle of the folder's own sets it.
void setFolderTime (const std::string& folder, long seconds)
{
#ifdef _WIN32
    const auto ticks = (long long)seconds * 10000000 + 116444736000000000LL; // 100 ns since 1601
    const FILETIME time{(DWORD)ticks, (DWORD)(ticks >> 32)};
    const auto handle =
        ::CreateFileA (folder.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE (handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE (::SetFileTime (handle, nullptr, nullptr, &time));
    ::CloseHandle (handle);
#else
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ (::utimes (folder.c_str(), times), 0);
#endif
}
} // namespace

// An earlier scanner wrote one id for both of a VST3 class's: the list keeps its time, and the VST3 format
// has such a type scanned again for JUCE's two, however the ids are written.
TEST (ZavScanPluginList, HasAVstThreeTypeWithOneIdForBothScannedAgain)
{
    TemporaryFolder folder;
    const auto bundle = folder / "Foo.vst3";
    ASSERT_TRUE (std::filesystem::create_directory (bundle));
    // Older than its description, so that only the ids can make it out of date.
    setFolderTime (bundle, 1500000000);
    const auto vst3List = replaced (hostList, "format=\"VST\"", "format=\"VST3\"");

    for (const auto& [uid, current] :
         {std::pair{"466f6f21", false}, std::pair{"466F6F21", false}, std::pair{"9a9fcf52", true}})
    {
        SCOPED_TRACE (uid);
        const auto reading = zav::readPluginList (
            replaced (vst3List, "uid=\"466f6f21\"", std::string ("uid=\"") + uid + "\""));
        ASSERT_TRUE (reading.result) << reading.result.getErrorMessage();
        const auto* known = zav::findKnown (reading.list, "VST3", "/p/Foo.so");
        ASSERT_NE (known, nullptr);
        EXPECT_EQ (known->fileTime, "15f0a1b2c3d");
        EXPECT_EQ (zav::vst3ScanFormat().pluginNeedsRescanning (bundle, *known), ! current);
    }
}

TEST (ZavScanPluginList, WritesJucesLayoutWithUniqueIdAndItsOwnElements)
{
    zav::PluginList list;
    list[vst ("/p/Foo.so")] = {zav::KnownFile::Kind::plugins, "15f0a1b2c3d", {fooElement}, 12};
    // A second path to the same file: its element names the path of its key.
    list[vst ("/p/link/Foo.so")] = {zav::KnownFile::Kind::plugins, "15f0a1b2c3d", {fooElement}, 12};
    list[vst ("/p/Empty & odd \xc3\x9c.so")] = {zav::KnownFile::Kind::noPlugins, "18c", {}, 3};
    list[vst ("/p/Crash.so")] = {zav::KnownFile::Kind::blacklisted, "", {}, 5};
    list[{"", "/p/Hang.so"}] = {zav::KnownFile::Kind::blacklisted, "", {}, -1};

    const auto text = zav::writePluginList (list);
    EXPECT_EQ (
        text,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KNOWNPLUGINS>\r\n"
        "  <PLUGIN name=\"Foo\" format=\"VST\" category=\"Effect\" manufacturer=\"Acme\"\r\n"
        "          version=\"1.0.0\" file=\"/p/Foo.so\" uniqueId=\"466f6f21\" isInstrument=\"0\"\r\n"
        "          fileTime=\"15f0a1b2c3d\" infoUpdateTime=\"15f0a1b2c3e\" numInputs=\"2\"\r\n"
        "          numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"466f6f21\"/>\r\n"
        "  <PLUGIN name=\"Foo\" format=\"VST\" category=\"Effect\" manufacturer=\"Acme\"\r\n"
        "          version=\"1.0.0\" file=\"/p/link/Foo.so\" uniqueId=\"466f6f21\" isInstrument=\"0\"\r\n"
        "          fileTime=\"15f0a1b2c3d\" infoUpdateTime=\"15f0a1b2c3e\" numInputs=\"2\"\r\n"
        "          numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"466f6f21\"/>\r\n"
        "  <NOPLUGINS format=\"VST\" file=\"/p/Empty &amp; odd &#220;.so\" fileTime=\"18c\"/>\r\n"
        "  <BLACKLISTED id=\"/p/Crash.so\"/>\r\n"
        "  <BLACKLISTED id=\"/p/Hang.so\"/>\r\n"
        "  <SCANTIME format=\"VST\" file=\"/p/Crash.so\" milliseconds=\"5\"/>\r\n"
        "  <SCANTIME format=\"VST\" file=\"/p/Empty &amp; odd &#220;.so\" milliseconds=\"3\"/>\r\n"
        "  <SCANTIME format=\"VST\" file=\"/p/Foo.so\" milliseconds=\"12\"/>\r\n"
        "  <SCANTIME format=\"VST\" file=\"/p/link/Foo.so\" milliseconds=\"12\"/>\r\n"
        "</KNOWNPLUGINS>\r\n");

    // Read back, each time finds its entry; a blacklisted identifier with a time gets its format back.
    const auto reading = zav::readPluginList (text);
    ASSERT_TRUE (reading.result) << reading.result.getErrorMessage();
    EXPECT_EQ (zav::writePluginList (reading.list), text);
    EXPECT_EQ (reading.list.at (vst ("/p/Empty & odd \xc3\x9c.so")).fileTime, "18c");
    EXPECT_EQ (reading.list.at (vst ("/p/Crash.so")).scanMilliseconds, 5);
    EXPECT_EQ (reading.list.at ({"", "/p/Hang.so"}).kind, zav::KnownFile::Kind::blacklisted);
    EXPECT_EQ (zav::findKnown (reading.list, zav::vstFormat, "/p/Crash.so")->kind,
               zav::KnownFile::Kind::blacklisted);
    EXPECT_EQ (zav::findKnown (reading.list, zav::vstFormat, "/p/Other.so"), nullptr);

    EXPECT_EQ (zav::writePluginList ({}),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KNOWNPLUGINS/>\r\n");
    EXPECT_TRUE (zav::readPluginList (zav::writePluginList ({})).result.wasOk());
}

std::string nested (const std::string& open, const std::string& close, int levels)
{
    std::string text;

    for (int i = 0; i < levels; ++i)
        text += open;

    for (int i = 0; i < levels; ++i)
        text += close;

    return text;
}

TEST (ZavScanPluginList, ReadsAnyLayoutThatJuceReads)
{
    const auto written = zav::writePluginList (zav::readPluginList (hostList).list);
    const auto crlf = [] (std::string text)
    {
        for (auto at = text.find ('\n'); at != std::string::npos; at = text.find ('\n', at + 2))
            text.insert (at, "\r");
        return text;
    };

    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"a JUCE host's list", hostList},
        {"zav-scan's own", written},
        {"line ends CR LF", crlf (hostList)},
        {"a byte-order mark", "\xef\xbb\xbf" + hostList},
        {"no indentation and a trailing blank line", replaced (hostList, "    <PLUGIN", "<PLUGIN") + "\n\n"},
        {"uid and fileTime in capitals, no uniqueId",
         replaced (replaced (replaced (hostList, "uniqueId=\"466f6f21\" ", ""), "uid=\"466f6f21\"",
                             "uid=\"466F6F21\""),
                   "15f0a1b2c3d", "15F0A1B2C3D")},
        {"the scanner's element without uniqueId",
         declaration + "<KNOWNPLUGINS>\r\n  " + fooElement +
             "\r\n  <BLACKLISTED id=\"/p/Crash.so\"/>\r\n</KNOWNPLUGINS>\r\n"},
        {"elements JUCE does not know",
         replaced (hostList, "<BLACKLISTED", "<FAVOURITE name=\"x\"/><BLACKLISTED")},
        // JUCE reads nothing after the root's end tag, and takes any end tag for the root's.
        {"a comment and a processing instruction after the root",
         hostList + "<!-- saved by a host -->\n<?host saved?>\n\n"},
        {"white space before the end tag's '>'",
         replaced (hostList, "</KNOWNPLUGINS>", "</KNOWNPLUGINS \r\n>")},
        {"an end tag of another name", replaced (hostList, "</KNOWNPLUGINS>", "</knownplugins x='>'")},
        {"what is no XML after the root",
         hostList + "<!DOCTYPE x [<!ENTITY a \"&a;\">]>&a; <?x?>text " + nested ("<a>", "", 100) + "<b c=d"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reading = zav::readPluginList (c.text);
        ASSERT_TRUE (reading.result) << reading.result.getErrorMessage();
        EXPECT_EQ (zav::writePluginList (reading.list), written);
        EXPECT_EQ (reading.list.at (vst ("/p/Foo.so")).fileTime, "15f0a1b2c3d");
    }

    EXPECT_THAT (written, HasSubstr ("uniqueId=\"466f6f21\""));

    const auto emptyRoot = zav::readPluginList (declaration + "<KNOWNPLUGINS/>\n<!-- saved by a host -->");
    EXPECT_TRUE (emptyRoot.result.wasOk()) << emptyRoot.result.getErrorMessage();

    // A plug-in may name itself with nothing.
    EXPECT_TRUE (zav::readPluginList (replaced (hostList, "name=\"Foo\"", "name=\"\"")).result.wasOk());
}

TEST (ZavScanPluginList, RefusesTextThatIsNoPluginList)
{
    const struct
    {
        const char* what;
        std::string text;
        const char* problem;
    } cases[] = {
        {"empty", "", "not XML"},
        {"not XML", "plugins: none\n", "not XML"},
        {"cut short", hostList.substr (0, hostList.size() - 10), "not XML"},
        {"cut inside the root's end tag, before its '>'",
         replaced (hostList, "</KNOWNPLUGINS>\n", "</KNOWNPLUGINS "), "not XML"},
        {"a comment after a root that is not closed", replaced (hostList, "</KNOWNPLUGINS>", "<!-- -->"),
         "not XML"},
        {"the scanner's root",
         replaced (replaced (hostList, "<KNOWNPLUGINS>", "<VALIDPLUGINDESCRIPTIONS>"), "</KNOWNPLUGINS>",
                   "</VALIDPLUGINDESCRIPTIONS>"),
         "<VALIDPLUGINDESCRIPTIONS>"},
        {"a PLUGIN element without its file", replaced (hostList, "file=\"/p/Foo.so\" ", ""), "file"},
        {"a PLUGIN element without any id",
         replaced (replaced (hostList, "uniqueId=\"466f6f21\" ", ""), " uid=\"466f6f21\"", ""), "uid"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reading = zav::readPluginList (c.text);
        EXPECT_FALSE (reading.result);
        EXPECT_THAT (reading.result.getErrorMessage(), HasSubstr (c.problem));
    }
}

// JUCE's XML parser recurses, expands entities and loops on these, so none may reach it.
TEST (ZavScanPluginList, RefusesWhatWouldOverwhelmTheXmlParserBeforeItParses)
{
    const auto inRoot = [] (const std::string& inside)
    { return replaced (hostList, "    <BLACKLISTED", inside + "    <BLACKLISTED"); };

    const struct
    {
        const char* what;
        std::string text;
        const char* problem;
    } cases[] = {
        {"a recursive entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE KNOWNPLUGINS [<!ENTITY a "
         "\"&a;\">]>\n<KNOWNPLUGINS>&a;</KNOWNPLUGINS>",
         "DOCTYPE"},
        {"nested entities",
         "<!DOCTYPE KNOWNPLUGINS [<!ENTITY a \"xxxxxxxx\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><KNOWNPLUGINS>&c;</KNOWNPLUGINS>",
         "DOCTYPE"},
        {"an entity declared further in", inRoot ("<!ENTITY a \"x\">"), "DOCTYPE"},
        {"100000 nested elements", inRoot (nested ("<a>", "</a>", 100000)), "nest more than 16"},
        {"17 levels", inRoot (nested ("<a x='>'>", "</a >", 16)), "nest more than 16"},
        {"text after a processing instruction", inRoot ("<?x?>text"), "processing instruction"},
        {"a comment inside a tag", inRoot ("<a <!-- \" --> >" + nested ("<a>", "</a>", 100) + "</a>"),
         "not XML"},
        {"a reference JUCE reads past the value's end",
         inRoot ("<a x=\"&b\" y=\";" + nested ("<a>", "</a>", 100)), "not XML"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reading = zav::readPluginList (c.text);
        EXPECT_FALSE (reading.result);
        EXPECT_THAT (reading.result.getErrorMessage(), HasSubstr (c.problem));
    }

    // Markup inside comments, CDATA and quoted values is text, and 16 levels are a list.
    const auto honest =
        inRoot ("<!-- <!DOCTYPE x> <?x?> <a> --><![CDATA[<a><?x?>]]>" + nested ("<a b=\"/><\">", "</a>", 15));
    const auto reading = zav::readPluginList (honest);
    ASSERT_TRUE (reading.result) << reading.result.getErrorMessage();
    EXPECT_EQ (reading.list.count (vst ("/p/Foo.so")), 1u);
}

// What a PLUGIN element holds is passed over, as JUCE passes it over; JUCE's single-line writer crashed on
// text followed by an element inside it.
TEST (ZavScanPluginList, KeepsADescriptionAsItsAttributesWhateverTheElementHolds)
{
    const auto withChildren = zav::readPluginList (
        replaced (hostList, " uid=\"466f6f21\"/>", " uid=\"466f6f21\">text<a><b/></a></PLUGIN>"));
    ASSERT_TRUE (withChildren.result) << withChildren.result.getErrorMessage();
    EXPECT_EQ (zav::writePluginList (withChildren.list),
               zav::writePluginList (zav::readPluginList (hostList).list));
}

// A name written wrongly in UTF-8 (U+259B in four bytes, an overlong form) is written back as the character
// JUCE decodes from it: the entry's key must be that text from the first reading on, or the run cannot find
// the entry it read in the list it made.
TEST (ZavScanPluginList, KeysAnEntryByTheTextItIsWrittenWith)
{
    const auto reading = zav::readPluginList (replaced (hostList, "/p/Foo.so", "/p/Foo\xf0\x82\x96\x9b.so"));
    ASSERT_TRUE (reading.result) << reading.result.getErrorMessage();
    EXPECT_EQ (reading.list.count (vst ("/p/Foo\xe2\x96\x9b.so")), 1u);

    const auto again = zav::readPluginList (zav::writePluginList (reading.list));
    ASSERT_TRUE (again.result) << again.result.getErrorMessage();
    EXPECT_EQ (again.list, reading.list);
}

TEST (ZavScanPluginList, ReplacesAFileWholeAndKeepsItsMode)
{
    TemporaryFolder folder;
    const auto path = folder.write ("list.xml", "old");
    // A file's mode is POSIX's; on Windows the file is replaced alone.
#ifndef _WIN32
    ::chmod (path.c_str(), 0640);
#endif

    const auto written = zav::writeFileAtomically (path, "new");
    ASSERT_TRUE (written) << written.getErrorMessage();
    EXPECT_EQ (contentOf (path), "new");

#ifndef _WIN32
    struct stat info;
    ASSERT_EQ (::stat (path.c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0640u);
#endif
    EXPECT_EQ (std::distance (std::filesystem::directory_iterator (folder.path), {}), 1)
        << "a temporary file was left behind";

    const auto failed = zav::writeFileAtomically (folder.path + "/missing/list.xml", "new");
    EXPECT_FALSE (failed);
    EXPECT_THAT (failed.getErrorMessage(), HasSubstr ("missing"));
}

// A list file is read in pieces; whatever falls on a piece's edge (a tag, a value, a reference, a comment,
// CDATA, a character of several bytes, the root's end), the file reads as the same text in memory does.
TEST (ZavScanPluginList, ReadsAFileInPiecesAsItReadsTheWholeText)
{
    std::string entries;

    for (int i = 0; i < 3; ++i)
    {
        const auto file = "/p/" + std::to_string (i) + ".so";
        entries += "  <PLUGIN name=\"N&amp;&#x4e;&#78;\xc3\x9c\xe2\x82\xac\" format=\"VST\" file=\"" + file +
                   "\" uid=\"" + std::to_string (i + 1) + "\" fileTime=\"" + std::to_string (i) +
                   "\"/>\r\n  <!-- a <comment> -->  <![CDATA[ <x> ]]>\n  <SCANTIME format=\"VST\" file=\"" +
                   file + "\" milliseconds=\"" + std::to_string (i) + "\"/>\n  <NOPLUGINS file=\"/n" +
                   std::to_string (i) + "\"\n fileTime='1'><a><b/>t</a></NOPLUGINS>\n";
    }

    const auto list = declaration + "<KNOWNPLUGINS>\n" + entries + "</KNOWNPLUGINS>\r\n";

    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"a list", list},
        {"a list after a byte-order mark", "\xef\xbb\xbf" + list},
        {"an empty root", declaration + "<KNOWNPLUGINS/>\n"},
        {"a list cut short", list.substr (0, list.size() - 9)},
        {"a declaration far in", replaced (list, "<!-- a <comment> -->", "<!DOCTYPE x>")},
        {"an element far in that JUCE refuses",
         list.substr (0, list.size() - 20) + "<a b='c' d/>" + list.substr (list.size() - 20)},
        {"text after the root", list + "x"},
        {"a comment and an end tag with a space",
         replaced (list, "</KNOWNPLUGINS>", "</KNOWNPLUGINS >") + "<!-- x -->\n<?x?>"},
        {"an empty root and a comment", declaration + "<KNOWNPLUGINS/><!-- x -->"},
        {"another root", replaced (replaced (list, "<KNOWNPLUGINS>", "<A>"), "</KNOWNPLUGINS>", "</A>")},
        {"not UTF-8", replaced (list, "\xc3\x9c", "\xdc")},
    };

    for (const auto& c : cases)
    {
        TemporaryFolder folder;
        const auto path = folder.write ("list.xml", c.text);
        const zav::FileDescriptor file (zav::openForReading (path));
        ASSERT_TRUE (file.isOpen());
        const auto whole = zav::readPluginList (c.text);

        for (std::size_t piece : {1u, 2u, 3u, 5u, 64u, 65536u})
        {
            SCOPED_TRACE (std::string (c.what) + ", in pieces of " + std::to_string (piece));
            const auto pieces = zav::readPluginListFile (file.get(), piece);
            EXPECT_EQ (pieces.readError, 0);
            EXPECT_EQ (pieces.result.getErrorMessage(), whole.result.getErrorMessage());
            EXPECT_EQ (pieces.list.size(), whole.list.size());
            EXPECT_TRUE (pieces.list == whole.list);
        }
    }

    const auto reading = zav::readPluginList (list);
    ASSERT_TRUE (reading.result) << reading.result.getErrorMessage();
    EXPECT_EQ (reading.list.size(), 6u);
    EXPECT_EQ (reading.list.at (vst ("/p/2.so")).scanMilliseconds, 2);
}

// Each pass over a file asks whether it read what the first pass read, however far it had read: a file that
// another program rewrites in place between the passes differs.
TEST (ZavScanListText, TellsWhetherAPassReadWhatTheFirstPassRead)
{
    const std::string text = "<KNOWNPLUGINS><a/><b/><c/></KNOWNPLUGINS>\n";

    const struct
    {
        const char* what;
        std::string rewritten;
        bool same;
    } cases[] = {
        {"the same text", text, true},
        {"the same text up to a null character", text + std::string (1, '\0') + "<d/>", true},
        {"cut to half", text.substr (0, text.size() / 2), false},
        {"as long, another byte", replaced (text, "<b/>", "<d/>"), false},
        {"longer", text + "\n", false},
        {"empty", "", false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder folder;
        const auto path = folder.write ("list.xml", text);
        const zav::FileDescriptor file (zav::openForReading (path));
        ASSERT_TRUE (file.isOpen());
        zav::ListText source (file.get(), 0, 4);
        EXPECT_EQ (source.rest(), text);
        EXPECT_TRUE (source.sameAsFirstPass());

        std::ofstream (path, std::ios::binary | std::ios::trunc) << c.rewritten;
        source.rewind();
        source.has (3);
        EXPECT_EQ (source.sameAsFirstPass(), c.same) << "a pass that read a little";
        source.rewind();
        source.rest();
        EXPECT_EQ (source.sameAsFirstPass(), c.same) << "a pass that read it all";
        EXPECT_EQ (source.readError(), 0);
    }

    zav::ListText inMemory (text);
    EXPECT_TRUE (inMemory.sameAsFirstPass());
}

// What a thread has read is Linux's /proc alone.
#ifndef _WIN32
namespace
{
// What the thread has read from files since it began, or 0 when the system does not say.
std::size_t bytesReadByThread (pid_t thread)
{
    std::ifstream io ("/proc/self/task/" + std::to_string (thread) + "/io");

    for (std::string line; std::getline (io, line);)
        if (line.rfind ("rchar: ", 0) == 0)
            return std::stoull (line.substr (7));

    return 0;
}
} // namespace
#endif

// Another program rewrites the list in place while zav-scan reads it: the list is refused, not taken as the
// later passes read it (a list cut to half its entries would keep half).
TEST (ZavScanPluginList, RefusesAFileRewrittenWhileItIsRead)
{
#ifdef _WIN32
    GTEST_SKIP() << "the test cuts the list once the reader is half through, which only Linux's /proc tells";
#else
    const auto listOf = [] (int entries)
    {
        std::string text = "<KNOWNPLUGINS>\n";

        for (int i = 0; i < entries; ++i)
            text +=
                "  <PLUGIN name=\"N\" format=\"VST\" file=\"/p/" + std::to_string (i) + ".so\" uid=\"1\"/>\n";

        return text + "</KNOWNPLUGINS>\n";
    };
    const auto whole = listOf (10000);
    const auto half = listOf (5000);

    TemporaryFolder folder;
    const auto path = folder.write ("list.xml", whole);
    const zav::FileDescriptor file (zav::openForReading (path));
    ASSERT_TRUE (file.isOpen());

    std::atomic<pid_t> readerThread{0};
    std::atomic<bool> done{false};
    zav::PluginListReading reading;
    std::thread reader (
        [&]
        {
            readerThread = ::gettid();
            reading = zav::readPluginListFile (file.get(), 1);
            done = true;
        });

    // Cut once the reader is half through its first pass, one byte a read.
    while (! done && (readerThread == 0 || bytesReadByThread (readerThread) < whole.size() / 2))
        std::this_thread::yield();

    const auto cutWhileRead = ! done;
    std::ofstream (path, std::ios::binary | std::ios::trunc) << half;
    reader.join();

    ASSERT_TRUE (cutWhileRead) << "the list was read before it could be cut";
    EXPECT_TRUE (reading.changed);
    EXPECT_FALSE (reading.result);
    EXPECT_THAT (reading.result.getErrorMessage(), HasSubstr ("changed while it was read"));
    EXPECT_EQ (contentOf (path), half);
    EXPECT_TRUE (zav::readPluginListFile (file.get(), 1).result) << "the list as it is now";
#endif
}

// The new text is compared with the old file as it is written: a file that is the text with more after it, or
// a part of it, differs.
TEST (ZavScanPluginList, ReplacesAListFileOnlyWhenItsTextDiffers)
{
    const auto list = zav::readPluginList (hostList).list;
    const auto text = zav::writePluginList (list);

    const struct
    {
        const char* what;
        std::string old;
        bool replaced;
    } cases[] = {
        {"the same text", text, false},
        {"the text and more", text + "\r\n", true},
        {"the text cut short", text.substr (0, text.size() - 1), true},
        {"another text", replaced (text, "Foo", "Fop"), true},
        {"an empty file", "", true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder folder;
        const auto path = folder.write ("list.xml", c.old);
        const auto before = zav::statusOf (path);
        ASSERT_TRUE (before.exists()) << before.error;

        std::size_t listed = 0;
        const auto written = zav::replaceListFile (path, list, listed);
        ASSERT_TRUE (written) << written.getErrorMessage();
        const auto after = zav::statusOf (path);
        ASSERT_TRUE (after.exists()) << after.error;

        EXPECT_EQ (contentOf (path), text);
        EXPECT_EQ (listed, 1u);
        EXPECT_EQ (after.identity != before.identity, c.replaced);
        EXPECT_EQ (contentOf (path + ".bak"), c.replaced && ! c.old.empty() ? c.old : "");
        EXPECT_EQ (zav::statusOf (path + ".bak").exists(), c.replaced && ! c.old.empty());
    }
}
