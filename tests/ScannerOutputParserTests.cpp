/*
 * Feeds hand-made scanner output to the client's readers and checks what they accept, what they
 * refuse and with which message; no process is started. One group of cases begins with a
 * begin-scan line and a document built by the scannerTexts helpers, then spoils it by replacing or
 * cutting text and hands it to readScannerOutput. The other group gives readLv2BundleLines the
 * lines that come before an LV2 scan's begin-scan line, cut off at various points, as a client
 * reading from a pipe would meet them. Tables of cases drive both groups, and SCOPED_TRACE names
 * the row that failed.
 */
#include "client/ScannerOutputParser.h"
#include "protocol/ScanProtocol.h"
#include "tests/ScannerTexts.h"
#include "util/FileSystem.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/list/ListText.h"

#include <gmock/gmock.h>

using testing::ElementsAre;
using testing::HasSubstr;

using namespace scannerTexts;

namespace
{
// What an absolute folder starts with before its first separator: nothing here, a drive letter on Windows.
#ifdef _WIN32
const std::string root = "C:";
#else
// Empty here, so root + "/l/b.lv2" is already the absolute "/l/b.lv2"; with a drive letter it
// becomes "C:/l/b.lv2". The bundle line cases need an absolute folder on either platform, because
// a relative one is refused.
const std::string root;
#endif
} // namespace

TEST (ZavScanScannerOutput, ReadsFinishedScansWithTheirElementsAsWritten)
{
    // A scan that found no plug-in is a success with an empty list, so callers must look at
    // result, not at the list, to learn whether the scan worked. The line feed added here follows
    // the document's own last line end.
    const auto none = zav::readScannerOutput (begin + documentOf ({}) + "\n", "/p/Foo.so", "VST");
    EXPECT_TRUE (none.result) << none.result.getErrorMessage();
    EXPECT_TRUE (none.plugins.empty());

    // Two different elements show that order is kept and that text holds the bytes of its own
    // element, with line wraps and references untouched.
    const auto two =
        zav::readScannerOutput (begin + documentOf ({fooElement, barElement}) + "\n", "/p/Foo.so", "VST");
    ASSERT_TRUE (two.result) << two.result.getErrorMessage();
    // ASSERT rather than EXPECT, because the lines below index the list and would read past its
    // end if the count were wrong.
    ASSERT_EQ (two.plugins.size(), 2u);
    EXPECT_EQ (two.plugins[0].text, fooElement);
    EXPECT_EQ (two.plugins[1].text, barElement);
    EXPECT_EQ (two.plugins[0].file, "/p/Foo.so");
    EXPECT_EQ (two.plugins[1].fileTime, "15f0a1b2c3d");

    // uniqueId may be absent, as in the elements above, or present with a value other than uid.
    // The table of the next test holds the opposite case: 466f6f21 given for both is refused.
    const auto withSecondId = fooElementWithUniqueId ("9a9fcf52");
    const auto second =
        zav::readScannerOutput (begin + documentOf ({withSecondId}) + "\n", "/p/Foo.so", "VST");
    ASSERT_TRUE (second.result) << second.result.getErrorMessage();
    EXPECT_EQ (second.plugins[0].text, withSecondId);
}

TEST (ZavScanScannerOutput, CallsEveryDepartureFromTheFormatUnreadable)
{
    // The well-formed baseline. A row that changes one spot of it can be refused for that spot
    // alone, which ties the expected message to the departure.
    const auto good = begin + documentOf ({fooElement}) + "\n";
    // Some rows sit just past a limit: 2147483648 is one more than a signed 32-bit number holds,
    // and &#109; is the letter m, which has to be written as itself. The wrap rows break the same
    // rule from both sides, once by leaving out a needed line break and once by adding one too
    // early.
    const struct
    {
        const char* what;
        std::string output;
        // Part of the expected message. A row refused for some other reason therefore fails as
        // well, which keeps a case from passing by accident.
        const char* problem;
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
        // The path is the same for all rows, so the rows about another file change the output and
        // leave the request alone.
        const auto reading = zav::readScannerOutput (c.output, "/p/Foo.so", c.format);
        EXPECT_FALSE (reading.result);
        EXPECT_THAT (reading.result.getErrorMessage(), HasSubstr (c.problem));
    }
}

TEST (ZavScanScannerOutput, ExpectsTheBeginScanLineQuotedAsTheLibraryQuotes)
{
    // A path without quotes gains one on both sides, and the blank inside it stays as it is. The
    // architecture label is a string literal that the compiler joins to the text before it.
    EXPECT_EQ (
        zav::beginScanLine ("VST", "/a b.so"),
        "Begin scan: format: VST; fileOrIdentifier: \"/a b.so\"; architecture: " ZAV_ARCHITECTURE_LABEL);
    // The argument already starts with a double quote, so a closing quote is added and no second
    // opening one. The line then looks the same as for the plain path /a.so.
    EXPECT_EQ (zav::beginScanLine ("VST", "\"/a.so"),
               "Begin scan: format: VST; fileOrIdentifier: \"/a.so\"; architecture: " ZAV_ARCHITECTURE_LABEL);
    // An empty identifier still gets both quotes, so the line keeps its shape.
    EXPECT_EQ (zav::beginScanLine ("VST", ""),
               "Begin scan: format: VST; fileOrIdentifier: \"\"; architecture: " ZAV_ARCHITECTURE_LABEL);
}

TEST (ZavScanScannerOutput, ReadsTheLv2BundleLinesAsTheyArrive)
{
    using Kind = zav::Lv2BundleLines::Kind;
    // The longest valid run of bundle lines used here. With an empty root it is 59 bytes: 21 for
    // the bundle line and 19 for each of the two plug-in lines.
    const std::string lines = "LV2 bundle: " + root + "/l/b.lv2\nLV2 plug-in: urn:a\nLV2 plug-in: urn:b\n";
    // The start of the begin-scan line is enough to end the bundle lines; the reader does not wait
    // for the rest of that line.
    const std::string lv2Begin = "Begin scan: format: LV2; ";
    // Incomplete means that more bytes could still make the text valid, so a caller reads on. That
    // is why a lone "B" after the lines is incomplete, as it may grow into the begin-scan line,
    // while a finished line without its colon is malformed at once.
    const struct
    {
        std::string output;
        Kind kind;
    } cases[] = {
        {"", Kind::incomplete},
        {"LV2 bu", Kind::incomplete},
        {"LV2 bundle: " + root + "/l/b.lv2", Kind::incomplete},
        {lines, Kind::incomplete},
        {lines + "LV2 plug", Kind::incomplete},
        {lines + "LV2 plug-in: urn:c", Kind::incomplete},
        {lines + "B", Kind::incomplete},
        {lines + lv2Begin, Kind::complete},
        {lv2Begin, Kind::none},
        {"LV2 bundle: " + root + "/l/b.lv2\n" + lv2Begin, Kind::malformed}, // no plug-in
        {"LV2 bundle: l/b.lv2\nLV2 plug-in: urn:a\n" + lv2Begin, Kind::malformed},
        {"LV2 bundle: " + root + "/l/b.lv2\nLV2 plug-in: no uri\n" + lv2Begin, Kind::malformed},
        {"LV2 bundle: " + root + "/l/b.lv2\nLV2 plug-in: urn:a\nLV2 plug-in urn:b\n", Kind::malformed},
        {lines + "</VALIDPLUGINDESCRIPTIONS>", Kind::malformed}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        EXPECT_EQ (zav::readLv2BundleLines (c.output).kind, c.kind);
    }

    // The value of end is the offset just behind the last bundle line, 59 with an empty root,
    // which is where the begin-scan line starts and normal reading can take over.
    const auto complete = zav::readLv2BundleLines (lines + lv2Begin);
    EXPECT_EQ (complete.folder, root + "/l/b.lv2");
    EXPECT_THAT (complete.uris, ElementsAre ("urn:a", "urn:b"));
    EXPECT_EQ (complete.end, lines.size());
}

// What a searching scanner tells of the other bundles it found follows the plug-in lines: each holding
// bundle by its absolute folder and at least one URI, all within the protocol's bound.
TEST (ZavScanScannerOutput, ReadsTheOtherHoldingBundlesAfterTheLv2PluginLines)
{
    using Kind = zav::Lv2BundleLines::Kind;
    const std::string lines = "LV2 bundle: " + root + "/l/b.lv2\nLV2 plug-in: urn:a\n";
    // Two holding bundles, the first with two URIs and the second with one, so that a URI filed
    // under the wrong bundle shows up in the checks at the end.
    const std::string holdings = "LV2 holding bundle: " + root +
                                 "/l/c.lv2\nLV2 held plug-in: urn:c1\n"
                                 "LV2 held plug-in: urn:c2\nLV2 holding bundle: " +
                                 root +
                                 "/m/d.lv2\n"
                                 "LV2 held plug-in: urn:d\n";
    const std::string lv2Begin = "Begin scan: format: LV2; ";
    // One held line of 223 bytes: 22 for the prefix with "urn:", 200 letters and the line feed.
    // Its length keeps the loop below short.
    const std::string held = "LV2 held plug-in: urn:" + std::string (200, 'x') + "\n";
    std::string overLimit = lines + "LV2 holding bundle: " + root + "/l/c.lv2\n";

    // Counted from behind the bundle's own lines, so the holding part by itself passes the limit.
    // Each added line is well formed, which leaves the size as the reason for refusal.
    while (overLimit.size() <= lines.size() + ZAV_LV2_HOLDING_LINES_LIMIT)
        overLimit += held;

    const struct
    {
        std::string output;
        Kind kind;
    } cases[] = {
        {lines + holdings, Kind::incomplete},
        {lines + "LV2 holding bundle: " + root + "/l/c.lv2", Kind::incomplete},
        {lines + "LV2 holding bundle: " + root + "/l/c.lv2\nLV2 he", Kind::incomplete},
        {lines + holdings + lv2Begin, Kind::complete},
        {lines + "LV2 holding bundle: " + root + "/l/c.lv2\n" + lv2Begin, Kind::malformed}, // holds nothing
        {lines + "LV2 holding bundle: l/c.lv2\nLV2 held plug-in: urn:c1\n" + lv2Begin, Kind::malformed},
        {lines + "LV2 holding bundle: " + root + "/l/c.lv2\nLV2 held plug-in: c1\n" + lv2Begin,
         Kind::malformed},
        {lines + "LV2 held plug-in: urn:c1\n" + lv2Begin, Kind::malformed}, // of no bundle
        {lines + holdings + "LV2 plug-in: urn:b\n" + lv2Begin, Kind::malformed},
        {"LV2 bundle: " + root + "/l/b.lv2\n" + holdings + lv2Begin,
         Kind::malformed}, // the bundle's own plug-in first
        {overLimit, Kind::malformed},
        {overLimit + lv2Begin, Kind::malformed},
    };

    for (const auto& c : cases)
    {
        // The rows over the limit are long, so the trace shows their first 300 bytes.
        SCOPED_TRACE (c.output.substr (0, 300));
        EXPECT_EQ (zav::readLv2BundleLines (c.output).kind, c.kind);
    }

    const auto complete = zav::readLv2BundleLines (lines + holdings + lv2Begin);
    EXPECT_THAT (complete.uris, ElementsAre ("urn:a"));
    ASSERT_EQ (complete.holdings.size(), 2u);
    EXPECT_EQ (complete.holdings[0].folder, root + "/l/c.lv2");
    EXPECT_THAT (complete.holdings[0].uris, ElementsAre ("urn:c1", "urn:c2"));
    EXPECT_EQ (complete.holdings[1].folder, root + "/m/d.lv2");
    EXPECT_THAT (complete.holdings[1].uris, ElementsAre ("urn:d"));
    // Here end covers the holding lines too and again points at the begin-scan line.
    EXPECT_EQ (complete.end, lines.size() + holdings.size());
}
