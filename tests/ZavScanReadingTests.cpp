/*
 * Feeds hand-made scanner output, plug-in lists and folders to the zav functions and compares what
 * comes back, without a real scanner. The early helpers build one good scanner output and one good
 * host list, and most refusal cases are such a text with a single change, so a failure points at
 * one rule. The tests follow the way data takes: output is read, escapes are decoded, lists are
 * read and written, folders are searched, a finished process is judged, and scans are planned and
 * merged into the earlier list. Tests share constant texts but no mutable state, and those that
 * need files make their own temporary folder.
 */
#include "client/ScanOutcome.h"
#include "client/ScannerOutputParser.h"
#include "client/XmlText.h"
#include "protocol/ScanProtocol.h"
#include "tests/TemporaryFolder.h"
#include "util/FileDescriptor.h"
#include "util/FileSystem.h"
#include "zav-scan/BundleList.h"
#include "zav-scan/ListFile.h"
#include "zav-scan/PluginFileSearch.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/PluginSearch.h"
#include "zav-scan/Report.h"
#include "zav-scan/ScanBatch.h"
#include "zav-scan/ScanPlan.h"
#include "zav-scan/list/ListReader.h"
#include "zav-scan/list/ListText.h"
#include "zav-scan/list/ListWriter.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

using testing::ElementsAre;
using testing::HasSubstr;

namespace
{
// The first line of a scan of /p/Foo.so as VST, with its line feed. A complete output is this
// line, a document and one more line feed, so changing the wording or the path here changes what
// the cases below count as good.
const std::string begin =
    "Begin scan: format: VST; fileOrIdentifier: \"/p/Foo.so\"; architecture: " ZAV_ARCHITECTURE_LABEL "\n";
// The declaration and the empty line after it both end in CR LF. The reader insists on that: one
// case below gives the same text with bare line feeds and expects a complaint about the empty
// line.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

// Laid out by hand after the writer's rule: a line wraps before an attribute once the line's attributes pass
// 60 bytes.
const std::string fooElement =
    "<PLUGIN name=\"Foo\" format=\"VST\" category=\"Effect\" manufacturer=\"Acme\"\r\n"
    "          version=\"1.0.0\" file=\"/p/Foo.so\" uid=\"466f6f21\" isInstrument=\"0\"\r\n"
    "          fileTime=\"15f0a1b2c3d\" infoUpdateTime=\"15f0a1b2c3e\" numInputs=\"2\"\r\n"
    "          numOutputs=\"2\" isShell=\"0\"/>";

// Its category brings the count to exactly 60, which keeps the next attribute on the line.
const std::string barElement =
    "<PLUGIN name=\"Bar\" descriptiveName=\"\" format=\"VST\" category=\"Synth\" manufacturer=\"A&amp;B "
    "&#94;&#220;\"\r\n"
    "          version=\"2\" file=\"/p/Foo.so\" uid=\"ffffffff\" isInstrument=\"1\"\r\n"
    "          fileTime=\"15f0a1b2c3d\" infoUpdateTime=\"0\" numInputs=\"-1\" numOutputs=\"0\"\r\n"
    "          isShell=\"1\"/>";

// Foo with JUCE's second id of a VST3 class, where its uid would be the first.
std::string fooElementWithUniqueId (const std::string& uniqueId)
{
    // The added attribute moves the wrap. Counting a space with each attribute, version, file, uid
    // and an eight-digit uniqueId make 16 + 17 + 15 + 20 = 68 bytes, which passes 60, so
    // isInstrument starts the next line. Without uniqueId the count stands at 48 there and
    // isInstrument stays.
    return "<PLUGIN name=\"Foo\" format=\"VST\" category=\"Effect\" manufacturer=\"Acme\"\r\n"
           "          version=\"1.0.0\" file=\"/p/Foo.so\" uid=\"466f6f21\" uniqueId=\"" +
           uniqueId +
           "\"\r\n"
           "          isInstrument=\"0\" fileTime=\"15f0a1b2c3d\" infoUpdateTime=\"15f0a1b2c3e\"\r\n"
           "          numInputs=\"2\" numOutputs=\"2\" isShell=\"0\"/>";
}

std::string documentOf (const std::vector<std::string>& elements)
{
    // A root without elements is one self-closing tag, not an opening and a closing tag with
    // nothing between them, so it needs its own layout.
    if (elements.empty())
        return declaration + "<VALIDPLUGINDESCRIPTIONS/>\r\n";

    // Elements are indented by two spaces. With the eight bytes of "<PLUGIN " that makes ten,
    // which is why the wrapped lines inside the element constants start with ten spaces.
    std::string text = declaration + "<VALIDPLUGINDESCRIPTIONS>\r\n";

    for (const auto& element : elements)
        text += "  " + element + "\r\n";

    return text + "</VALIDPLUGINDESCRIPTIONS>\r\n";
}

// Swaps the first occurrence of a text and leaves later ones alone. When the text is not there,
// the running test fails and the input comes back unchanged, so a case whose pattern no longer
// fits its source cannot pass unnoticed as a test of the unchanged text.
std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    // The search is case-sensitive, and cases rely on it: uid="466f6f21" does not match inside
    // uniqueId="466f6f21", because of the capital I.
    const auto at = text.find (from);
    EXPECT_NE (at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace (at, from.size(), to);
}

// Builds the record of a process that ended by itself, with no process run. The members not set
// here keep their defaults, and the outcome tests then change single ones, such as timedOut or
// started, to describe other endings.
zav::ProcessResult exitedWith (int status, std::string standardOutput, std::string standardError = {})
{
    zav::ProcessResult result;
    result.end = {zav::ProcessEnd::Kind::exited, (std::uint32_t)status, {}};
    result.standardOutput = std::move (standardOutput);
    result.standardError = std::move (standardError);
    return result;
}

// A file that cannot be read gives an empty string, just as an empty file does. A test that must
// tell the two apart has to ask for the file's existence as well.
std::string contentOf (const std::string& path)
{
    std::string text;
    return zav::readWholeFile (path, text) ? text : std::string();
}
} // namespace

// The elements must come back byte for byte, with their line wraps and escapes, since the text
// itself is what a list entry later holds.
TEST (ZavScanScannerOutput, ReadsFinishedScansWithTheirElementsAsWritten)
{
    // A document without elements is a good result, not an error: the scan ran and found nothing.
    const auto none = zav::readScannerOutput (begin + documentOf ({}) + "\n", "/p/Foo.so", "VST");
    EXPECT_TRUE (none.result) << none.result.getErrorMessage();
    EXPECT_TRUE (none.plugins.empty());

    const auto two =
        zav::readScannerOutput (begin + documentOf ({fooElement, barElement}) + "\n", "/p/Foo.so", "VST");
    // The size and the elements are looked at further down, so the test stops here when reading
    // failed instead of indexing an empty vector.
    ASSERT_TRUE (two.result) << two.result.getErrorMessage();
    ASSERT_EQ (two.plugins.size(), 2u);
    EXPECT_EQ (two.plugins[0].text, fooElement);
    // The manufacturer still reads A&amp;B &#94;&#220; in the kept text. Decoding it, or wrapping
    // the lines anew, would make this comparison fail.
    EXPECT_EQ (two.plugins[1].text, barElement);
    EXPECT_EQ (two.plugins[0].file, "/p/Foo.so");
    EXPECT_EQ (two.plugins[1].fileTime, "15f0a1b2c3d");

    // Foo with a second id that differs from its uid; the table below shows that an equal one is
    // refused.
    const auto withSecondId = fooElementWithUniqueId ("9a9fcf52");
    const auto second =
        zav::readScannerOutput (begin + documentOf ({withSecondId}) + "\n", "/p/Foo.so", "VST");
    ASSERT_TRUE (second.result) << second.result.getErrorMessage();
    EXPECT_EQ (second.plugins[0].text, withSecondId);
}

// The reader accepts the exact layout the scanner writes and nothing near it. Each row breaks one
// rule and names a piece of the message that rule gives, so a row refused for some other reason
// fails too.
TEST (ZavScanScannerOutput, CallsEveryDepartureFromTheFormatUnreadable)
{
    // The sound output from which most rows are made by one cut, one addition or one swap.
    const auto good = begin + documentOf ({fooElement}) + "\n";
    // Many swaps keep the length, such as VST to VS3 or Acme to Ac^e, so the line wraps stay right
    // and the intended rule is the one that speaks. The channel count 2147483648 is 2^31, one more
    // than a signed 32-bit number holds. The uid 066f6f21 still has eight digits, but a number
    // written without padding would have seven.
    const struct
    {
        const char* what;
        std::string output;
        // A fragment of the expected message, not the whole of it.
        const char* problem;
        // Two rows set this to LV2. One leaves the begin-scan line at VST and is refused there;
        // the other changes that line too, so that the check gets as far as the element's own
        // format.
        const char* format = "VST"; // the format the scan asked for
    } cases[] = {
        {"nothing", "", "nothing on standard output"},
        {"a scan of another format", good, "names another request", "LV2"},
        {"an element of another format", replaced (good, "format: VST;", "format: LV2;"), "format=\"VST\"",
         "LV2"},
        {"begin-scan line only, as after a crash", begin, "no document"},
        {"begin-scan line of another file", replaced (good, "/p/Foo.so\"; arch", "/p/Other.so\"; arch"),
         "names another request"},
        {"no begin-scan line", documentOf ({fooElement}) + "\n", "no begin-scan line"},
        {"cut inside an element", good.substr (0, good.find ("numOutputs")), "ends early"},
        {"cut after an element", good.substr (0, good.find ("</VALID")), "ends early"},
        {"no final line feed", good.substr (0, good.size() - 1), "final line feed"},
        {"plug-in text after the document", good + "hello\n", "goes on after the document"},
        {"line feeds without carriage returns",
         begin + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
                 "<VALIDPLUGINDESCRIPTIONS/>\n\n",
         "empty line"},
        {"another root", replaced (good, "<VALIDPLUGINDESCRIPTIONS>", "<KNOWNPLUGINS>"), "root element"},
        {"no wrap where the line passed 60 bytes",
         replaced (good, "manufacturer=\"Acme\"\r\n          version", "manufacturer=\"Acme\" version"),
         "does not wrap"},
        {"a wrap where the line had not passed 60 bytes",
         replaced (good, "name=\"Foo\" format", "name=\"Foo\"\r\n          format"), "wraps its line where"},
        {"attributes out of order",
         replaced (good, "format=\"VST\" category=\"Effect\"", "category=\"Effect\" format=\"VVV\""),
         "lacks format"},
        {"an unknown attribute", replaced (good, "isShell=\"0\"", "isShell=\"0\" extra=\"1\""), "unexpected"},
        {"another format", replaced (good, "format=\"VST\"", "format=\"VS3\""), "format=\"VS3\""},
        {"uid in capitals", replaced (good, "466f6f21", "466F6F21"), "uid"},
        {"uid with a leading zero", replaced (good, "466f6f21", "066f6f21"), "uid"},
        {"a uniqueId equal to uid", begin + documentOf ({fooElementWithUniqueId ("466f6f21")}) + "\n",
         "uniqueId equal to its uid"},
        {"a uniqueId before uid",
         replaced (begin + documentOf ({fooElementWithUniqueId ("9a9fcf52")}) + "\n",
                   "uid=\"466f6f21\" uniqueId=\"9a9fcf52\"", "uniqueId=\"9a9fcf52\" uid=\"466f6f21\""),
         "lacks uid"},
        {"a flag that is not 0 or 1", replaced (good, "isShell=\"0\"", "isShell=\"2\""), "isShell"},
        {"a channel count beyond 32 bits", replaced (good, "numInputs=\"2\"", "numInputs=\"2147483648\""),
         "numInputs"},
        {"an unescaped circumflex", replaced (good, "Acme", "Ac^e"), "escaped"},
        {"a raw non-ASCII byte", replaced (good, "Acme", "Ac\xc3\x9c"), "escaped"},
        {"a letter written as a number", replaced (good, "Acme", "Ac&#109;e"), "character reference"},
        {"an element of another file", replaced (good, "file=\"/p/Foo.so\"", "file=\"/p/Bar.so\""),
         "another file"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The requested file stays /p/Foo.so for all rows; the rows about another file change the
        // output instead.
        const auto reading = zav::readScannerOutput (c.output, "/p/Foo.so", c.format);
        EXPECT_FALSE (reading.result);
        EXPECT_THAT (reading.result.getErrorMessage(), HasSubstr (c.problem));
    }
}

// Quoting adds a quotation mark at an end that lacks one and does not double one that is there.
TEST (ZavScanScannerOutput, ExpectsTheBeginScanLineQuotedAsTheLibraryQuotes)
{
    // The line comes without a line feed, unlike the constant used by the other tests.
    EXPECT_EQ (
        zav::beginScanLine ("VST", "/a b.so"),
        "Begin scan: format: VST; fileOrIdentifier: \"/a b.so\"; architecture: " ZAV_ARCHITECTURE_LABEL);
    // The value already starts with a quotation mark, so just the closing one is added: "/a.so
    // becomes "/a.so", with one mark at either end.
    EXPECT_EQ (zav::beginScanLine ("VST", "\"/a.so"),
               "Begin scan: format: VST; fileOrIdentifier: \"/a.so\"; architecture: " ZAV_ARCHITECTURE_LABEL);
    // An empty value still gets both marks, so the field never vanishes from the line.
    EXPECT_EQ (zav::beginScanLine ("VST", ""),
               "Begin scan: format: VST; fileOrIdentifier: \"\"; architecture: " ZAV_ARCHITECTURE_LABEL);
}

// The lines arrive in pieces, so the reader must tell text that may yet become right from text
// that no longer can.
TEST (ZavScanScannerOutput, ReadsTheLv2BundleLinesAsTheyArrive)
{
    using Kind = zav::Lv2BundleLines::Kind;
    // One bundle line and two plug-in lines, each closed by its line feed. The last line counts
    // only with that line feed, because a URI without it may still be growing.
    const std::string lines = "LV2 bundle: /l/b.lv2\nLV2 plug-in: urn:a\nLV2 plug-in: urn:b\n";
    // The start of the begin-scan line is enough to close the bundle lines; its file and
    // architecture need not have arrived.
    const std::string lv2Begin = "Begin scan: format: LV2; ";
    // A lone "B" after the lines is incomplete, since it may grow into "Begin scan". Output that
    // opens with the begin-scan line has no bundle lines at all, which is Kind::none and not an
    // error. A relative bundle path, a plug-in that is no URI, a missing colon or a bundle without
    // plug-ins makes the text malformed.
    const struct
    {
        std::string output;
        Kind kind;
    } cases[] = {{"", Kind::incomplete},
                 {"LV2 bu", Kind::incomplete},
                 {"LV2 bundle: /l/b.lv2", Kind::incomplete},
                 {lines, Kind::incomplete},
                 {lines + "LV2 plug", Kind::incomplete},
                 {lines + "LV2 plug-in: urn:c", Kind::incomplete},
                 {lines + "B", Kind::incomplete},
                 {lines + lv2Begin, Kind::complete},
                 {lv2Begin, Kind::none},
                 {"LV2 bundle: /l/b.lv2\n" + lv2Begin, Kind::malformed}, // no plug-in
                 {"LV2 bundle: l/b.lv2\nLV2 plug-in: urn:a\n" + lv2Begin, Kind::malformed},
                 {"LV2 bundle: /l/b.lv2\nLV2 plug-in: no uri\n" + lv2Begin, Kind::malformed},
                 {"LV2 bundle: /l/b.lv2\nLV2 plug-in: urn:a\nLV2 plug-in urn:b\n", Kind::malformed},
                 {lines + "</VALIDPLUGINDESCRIPTIONS>", Kind::malformed}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        EXPECT_EQ (zav::readLv2BundleLines (c.output).kind, c.kind);
    }

    const auto complete = zav::readLv2BundleLines (lines + lv2Begin);
    EXPECT_EQ (complete.folder, "/l/b.lv2");
    EXPECT_THAT (complete.uris, ElementsAre ("urn:a", "urn:b"));
    // The end is the offset just after the last plug-in line, where the begin-scan line starts, so
    // a caller can go on reading from there.
    EXPECT_EQ (complete.end, lines.size());
}

// Both directions are checked on the same pairs, so the decoder must undo exactly what the writer
// does. In the last check the literal is split after \xe9 because the b that follows would be
// taken as a further hexadecimal digit.
TEST (ZavScanXmlText, EscapesAndDecodesAttributeValuesAsTheScannerDoes)
{
    // The apostrophe and most ASCII punctuation stay plain, while the circumflex, the backquote
    // and control characters become decimal references. A character of several bytes becomes one
    // reference to its code point: the bytes c3 9c are U+00DC and give &#220;, and the four bytes
    // of U+1F600 give &#128512;.
    const struct
    {
        std::string value;
        const char* escaped;
    } cases[] = {
        {"Plain text 1.0 (x64) [a/b] {c|d} ~*%$#@!?=+_-,;:'\\",
         "Plain text 1.0 (x64) [a/b] {c|d} ~*%$#@!?=+_-,;:'\\"},
        {"&\"<>", "&amp;&quot;&lt;&gt;"},
        {"^`\x7f\n\r\t", "&#94;&#96;&#127;&#10;&#13;&#9;"},
        {"\xc3\x9c\xe2\x82\xac\xf0\x9f\x98\x80", "&#220;&#8364;&#128512;"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.escaped);
        EXPECT_EQ (zav::escapeAttributeValue (c.value), c.escaped);

        // The decoder hands its text out through this argument and reports success separately.
        std::string decoded;
        const auto result = zav::unescapeAttributeValue (c.escaped, decoded);
        EXPECT_TRUE (result) << result.getErrorMessage();
        EXPECT_EQ (decoded, c.value);
    }

    // Bytes that are not UTF-8 cannot come back, so they are written as the replacement character.
    EXPECT_EQ (zav::escapeAttributeValue ("a\xe9"
                                          "b\xc0\x80"),
               "a&#65533;b&#65533;&#65533;");
}

// Decoding is stricter than XML, so that a value the scanner could not have written is noticed.
TEST (ZavScanXmlText, RejectsReferencesTheWriterNeverMakes)
{
    // Some of these are good XML that the writer spells otherwise: &#65; is a plain A, &#38; is
    // written &amp;, &#094; has a leading zero and &apos; stands for a character left as it is.
    // The numbers at the edges are no characters: 1114112 is one past the last code point, 55296
    // and 57343 are the first and last surrogate.
    for (const auto* escaped : {"&", "&amp", "&apos;", "&#;", "&#0;", "&#65;", "&#38;", "&#094;",
                                "&#1114112;", "&#55296;", "&#57343;", "&#x41;", "a\"b", "<"})
    {
        SCOPED_TRACE (escaped);
        std::string decoded;
        EXPECT_FALSE (zav::unescapeAttributeValue (escaped, decoded));
    }
}

namespace
{
// The list is keyed by format and file together, so the same path may have an entry under another
// format as well.
zav::PluginFileKey vst (const std::string& file)
{
    return {zav::vstFormat, file};
}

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
} // namespace

// An earlier scanner wrote one id for both of a VST3 class's: the list keeps its time, and the VST3 format
// has such a type scanned again for JUCE's two, however the ids are written.
TEST (ZavScanPluginList, HasAVstThreeTypeWithOneIdForBothScannedAgain)
{
    TemporaryFolder folder;
    // The date is taken from this folder, while the list entry keeps /p/Foo.so as its file. The
    // two need not agree here, because the entry and the path are handed over separately.
    const auto bundle = folder.path + "/Foo.vst3";
    ::mkdir (bundle.c_str(), 0755);
    // Older than its description, so that only the ids can make it out of date.
    const timeval times[2] = {{1500000000, 0}, {1500000000, 0}};
    // This is 1500000000 seconds. The description's infoUpdateTime, 15f0a1b2c3e in hexadecimal
    // milliseconds, is about 1507703073 seconds, so the bundle is the older of the two. Without
    // setting the date, the new folder would be newer than its description and be scanned again in
    // all three rounds.
    ASSERT_EQ (::utimes (bundle.c_str(), times), 0);
    const auto vst3List = replaced (hostList, "format=\"VST\"", "format=\"VST3\"");

    // The uniqueId stays 466f6f21 throughout. The same value as uid, in small letters or capitals,
    // means one id for both and calls for a scan; 9a9fcf52 differs, so the entry is current.
    for (const auto& [uid, current] :
         {std::pair{"466f6f21", false}, std::pair{"466F6F21", false}, std::pair{"9a9fcf52", true}})
    {
        SCOPED_TRACE (uid);
        // Just the uid attribute changes, since the pattern does not match within uniqueId.
        const auto reading = zav::readPluginList (
            replaced (vst3List, "uid=\"466f6f21\"", std::string ("uid=\"") + uid + "\""));
        ASSERT_TRUE (reading.result) << reading.result.getErrorMessage();
        const auto* known = zav::findKnown (reading.list, "VST3", "/p/Foo.so");
        ASSERT_NE (known, nullptr);
        // Reading keeps the file time even for an entry that is due for another scan. The need is
        // worked out afterwards and not marked in the list.
        EXPECT_EQ (known->fileTime, "15f0a1b2c3d");
        EXPECT_EQ (zav::vst3ScanFormat().pluginNeedsRescanning (bundle, *known), ! current);
    }
}

// The scanner's element is not copied as it stands: uniqueId takes the place where uid was,
// hasARAExtension is added, uid moves to the end, and the lines are wrapped anew.
TEST (ZavScanPluginList, WritesJucesLayoutWithUniqueIdAndItsOwnElements)
{
    zav::PluginList list;
    // The fields are the kind, the file time, the elements and the scan time in milliseconds.
    list[vst ("/p/Foo.so")] = {zav::KnownFile::Kind::plugins, "15f0a1b2c3d", {fooElement}, 12};
    // A second path to the same file: its element names the path of its key.
    list[vst ("/p/link/Foo.so")] = {zav::KnownFile::Kind::plugins, "15f0a1b2c3d", {fooElement}, 12};
    // The ampersand and the non-ASCII letter in the path must come out escaped, in the entry and
    // in its SCANTIME alike.
    list[vst ("/p/Empty & odd \xc3\x9c.so")] = {zav::KnownFile::Kind::noPlugins, "18c", {}, 3};
    // BLACKLISTED has no room for a format. It is the SCANTIME element beside it that carries the
    // VST of this key through the file.
    list[vst ("/p/Crash.so")] = {zav::KnownFile::Kind::blacklisted, "", {}, 5};
    // A scan time of -1 means that none is known, so no SCANTIME is written and the entry has
    // nothing to give it a format.
    list[{"", "/p/Hang.so"}] = {zav::KnownFile::Kind::blacklisted, "", {}, -1};

    const auto text = zav::writePluginList (list);
    // The entries come out by kind: plug-ins, then files without plug-ins, then blacklisted ones,
    // then the scan times, and by path within each group. A fixed order is what lets equal lists
    // give equal text.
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
    // Writing what was read must give the same bytes. Should it not, a run that found nothing new
    // would still see a changed list.
    EXPECT_EQ (zav::writePluginList (reading.list), text);
    // The path is looked up in its decoded form, with the plain ampersand and the UTF-8 letter.
    EXPECT_EQ (reading.list.at (vst ("/p/Empty & odd \xc3\x9c.so")).fileTime, "18c");
    EXPECT_EQ (reading.list.at (vst ("/p/Crash.so")).scanMilliseconds, 5);
    // Without a scan time the entry stays under an empty format.
    EXPECT_EQ (reading.list.at ({"", "/p/Hang.so"}).kind, zav::KnownFile::Kind::blacklisted);
    EXPECT_EQ (zav::findKnown (reading.list, zav::vstFormat, "/p/Crash.so")->kind,
               zav::KnownFile::Kind::blacklisted);
    // A path that is not in the list gives a null pointer, so callers have to check before they
    // use the entry.
    EXPECT_EQ (zav::findKnown (reading.list, zav::vstFormat, "/p/Other.so"), nullptr);

    // An empty list is one self-closing root, and the check after it makes sure the reader accepts
    // that form.
    EXPECT_EQ (zav::writePluginList ({}),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KNOWNPLUGINS/>\r\n");
    EXPECT_TRUE (zav::readPluginList (zav::writePluginList ({})).result.wasOk());
}

// Writes the opening tag the given number of times, then the closing tag as often. An empty
// closing text leaves the elements open, which some cases want.
std::string nested (const std::string& open, const std::string& close, int levels)
{
    std::string text;

    for (int i = 0; i < levels; ++i)
        text += open;

    for (int i = 0; i < levels; ++i)
        text += close;

    return text;
}

// Layouts are not compared field by field. Each text is read and written again, and has to give
// the same bytes as the first list does.
TEST (ZavScanPluginList, ReadsAnyLayoutThatJuceReads)
{
    // The reference text. Whether this reading succeeded is not asked here, but the first row
    // reads the same list and does ask.
    const auto written = zav::writePluginList (zav::readPluginList (hostList).list);
    const auto crlf = [] (std::string text)
    {
        // After the insertion the line feed stands at at + 1, so the search goes on at at + 2.
        // Starting at at + 1 would find the same line feed again and never end.
        for (auto at = text.find ('\n'); at != std::string::npos; at = text.find ('\n', at + 2))
            text.insert (at, "\r");
        return text;
    };

    // Rows without uniqueId must give the same text as the others, so the reader fills it from
    // uid. The row in capitals must come out in small letters, for the id as for the file time.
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

    // Guards the comparison above: if the writer dropped uniqueId for all rows alike, they would
    // still agree with one another.
    EXPECT_THAT (written, HasSubstr ("uniqueId=\"466f6f21\""));

    // A self-closing root ends the list at once, so a comment after it must be passed over just as
    // after an end tag.
    const auto emptyRoot = zav::readPluginList (declaration + "<KNOWNPLUGINS/>\n<!-- saved by a host -->");
    EXPECT_TRUE (emptyRoot.result.wasOk()) << emptyRoot.result.getErrorMessage();

    // A plug-in may name itself with nothing.
    EXPECT_TRUE (zav::readPluginList (replaced (hostList, "name=\"Foo\"", "name=\"\"")).result.wasOk());
}

// A file that is no list must give an error and not an empty list, which would look like a host
// that knows no plug-ins.
TEST (ZavScanPluginList, RefusesTextThatIsNoPluginList)
{
    // The end tag and its line feed take 16 bytes, so cutting 10 leaves "</KNOW", a root that is
    // never closed. The row with the scanner's root changes both tags, which keeps the XML sound
    // and leaves the root's name as the sole fault.
    const struct
    {
        const char* what;
        std::string text;
        // For the last rows this is the name of the attribute that is missing. A PLUGIN element
        // needs its file and at least one of the two ids; the layouts above show that uid alone
        // will do.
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
    // Puts text inside the root, after the PLUGIN element and before the blacklisted one, so the
    // reader has already met a good entry when it gets there.
    const auto inRoot = [] (const std::string& inside)
    { return replaced (hostList, "    <BLACKLISTED", inside + "    <BLACKLISTED"); };

    // The root counts as a level: 16 elements inside it make 17, one too many. The quoted '>' in
    // that row must not be taken for the end of the tag. An entity declared in mid-list is refused
    // as a DOCTYPE is, since both can bring in entities.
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
        // The message shows which check stopped the text. A mere failure could also come from the
        // parser that the text must not reach.
        EXPECT_THAT (reading.result.getErrorMessage(), HasSubstr (c.problem));
    }

    // Markup inside comments, CDATA and quoted values is text, and 16 levels are a list.
    const auto honest =
        inRoot ("<!-- <!DOCTYPE x> <?x?> <a> --><![CDATA[<a><?x?>]]>" + nested ("<a b=\"/><\">", "</a>", 15));
    // Fifteen elements and the root make the 16 levels that are still allowed. Their attribute
    // value holds "/>" and "<", which would upset a count of tags that ignored quotes.
    const auto reading = zav::readPluginList (honest);
    ASSERT_TRUE (reading.result) << reading.result.getErrorMessage();
    // The entry before the inserted markup is still there, so the text was read as a list and not
    // just let through.
    EXPECT_EQ (reading.list.count (vst ("/p/Foo.so")), 1u);
}

// What a PLUGIN element holds is passed over, as JUCE passes it over; JUCE's single-line writer crashed on
// text followed by an element inside it.
TEST (ZavScanPluginList, KeepsADescriptionAsItsAttributesWhateverTheElementHolds)
{
    // The element is opened and closed around text and children, where the host's list has a
    // self-closing one; its attributes are the same in both.
    const auto withChildren = zav::readPluginList (
        replaced (hostList, " uid=\"466f6f21\"/>", " uid=\"466f6f21\">text<a><b/></a></PLUGIN>"));
    ASSERT_TRUE (withChildren.result) << withChildren.result.getErrorMessage();
    EXPECT_EQ (zav::writePluginList (withChildren.list),
               zav::writePluginList (zav::readPluginList (hostList).list));
}

// The file is replaced as a whole, which must not lose the permissions a user gave it.
TEST (ZavScanPluginList, ReplacesAFileWholeAndKeepsItsMode)
{
    TemporaryFolder folder;
    const auto path = folder.write ("list.xml", "old");
    ::chmod (path.c_str(), 0640);

    const auto written = zav::writeFileAtomically (path, "new");
    ASSERT_TRUE (written) << written.getErrorMessage();
    EXPECT_EQ (contentOf (path), "new");

    struct stat info;
    // The mode is asked for anew after the write, as the path may by now lead to another file.
    ASSERT_EQ (::stat (path.c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0640u);
    // Counts the folder's entries, hidden ones included. One is right: the list itself.
    EXPECT_EQ (std::system (("test $(ls -A '" + folder.path + "' | wc -l) -eq 1").c_str()), 0)
        << "a temporary file was left behind";

    // The folder does not exist, so no file can be made in it; the message has to name the path
    // for the user to act on it.
    const auto failed = zav::writeFileAtomically (folder.path + "/missing/list.xml", "new");
    EXPECT_FALSE (failed);
    EXPECT_THAT (failed.getErrorMessage(), HasSubstr ("missing"));
}

// A list file is read in pieces; whatever falls on a piece's edge (a tag, a value, a reference, a comment,
// CDATA, a character of several bytes, the root's end), the file reads as the same text in memory does.
TEST (ZavScanPluginList, ReadsAFileInPiecesAsItReadsTheWholeText)
{
    // Three rounds of the things that can be split badly: references in three spellings,
    // characters of two and three bytes, a comment and a CDATA section that hold tags, single
    // quotes and a line break inside a tag.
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

    // The entries repeat well beyond the smaller piece sizes, so the edges fall at many different
    // places.
    const auto list = declaration + "<KNOWNPLUGINS>\n" + entries + "</KNOWNPLUGINS>\r\n";

    // The rows hold no expected outcome. Good and bad texts alike are measured against what the
    // reading from memory gives.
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
        // One open descriptor serves all the piece sizes, so each reading has to begin at the
        // start of the file, however far the one before it went.
        const zav::FileDescriptor file (::open (path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE (file.isOpen());
        // The reference for this row, errors included.
        const auto whole = zav::readPluginList (c.text);

        // With pieces of one byte every boundary is an edge, while 65536 takes any of these texts
        // in one piece.
        for (std::size_t piece : {1u, 2u, 3u, 5u, 64u, 65536u})
        {
            SCOPED_TRACE (std::string (c.what) + ", in pieces of " + std::to_string (piece));
            const auto pieces = zav::readPluginListFile (file.get(), piece);
            // A read error is told apart from a bad text, so a failed read would not pass for a
            // list that is cut short.
            EXPECT_EQ (pieces.readError, 0);
            // The messages must agree too. An empty message on both sides means that both readings
            // succeeded.
            EXPECT_EQ (pieces.result.getErrorMessage(), whole.result.getErrorMessage());
            // A difference here shows both sizes, while the comparison of the lists below can only
            // say that they differ.
            EXPECT_EQ (pieces.list.size(), whole.list.size());
            EXPECT_TRUE (pieces.list == whole.list);
        }
    }

    const auto reading = zav::readPluginList (list);
    ASSERT_TRUE (reading.result) << reading.result.getErrorMessage();
    // Each of the three rounds gives two entries, one with a plug-in and one without; the SCANTIME
    // elements add to the first kind and make none of their own.
    EXPECT_EQ (reading.list.size(), 6u);
    EXPECT_EQ (reading.list.at (vst ("/p/2.so")).scanMilliseconds, 2);
}

// Each pass over a file asks whether it read what the first pass read, however far it had read: a file that
// another program rewrites in place between the passes differs.
TEST (ZavScanListText, TellsWhetherAPassReadWhatTheFirstPassRead)
{
    // A small list, so that a pass can stop early or reach the end at will.
    const std::string text = "<KNOWNPLUGINS><a/><b/><c/></KNOWNPLUGINS>\n";

    // Text ends at a null character, so what follows one makes no difference. A text of the same
    // length with one other byte does, so comparing sizes would not be enough.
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
        const zav::FileDescriptor file (::open (path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE (file.isOpen());
        zav::ListText source (file.get(), 0, 4);
        // Reads to the end, which makes this the first pass that later ones are measured against.
        EXPECT_EQ (source.rest(), text);
        EXPECT_TRUE (source.sameAsFirstPass());

        // Truncating writes into the same file, so the open descriptor sees the new text; a new
        // file put in its place would not show. The stream is a temporary and closes at the end of
        // this statement, so the text is written out before the next pass.
        std::ofstream (path, std::ios::binary | std::ios::trunc) << c.rewritten;
        // Begins a new pass at the start of the text; the earlier one stays the measure.
        source.rewind();
        // Asks for three characters and no more. The next check must still notice a change that
        // lies beyond them, such as the one added line feed at the end.
        source.has (3);
        EXPECT_EQ (source.sameAsFirstPass(), c.same) << "a pass that read a little";
        source.rewind();
        source.rest();
        EXPECT_EQ (source.sameAsFirstPass(), c.same) << "a pass that read it all";
        EXPECT_EQ (source.readError(), 0);
    }

    // Text in memory has no second pass that could differ, so the answer is yes from the start.
    zav::ListText inMemory (text);
    EXPECT_TRUE (inMemory.sameAsFirstPass());
}

namespace
{
// What the thread has read from files since it began, or 0 when the system does not say.
std::size_t bytesReadByThread (pid_t thread)
{
    // Linux keeps these counts for each thread; the rchar line holds the bytes its read calls have
    // returned. The prefix "rchar: " is seven characters long, and the number follows it.
    std::ifstream io ("/proc/self/task/" + std::to_string (thread) + "/io");

    for (std::string line; std::getline (io, line);)
        if (line.rfind ("rchar: ", 0) == 0)
            return std::stoull (line.substr (7));

    // With 0 the waiting loop in the test below never sees the halfway mark and runs until the
    // reader is done, and the test then fails with its own message instead of passing without a
    // cut.
    return 0;
}
} // namespace

// Another program rewrites the list in place while zav-scan reads it: the list is refused, not taken as the
// later passes read it (a list cut to half its entries would keep half).
TEST (ZavScanPluginList, RefusesAFileRewrittenWhileItIsRead)
{
    // A shorter list begins with the same entries as a longer one and is a sound list itself. A
    // reader that took the change as it came would therefore report success with half the entries.
    const auto listOf = [] (int entries)
    {
        std::string text = "<KNOWNPLUGINS>\n";

        for (int i = 0; i < entries; ++i)
            text +=
                "  <PLUGIN name=\"N\" format=\"VST\" file=\"/p/" + std::to_string (i) + ".so\" uid=\"1\"/>\n";

        return text + "</KNOWNPLUGINS>\n";
    };
    // Long enough, at one byte a read, that the first pass can be caught while it runs.
    const auto whole = listOf (10000);
    const auto half = listOf (5000);

    TemporaryFolder folder;
    const auto path = folder.write ("list.xml", whole);
    const zav::FileDescriptor file (::open (path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE (file.isOpen());

    // 0 means that the reader has not told its thread id yet.
    std::atomic<pid_t> readerThread{0};
    std::atomic<bool> done{false};
    // Written by the reader thread and looked at only after join, so it needs no lock.
    zav::PluginListReading reading;
    std::thread reader (
        [&]
        {
            readerThread = ::gettid();
            // One byte at a time slows the pass down and lets rchar tell how far it has come.
            reading = zav::readPluginListFile (file.get(), 1);
            done = true;
        });

    // Cut once the reader is half through its first pass, one byte a read.
    while (! done && (readerThread == 0 || bytesReadByThread (readerThread) < whole.size() / 2))
        std::this_thread::yield();

    // Noted before the file is cut. Asking afterwards could find the reader finished although the
    // cut came in time.
    const auto cutWhileRead = ! done;
    std::ofstream (path, std::ios::binary | std::ios::trunc) << half;
    // The join comes before the assertions: a failed ASSERT returns from the test, and destroying
    // a thread that is still joinable ends the whole program.
    reader.join();

    ASSERT_TRUE (cutWhileRead) << "the list was read before it could be cut";
    EXPECT_TRUE (reading.changed);
    EXPECT_FALSE (reading.result);
    EXPECT_THAT (reading.result.getErrorMessage(), HasSubstr ("changed while it was read"));
    // The refused reading leaves the other program's text as it is.
    EXPECT_EQ (contentOf (path), half);
    // The same descriptor, now at rest, gives a good list, so the refusal above came from the
    // change and not from the text.
    EXPECT_TRUE (zav::readPluginListFile (file.get(), 1).result) << "the list as it is now";
}

// The new text is compared with the old file as it is written: a file that is the text with more after it, or
// a part of it, differs.
TEST (ZavScanPluginList, ReplacesAListFileOnlyWhenItsTextDiffers)
{
    // The list is taken from the host's layout, but its own written text is what the old file is
    // compared with.
    const auto list = zav::readPluginList (hostList).list;
    const auto text = zav::writePluginList (list);

    // "Fop" for "Foo" keeps the length, so the difference can only be found in the bytes. The
    // shorter text lacks just its last byte.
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
        // The inode number before and after tells whether a new file took the old one's place; the
        // text alone could not, as it is the same in the first row.
        struct stat before, after;
        ASSERT_EQ (::stat (path.c_str(), &before), 0);

        std::size_t listed = 0;
        const auto written = zav::replaceListFile (path, list, listed);
        ASSERT_TRUE (written) << written.getErrorMessage();
        ASSERT_EQ (::stat (path.c_str(), &after), 0);

        EXPECT_EQ (contentOf (path), text);
        // The list holds two entries, Foo and the blacklisted Crash.so, and one is counted.
        EXPECT_EQ (listed, 1u);
        EXPECT_EQ (after.st_ino != before.st_ino, c.replaced);
        // The backup holds the old text byte for byte. contentOf also gives an empty string when
        // no backup exists, so the next check asks for the file itself.
        EXPECT_EQ (contentOf (path + ".bak"), c.replaced && ! c.old.empty() ? c.old : "");
        // There is no backup when nothing was replaced, nor of an old file that was empty.
        EXPECT_EQ (::access ((path + ".bak").c_str(), F_OK) == 0, c.replaced && ! c.old.empty());
    }
}

TEST (ZavScanCandidates, FindsEachPluginFileOnceFollowingLinksWithoutLooping)
{
    TemporaryFolder folder;
    // Bytes decide the order of the paths below, so capitals come before small letters:
    // Bundle.vst, C.SO, a-link-to-b.so, sub.
    const auto& root = folder.path;
    ::mkdir ((root + "/sub").c_str(), 0755);
    ::mkdir ((root + "/Bundle.vst").c_str(), 0755);
    ::mkdir ((root + "/folder.so").c_str(), 0755);
    // Among these, folder.so is a folder, fifo.so a pipe and dangling.so a link to nothing. They
    // have the right ending but are no regular files, so the ending alone must not let them in.
    folder.write ("b.so");
    folder.write ("C.SO");
    folder.write ("readme.txt");
    folder.write ("sub/d.so");
    folder.write ("Bundle.vst/Bundle.so");
    ::symlink ((root + "/b.so").c_str(), (root + "/a-link-to-b.so").c_str());
    ::symlink ((root + "/sub").c_str(), (root + "/z-link-to-sub").c_str());
    ::symlink (root.c_str(), (root + "/sub/loop").c_str());
    ::symlink ((root + "/missing.so").c_str(), (root + "/dangling.so").c_str());
    ::mkfifo ((root + "/fifo.so").c_str(), 0644);
    // A name that is not UTF-8 cannot be written to the list and read back, so the search gives a
    // warning in its place.
    folder.write ("not-utf8-\xe9.so");

    // The last folder lies inside the first, so it is searched as part of it, as JUCE searches it.
    const auto search = zav::findPluginFiles ({root, root + "/sub/d.so", root + "/z-link-to-sub"}, {".so"},
                                              true, "a plug-in file");
    EXPECT_TRUE (search.result) << search.result.getErrorMessage();
    // b.so and its link are one file, and the path that sorts first stands for it, here the link.
    // The other path is kept in otherPaths under it.
    EXPECT_THAT (search.candidates, ElementsAre (root + "/Bundle.vst/Bundle.so", root + "/C.SO",
                                                 root + "/a-link-to-b.so", root + "/sub/d.so"));
    // Every other path that JUCE's search of the same folders gives, and none that goes round the loop.
    EXPECT_THAT (
        search.otherPaths,
        ElementsAre (testing::Pair (root + "/a-link-to-b.so", ElementsAre (root + "/b.so")),
                     testing::Pair (root + "/sub/d.so", ElementsAre (root + "/z-link-to-sub/d.so"))));
    // The odd name does not make the search fail, as the check of the result above shows.
    EXPECT_THAT (search.warnings, ElementsAre (HasSubstr ("not UTF-8")));
}

// Links cannot multiply a search: each folder is searched under a few of its paths at most, and a link to a
// folder above it (up to "/") is not followed.
TEST (ZavScanCandidates, SearchesThroughLinksInBoundedWork)
{
    TemporaryFolder folder;
    // The chain runs from c0 to c16. Each folder but the last holds two links, a and b, to the
    // next, so p.so can be reached from c0 by 2^16 = 65536 paths.
    const auto root = folder.path;
    const auto depth = 16;

    for (int level = 0; level <= depth; ++level)
        ::mkdir ((root + "/c" + std::to_string (level)).c_str(), 0755);

    for (int level = 0; level < depth; ++level)
        for (const auto* link : {"/a", "/b"})
            ::symlink ((root + "/c" + std::to_string (level + 1)).c_str(),
                       (root + "/c" + std::to_string (level) + link).c_str());

    folder.write ("c" + std::to_string (depth) + "/p.so");
    // The path through the links named a sorts first of them all, so it is the one expected as the
    // candidate.
    std::string first = root + "/c0";

    for (int level = 0; level < depth; ++level)
        first += "/a";

    const auto chain = zav::findPluginFiles ({root + "/c0"}, {".so"}, true, "a plug-in file");
    // One file gives one candidate, however many paths lead to it.
    EXPECT_THAT (chain.candidates, ElementsAre (first + "/p.so"));
    ASSERT_LE (chain.otherPaths.size(), 1u);

    // No other path at all is allowed too. What matters is that their number stays small and does
    // not double with every level.
    const auto others = chain.otherPaths.empty() ? 0u : chain.otherPaths.begin()->second.size();
    EXPECT_LE (others, 3u);

    // Searched from inside, a link back to the folder above is passed over.
    ::mkdir ((root + "/outer").c_str(), 0755);
    ::mkdir ((root + "/outer/inner").c_str(), 0755);
    // This file lies outside the searched folder and can be reached only by following the link
    // back up, so finding it would show that the link was followed.
    folder.write ("outer/beside.so");
    const auto inside = folder.write ("outer/inner/in.so");
    ::symlink ((root + "/outer").c_str(), (root + "/outer/inner/up").c_str());
    ::symlink ("/", (root + "/outer/inner/root").c_str());
    EXPECT_THAT (zav::findPluginFiles ({root + "/outer/inner"}, {".so"}, true, "a plug-in file").candidates,
                 ElementsAre (inside));
}

// A format names its files by their endings, in any case; the search finds the files of every ending it is
// given and no others.
TEST (ZavScanCandidates, FindsTheFilesOfEachSuffixInAnyCase)
{
    TemporaryFolder folder;
    const auto root = folder.path;

    // "so" has no dot and "f.so.txt" has the ending in the middle of its name; neither may match.
    // d.Dll lies a folder deeper and has mixed case.
    for (const auto* name : {"a.so", "B.SO", "c.dll", "sub/d.Dll", "e.txt", "f.so.txt", "so"})
        folder.write (name);

    const auto search = [&root] (const std::vector<std::string_view>& suffixes)
    { return zav::findPluginFiles ({root}, suffixes, true, "a plug-in file").candidates; };
    EXPECT_THAT (search ({".so"}), ElementsAre (root + "/B.SO", root + "/a.so"));
    EXPECT_THAT (search ({".so", ".dll"}),
                 ElementsAre (root + "/B.SO", root + "/a.so", root + "/c.dll", root + "/sub/d.Dll"));
    // No endings means no files, not files of every kind.
    EXPECT_THAT (search ({}), testing::IsEmpty());
    // A file given by name must have one of the endings as well, and the last argument is the
    // wording its message uses.
    EXPECT_EQ (
        zav::findPluginFiles ({root + "/c.dll"}, {".so"}, true, "a plug-in file").result.getErrorMessage(),
        "not a plug-in file: " + root + "/c.dll");
}

TEST (ZavScanCandidates, RefusesGivenPathsThatAreNoPluginFileOrFolder)
{
    TemporaryFolder folder;
    const auto text = folder.write ("notes.txt");

    // The caller words what it accepts, and the message repeats it as it stands.
    const auto accepted = "a plug-in file (a regular file named *.so) or a folder";
    EXPECT_THAT (
        zav::findPluginFiles ({folder.path + "/missing"}, {".so"}, true, accepted).result.getErrorMessage(),
        HasSubstr ("cannot read"));
    EXPECT_EQ (zav::findPluginFiles ({text}, {".so"}, true, accepted).result.getErrorMessage(),
               std::string ("not ") + accepted + ": " + text);
    // With false as the third argument the same two paths, one missing and one of the wrong kind,
    // are passed over without an error. That suits folders that are looked in by habit and may not
    // exist.
    EXPECT_TRUE (zav::findPluginFiles ({folder.path + "/missing", text}, {".so"}, false, accepted).result);
    // Here the wording comes from the format instead of the caller.
    EXPECT_THAT (zav::findPlugins ({&zav::vstScanFormat()}, {text}, true).result.getErrorMessage(),
                 HasSubstr ("not a VST2 plug-in file"));
}

TEST (ZavScanCandidates, MakesPathsAbsoluteAndClean)
{
    // Single dots, doubled slashes and the last slash are dropped, so one place is always written
    // in one way and can be compared as text.
    EXPECT_EQ (zav::absolutePath ("/a/./b//c/"), "/a/b/c");
    // The root is the one path that keeps its last slash, as nothing would be left without it.
    EXPECT_EQ (zav::absolutePath ("/"), "/");
    EXPECT_EQ (zav::absolutePath ("/tmp/../tmp"), "/tmp");

    // With a null buffer getcwd allocates the string itself, so it has to be freed here.
    char* current = ::getcwd (nullptr, 0);
    EXPECT_EQ (zav::absolutePath ("x.so"), std::string (current) + "/x.so");
    std::free (current);
}

TEST (ZavScanCandidates, SplitsColonListsAsPathAndTheFormatVariablesHoldThem)
{
    using testing::ElementsAre;
    // Empty parts are dropped unless the second argument asks for them.
    EXPECT_THAT (zav::splitPathList ("/a::/b:"), ElementsAre ("/a", "/b"));
    EXPECT_THAT (zav::splitPathList (""), ElementsAre());
    // A null pointer, which getenv gives for a variable that is not set, counts as an empty list.
    EXPECT_THAT (zav::splitPathList (nullptr), ElementsAre());
    // Three colons make four parts, two of them empty. With that argument even an empty text is
    // one empty part.
    EXPECT_THAT (zav::splitPathList ("/a::/b:", true), ElementsAre ("/a", "", "/b", ""));
    EXPECT_THAT (zav::splitPathList ("", true), ElementsAre (""));
}

// How the process ended outweighs what it wrote: a whole document does not save a scan that
// crashed or ran out of time.
TEST (ZavScanOutcome, JudgesTheProcessEndBeforeTheOutput)
{
    const auto good = begin + documentOf ({fooElement}) + "\n";
    // The output is complete, so a judgement that began with the document would call this scanned.
    auto crashedAfterDocument = exitedWith (0, good);
    crashedAfterDocument.end = {zav::ProcessEnd::Kind::crashed, SIGSEGV, "SIGSEGV"};
    auto timedOut = exitedWith (0, good);
    timedOut.timedOut = true;
    // A scanner stopped for its time ends by a signal, like a crash. The flag has to be asked
    // first, or the plug-in would be reported as crashing with SIGKILL.
    timedOut.end = {zav::ProcessEnd::Kind::crashed, SIGKILL, "SIGKILL"};
    auto cancelled = exitedWith (0, begin);
    cancelled.cancelled = true;
    // The same holds for a scan the user stops: SIGTERM here says nothing about the plug-in.
    cancelled.end = {zav::ProcessEnd::Kind::crashed, SIGTERM, "SIGTERM"};
    auto notStarted = exitedWith (0, "");
    notStarted.started = zav::Result::fail ("cannot execute x");
    auto truncated = exitedWith (0, good);
    // The kept text happens to be whole, but the mark says that something was cut off, so it must
    // not be trusted as complete.
    truncated.outputTruncated = true;
    auto chattyEmpty = exitedWith (0, begin + documentOf ({}) + "\n", "...plug-in output\n");
    // With standard error cut short, a line about a module that failed to load could be among what
    // was dropped; the outcome falls back to no plug-in.
    chattyEmpty.errorTruncated = true;
    // Another part of the program took the exit status: only a whole document still tells the end.
    auto lost = [] (zav::ProcessResult result)
    {
        result.end = {};
        result.statusCollected = zav::Result::fail ("the exit status was taken");
        return result;
    };

    // An empty document alone does not say whether the file holds no plug-in or could not be
    // loaded; standard error decides. Statuses 1 and 2 mean a refusal only when nothing was
    // written: after a begin-scan line, status 2 contradicts the output and the result is
    // unreadable. Status 3 counts as the plug-in quitting.
    const struct
    {
        const char* what;
        zav::ProcessResult result;
        zav::Outcome outcome;
        const char* reason;
    } cases[] = {
        {"scanned", exitedWith (0, good), zav::Outcome::scanned, "scanned"},
        {"empty document after the entry point was called",
         exitedWith (0, begin + documentOf ({}) + "\n",
                     "Attempting to load VST: /p/Foo.so\nCreating VST instance: Foo\n"),
         zav::Outcome::noPlugin, "no plug-in found"},
        {"empty document, module not loaded",
         exitedWith (0, begin + documentOf ({}) + "\n",
                     "Attempting to load VST: /p/Foo.so\nCould not load the module: libx.so: cannot open\n"),
         zav::Outcome::notLoaded, "could not load"},
        {"empty document after more standard error than is kept", chattyEmpty, zav::Outcome::noPlugin,
         "no plug-in found"},
        {"document cut short", exitedWith (0, good.substr (0, 200)), zav::Outcome::unreadable,
         "unreadable result: the document ends early"},
        {"output cut by the limit", truncated, zav::Outcome::unreadable, "unreadable result"},
        {"crash after a whole document", crashedAfterDocument, zav::Outcome::crashed, "crashed (SIGSEGV)"},
        {"timed out", timedOut, zav::Outcome::timedOut, "timed out"},
        {"interrupted", cancelled, zav::Outcome::interrupted, "interrupted"},
        {"status 3", exitedWith (3, begin), zav::Outcome::quit, "quit (status 3)"},
        {"status 0 without a document", exitedWith (0, begin), zav::Outcome::unreadable,
         "unreadable result: no document"},
        {"status 2", exitedWith (2, ""), zav::Outcome::rejected, "rejected (status 2"},
        {"status 1", exitedWith (1, ""), zav::Outcome::rejected, "rejected (status 1"},
        {"status 2 after a begin-scan line", exitedWith (2, begin), zav::Outcome::unreadable,
         "unreadable result: status 2 after"},
        {"not started", notStarted, zav::Outcome::notStarted, "not started: cannot execute x"},
        {"end lost after a whole document", lost (exitedWith (0, good)), zav::Outcome::scanned,
         "scanned (the exit status was taken; judged by its document)"},
        {"end lost after an empty document", lost (exitedWith (0, begin + documentOf ({}) + "\n")),
         zav::Outcome::noPlugin, "no plug-in found (the exit status was taken"},
        {"end lost without a document", lost (exitedWith (0, begin)), zav::Outcome::lost,
         "end lost: the exit status was taken"},
        {"end lost, document cut short", lost (exitedWith (0, good.substr (0, 200))), zav::Outcome::lost,
         "end lost"},
        {"end lost, output cut by the limit", lost (truncated), zav::Outcome::lost, "end lost"},
        {"end lost after a refusal", lost (exitedWith (2, "")), zav::Outcome::lost, "end lost"},
        {"end lost after the time limit", lost (timedOut), zav::Outcome::timedOut, "timed out"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto judged = zav::judgeScan ("/p/Foo.so", c.result, "VST");
        // Comparing the keys makes a failure show the outcomes by name.
        EXPECT_EQ (zav::outcomeKey (judged.outcome), std::string (zav::outcomeKey (c.outcome)));
        // Only the start is fixed, because some reasons go on with details.
        EXPECT_THAT (judged.reason, testing::StartsWith (c.reason));
        // Plug-ins are handed on for a scanned outcome alone, even where a crashed or timed-out
        // scan left a whole document.
        EXPECT_EQ (judged.plugins.size(), c.outcome == zav::Outcome::scanned ? 1u : 0u);

        if (c.outcome == zav::Outcome::lost)
        {
            // A lost end says nothing about the plug-in, so it must count neither as a finished
            // scan nor as a reason to blacklist the file.
            EXPECT_FALSE (zav::ranToAnEnd (judged.outcome));
            EXPECT_FALSE (zav::isBlacklisted (judged.outcome));
        }
    }
}

TEST (ZavScanOutcome, KeepsTheLastLinesOfStandardError)
{
    std::string error;

    for (int i = 1; i <= 12; ++i)
        error += "line " + std::to_string (i) + "\n";

    const auto judged =
        zav::judgeScan ("/p/Foo.so", exitedWith (3, "", error + std::string (400, 'x')), "VST");
    EXPECT_THAT (judged.errorTail, ElementsAre ("line 6", "line 7", "line 8", "line 9", "line 10", "line 11",
                                                "line 12", std::string (300, 'x') + "..."));
    // Tells that the tail is not all there was; here lines were left out and one was cut.
    EXPECT_TRUE (judged.errorTailShortened);
}

// Goes through a whole run without scanning: the earlier list and a search give a plan, made-up
// outcomes stand for the scans, and the merge gives the new list.
TEST (ZavScanPlan, ReusesWhatIsCurrentAndKeepsWhatWasNotScanned)
{
    TemporaryFolder folder;
    const auto current = folder.write ("current.so");
    const auto changed = folder.write ("changed.so");
    const auto empty = folder.write ("empty.so");
    const auto failed = folder.write ("failed.so");
    const auto unlisted = folder.write ("unlisted.so");
    const auto elsewhere = folder.write ("elsewhere.so");
    const auto linked = folder.write ("linked.so");
    const auto link = folder.path + "/z-link.so";
    ::symlink (linked.c_str(), link.c_str());
    // The file itself is made further down, just before the merge, so the planning does not see
    // it.
    const auto unreadable = folder.path + "/locked/kept.so";

    zav::PluginList earlier;
    // The time comes from the file itself, so the entry is current. The "1" of the next entry
    // matches no new file and calls for a scan.
    earlier[vst (current)] = {
        zav::KnownFile::Kind::plugins, zav::fileTimeOf (current), {"<PLUGIN current/>"}, 7};
    earlier[vst (changed)] = {zav::KnownFile::Kind::plugins, "1", {"<PLUGIN changed/>"}, 9};
    // That a file holds no plug-in is worth keeping as well: with its time unchanged it is not
    // scanned again.
    earlier[vst (empty)] = {zav::KnownFile::Kind::noPlugins, zav::fileTimeOf (empty), {}, -1};
    // Blacklisted under no format, as a host's list has it. It must still be found when the file
    // is looked up as VST.
    earlier[{"", failed}] = {zav::KnownFile::Kind::blacklisted, "", {}, -1};
    // This file exists but is not among the candidates, so the run has no say about it; gone.so,
    // the next one, does not exist at all.
    earlier[{"", elsewhere}] = {zav::KnownFile::Kind::blacklisted, "", {}, -1};
    earlier[{"", folder.path + "/gone.so"}] = {zav::KnownFile::Kind::blacklisted, "", {}, -1};
    // Known under its other path only, as a host that searched another folder lists it.
    earlier[vst (link)] = {zav::KnownFile::Kind::plugins, zav::fileTimeOf (linked), {"<PLUGIN linked/>"}, 2};

    zav::CandidatePaths search;
    // Written by hand in path order, as a search gives it.
    search.candidates = {changed, current, empty, failed, linked, unlisted};
    search.otherPaths[linked] = {link};
    const auto plan = zav::planScans (zav::vstScanFormat(), search, earlier, false);
    EXPECT_THAT (plan.toScan, ElementsAre (changed, unlisted));
    // The reused outcomes keep the order of the candidates: current, empty, failed, linked.
    ASSERT_EQ (plan.reused.size(), 4u);
    EXPECT_EQ (plan.reused[0].outcome, zav::Outcome::scanned);
    EXPECT_EQ (plan.reused[0].plugins.at (0).text, "<PLUGIN current/>");
    EXPECT_EQ (plan.reused[1].outcome, zav::Outcome::noPlugin);
    EXPECT_EQ (plan.reused[2].outcome, zav::Outcome::blacklisted);
    // The entry was known under the link, but the outcome goes by the candidate's own path.
    EXPECT_EQ (plan.reused[3].file, linked);
    EXPECT_EQ (plan.reused[3].outcome, zav::Outcome::scanned);
    // The last argument asks for blacklisted files to be tried again, which adds failed.so and
    // nothing else.
    EXPECT_THAT (zav::planScans (zav::vstScanFormat(), search, earlier, true).toScan,
                 ElementsAre (changed, failed, unlisted));

    // The changed file's scan was interrupted, the unlisted one crashed after 40 ms.
    auto outcomes = plan.reused;
    outcomes.push_back ({});
    outcomes.back().file = changed;
    // An interrupted scan has no result, so the merge must fall back on the earlier entry,
    // description and scan time alike.
    outcomes.back().outcome = zav::Outcome::interrupted;
    outcomes.push_back ({});
    outcomes.back().file = unlisted;
    outcomes.back().outcome = zav::Outcome::crashed;
    outcomes.back().elapsed = std::chrono::milliseconds (40);
    // Another format's entries stay, whether or not their identifier is a path.
    earlier[{"LV2", "urn:zav:gone"}] = {zav::KnownFile::Kind::plugins, "1", {"<PLUGIN lv2/>"}, -1};
    earlier[{"VST3", folder.path + "/gone.vst3"}] = {
        zav::KnownFile::Kind::plugins, "1", {"<PLUGIN vst3/>"}, -1};
    // A file in a folder that cannot be read is not known to be gone.
    earlier[vst (unreadable)] = {zav::KnownFile::Kind::plugins, "1", {"<PLUGIN kept/>"}, -1};
    ::mkdir ((folder.path + "/locked").c_str(), 0755);
    folder.write ("locked/kept.so");
    ::chmod ((folder.path + "/locked").c_str(), 0);
    // Root ignores the folder's mode and sees the file anyway. The entry is kept in both cases, so
    // this only explains a failure.
    const auto rootSeesAll = ::access (unreadable.c_str(), F_OK) == 0;

    // Has to run while the folder is closed, so that looking for kept.so fails for want of
    // permission and not because the file is missing.
    const auto merged = zav::mergeList (zav::vstScanFormat(), earlier, search, outcomes);
    ::chmod ((folder.path + "/locked").c_str(), 0755);
    std::vector<std::string> files;

    for (const auto& [key, known] : merged.list)
        files.push_back ((key.format.empty() ? "any " : key.format + " ") + key.file);

    // The list is sorted by path first, so formats are mixed and the LV2 URI, which starts with a
    // letter, follows the paths. gone.so has been dropped, and failed.so has moved from no format
    // to VST, under which it was judged this time.
    EXPECT_THAT (files,
                 ElementsAre ("VST " + changed, "VST " + current, "any " + elsewhere, "VST " + empty,
                              "VST " + failed, "VST3 " + folder.path + "/gone.vst3", "VST " + linked,
                              "VST " + unreadable, "VST " + unlisted, "VST " + link, "LV2 urn:zav:gone"));
    // The entries of other formats are kept too but are not counted here.
    EXPECT_EQ (merged.keptUnsearched, 2u)
        << "elsewhere.so and locked/kept.so" << (rootSeesAll ? " (as root)" : "");
    // The old description and its 9 ms outlive the interrupted scan.
    EXPECT_EQ (merged.list.at (vst (changed)).elements, std::vector<zav::SharedText>{"<PLUGIN changed/>"});
    EXPECT_EQ (merged.list.at (vst (changed)).scanMilliseconds, 9);
    EXPECT_EQ (merged.list.at (vst (current)).scanMilliseconds, 7);
    // A crash puts the file on the blacklist, with the 40 ms it took as its scan time.
    EXPECT_EQ (merged.list.at (vst (unlisted)).kind, zav::KnownFile::Kind::blacklisted);
    EXPECT_EQ (merged.list.at (vst (unlisted)).scanMilliseconds, 40);
    EXPECT_EQ (merged.list.at (vst (empty)).fileTime, zav::fileTimeOf (empty));
    // Both paths of the file are listed with the same element, so a host that knows either one
    // finds it.
    EXPECT_EQ (merged.list.at (vst (linked)).elements, std::vector<zav::SharedText>{"<PLUGIN linked/>"});
    EXPECT_EQ (merged.list.at (vst (link)).elements, std::vector<zav::SharedText>{"<PLUGIN linked/>"});
}

// Starting long scans early keeps one of them from running on alone at the end. Sizes stand in for
// files whose time is not known.
TEST (ZavScanPlan, StartsTheLongestKnownScansFirstThenTheLargestFiles)
{
    TemporaryFolder folder;
    const auto quick = folder.write ("quick.so");
    const auto slow = folder.write ("slow.so");
    const auto small = folder.write ("small.so", "x");
    const auto large = folder.write ("large.so", std::string (5000, 'x'));
    const auto middle = folder.write ("middle.so", std::string (300, 'x'));

    zav::PluginList earlier;
    // Both known entries have an old file time, so they are due for a scan, yet their scan times
    // still count for the order.
    earlier[vst (quick)] = {zav::KnownFile::Kind::plugins, "1", {"<PLUGIN quick/>"}, 3};
    earlier[vst (slow)] = {zav::KnownFile::Kind::plugins, "1", {"<PLUGIN slow/>"}, 500};

    zav::CandidatePaths search;
    // In path order, which differs from the expected one, so a plan that did not sort would fail.
    // quick.so, known to take 3 ms, still goes before the 5000 bytes of large.so, whose time is
    // unknown.
    search.candidates = {large, middle, quick, slow, small};
    EXPECT_THAT (zav::planScans (zav::vstScanFormat(), search, earlier, false).toScan,
                 ElementsAre (slow, quick, large, middle, small));
}

TEST (ZavScanPlan, RescansABundleChangedInsideButNotForAFileDatedInTheFuture)
{
    TemporaryFolder folder;
    const auto bundle = folder.path + "/b.lv2";
    ::mkdir (bundle.c_str(), 0755);
    const auto file = folder.write ("b.lv2/manifest.ttl");
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds> (std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Sets the date of the file inside to the given second and that of the bundle folder to two
    // hours ago. The folder is then older than every description here, so the file inside alone
    // decides.
    const auto dateFile = [&] (long long seconds)
    {
        for (const auto& path : {file, bundle})
        {
            const auto date = path == file ? seconds : now - 7200;
            const timeval times[2] = {{(time_t)date, 0}, {(time_t)date, 0}};
            ASSERT_EQ (::utimes (path.c_str(), times), 0);
        }
    };
    // An entry that says when it was described and nothing else about time. infoUpdateTime is in
    // hexadecimal milliseconds, hence the factor 1000.
    const auto describedAt = [] (long long seconds)
    {
        char hex[32];
        std::snprintf (hex, sizeof (hex), "%llx", seconds * 1000);
        zav::KnownFile known;
        known.elements = {std::string ("<PLUGIN name=\"b\" infoUpdateTime=\"") + hex + "\"/>"};
        return known;
    };

    // The file is a minute old: newer than a description made an hour ago, older than one made
    // now.
    dateFile (now - 60);
    EXPECT_TRUE (zav::bundleChangedSinceDescribed (bundle, describedAt (now - 3600)));
    EXPECT_FALSE (zav::bundleChangedSinceDescribed (bundle, describedAt (now)));

    // A year ahead: it was as new when the bundle was described, on every run until its date comes.
    dateFile (now + 365 * 86400);
    // Comparing the dates alone would find the file newer than any description and scan the bundle
    // on each run for a year.
    EXPECT_FALSE (zav::bundleChangedSinceDescribed (bundle, describedAt (now)));
}

// One description per URI, as a JUCE host keeps it, however many bundles describe it and however often.
TEST (ZavScanPlan, GivesEachLv2UriOneDescriptionFromTheFirstBundleThatHasIt)
{
    // A description reduced to the name, which tells the sources apart, and the URI in its file
    // attribute, which is what the entries are sorted by afterwards.
    const auto element = [] (const char* uri, const char* name)
    { return std::string ("<PLUGIN name=\"") + name + "\" file=\"" + uri + "\"/>"; };
    const auto bundle = [] (std::vector<std::string> elements)
    {
        zav::KnownFile known;
        known.fileTime = "5";
        known.elements.assign (elements.begin(), elements.end());
        return known;
    };

    // An entry for urn:x from an earlier list and two bundles that both describe it, the first of
    // them twice.
    zav::PluginList list;
    list[{zav::lv2Format, "urn:x"}] = bundle ({element ("urn:x", "old")});
    list[{zav::lv2Format, "/b/copy.lv2"}] = bundle ({element ("urn:x", "copy"), element ("urn:y", "y")});
    list[{zav::lv2Format, "/a/first.lv2"}] =
        bundle ({element ("urn:x", "first"), element ("urn:x", "again")});
    zav::PluginSearch search;
    // The order of the candidates decides which bundle comes first, so /a/first.lv2 wins over the
    // copy.
    search.byFormat[zav::lv2Format].candidates = {"/a/first.lv2", "/b/copy.lv2"};
    zav::ungroupBundles (list, search);

    // The two bundle paths are gone as keys; what is left is one entry for each URI.
    ASSERT_EQ (list.size(), 2u);
    // The bundle's first description replaces the old entry and also wins over its own second one.
    EXPECT_THAT (list.at ({zav::lv2Format, "urn:x"}).elements, ElementsAre (element ("urn:x", "first")));
    EXPECT_THAT (list.at ({zav::lv2Format, "urn:y"}).elements, ElementsAre (element ("urn:y", "y")));
    // An entry made from a bundle takes over that bundle's file time.
    EXPECT_EQ (list.at ({zav::lv2Format, "urn:y"}).fileTime, "5");
}

TEST (ZavScanBatch, KeepsEachCandidatesFormatWhenInterruptedBeforeItStarts)
{
    int cancel[2];
    ASSERT_EQ (::pipe (cancel), 0);
    // The byte is in the pipe before the batch begins, so the stop is already signalled when it
    // first looks.
    ASSERT_EQ (::write (cancel[1], "x", 1), 1);

    zav::ScanSettings settings;
    // There is no such program. If the batch tried to start it, the outcome could not be a plain
    // interruption.
    settings.scanner.path = "/nonexistent/scanner";
    settings.stop = zav::StopSource::whenSignalled (cancel[0]);
    const auto outcomes =
        zav::scanTargets (settings, {{zav::lv2Format, "/p/a.lv2"}, {zav::ladspaFormat, "/p/b.so"}}, {});
    ::close (cancel[0]);
    ::close (cancel[1]);

    // Targets that never ran still get an outcome, in the order they were given, so none goes
    // missing from the report.
    ASSERT_EQ (outcomes.size(), 2u);
    EXPECT_EQ (outcomes[0].outcome, zav::Outcome::interrupted);
    // The format must be filled in even though no scan set it; the two targets differ so that a
    // default would be noticed.
    EXPECT_EQ (outcomes[0].format, zav::lv2Format);
    EXPECT_EQ (outcomes[1].format, zav::ladspaFormat);
}

TEST (ZavScanReport, WritesJsonStringsThatToolsCanRead)
{
    EXPECT_EQ (zav::jsonString ("a\"b\\c\n\x01\xc3\x9c"), "\"a\\\"b\\\\c\\n\\u0001\xc3\x9c\"");
    // A byte that is no UTF-8 becomes a question mark, as it would otherwise make the whole report
    // unreadable to a strict JSON parser.
    EXPECT_EQ (zav::jsonString ("bad \xe9"), "\"bad ?\"");
}
