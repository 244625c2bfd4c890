// zav-scan's candidates of each format: an LV2 bundle's manifest, the search path, and the search that
// sorts a folder's plug-ins into their formats.
#include "client/ProcessRunner.h"
#include "client/ScannerOutputParser.h"
#include "lv2/Lv2Bundles.h"
#include "lv2/Lv2SearchPath.h"
#include "tests/ProcessChecks.h"
#include "tests/TemporaryFolder.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/PluginSearch.h"
#include "zav-scan/formats/CandidatePieces.h"
#include "zav-scan/list/ListReader.h"

#include <gmock/gmock.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

namespace
{
// The path has no closing slash, so each use below adds its own "/". Tests that change a fixture
// or need it elsewhere copy it into a TemporaryFolder first, and the others read it in place.
const std::string fixtureDir = ZAV_FIXTURE_DIR;

// The plug-in URIs the search gave an LV2 bundle, which are its pieces.
std::vector<std::string> lv2UrisOf (const zav::PluginSearch& search, const std::string& bundle)
{
    // The LV2 format is asked for its pieces rather than byFormat, so the tests see which URIs are
    // left to this bundle after the whole search, not what its manifest declares.
    return zav::lv2ScanFormat().getPieces()->piecesOf (bundle, search);
}
} // namespace

TEST (Lv2Bundles, ReadsThePlugInUrisOfAManifestAsLilvResolvesThem)
{
    TemporaryFolder folder;
    const auto bundle = folder / "many.lv2";
    // The subjects are spelt in different ways on purpose: ex:b through a prefix, <relative>
    // against the bundle's own folder, and one URI both in full and as ex:a. The Specification has
    // a type the reading must pass over.
    folder.write ("many.lv2/manifest.ttl", "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                           "@prefix ex: <http://example.org/> .\n"
                                           "ex:b a lv2:Plugin ; lv2:binary <b.so> .\n"
                                           "<relative> a lv2:Plugin .\n"
                                           "<http://example.org/a> a lv2:Plugin, lv2:InstrumentPlugin .\n"
                                           "ex:a a lv2:Plugin .\n"
                                           "ex:notAPlugin a lv2:Specification .\n");
    const auto many = zav::readLv2Manifest (bundle);
    EXPECT_TRUE (many.readable);
    EXPECT_FALSE (many.dynamic);
    EXPECT_THAT (many.pluginUris, ElementsAre ("file://" + bundle + "/relative", "http://example.org/a",
                                               "http://example.org/b"));

    const auto fixture = zav::readLv2Manifest (fixtureDir + "/lv2/zav-fixtures.lv2");
    EXPECT_THAT (fixture.pluginUris, ElementsAre ("urn:zav:fixtures:utf8-instrument"));

    // The full URIs stand in place of prefixes here, so a dynamic manifest must be known by the
    // type it resolves to and not by a prefixed spelling.
    folder.write ("dynamic.lv2/manifest.ttl",
                  "<urn:d> a <http://lv2plug.in/ns/ext/dynmanifest#DynManifest> ; "
                  "<http://lv2plug.in/ns/lv2core#binary> <d.so> .\n");
    EXPECT_TRUE (zav::readLv2Manifest (folder / "dynamic.lv2").dynamic);

    // The first statement is whole and names a plug-in, but the cut-off second one makes the
    // entire manifest unreadable: a partial reading is not passed off as a full one.
    folder.write ("broken.lv2/manifest.ttl", "<urn:x> a <http://lv2plug.in/ns/lv2core#Plugin> .\n<urn:y a");
    EXPECT_FALSE (zav::readLv2Manifest (folder / "broken.lv2").readable);

    // A FIFO is neither read nor waited on.
    fs::create_directories (folder / "fifo.lv2");
    // This must be an ASSERT: without the FIFO the bundle would merely lack a manifest, and the
    // expectations below would hold without testing anything. Opening a FIFO for reading normally
    // blocks until a writer comes, so a regression may show as a hanging test rather than a failed
    // one.
    ASSERT_EQ (::mkfifo ((folder / "fifo.lv2/manifest.ttl").c_str(), 0600), 0);
    EXPECT_FALSE (zav::isLv2Bundle (folder / "fifo.lv2"));
    EXPECT_FALSE (zav::readLv2Manifest (folder / "fifo.lv2").readable);
    EXPECT_FALSE (zav::readLv2Manifest (folder / "missing.lv2").readable);
}

// serd writes a URI with an empty authority and an empty query ("http://?") one byte past the buffer it
// allocates for it, wherever it resolves one: the base, a prefix, a node of a statement the reading looks
// at. Such a manifest is not read; the same URIs with something in those parts are, and so are the nodes
// of a statement whose predicate the reading does not want, which it never resolves.
TEST (Lv2Bundles, DoesNotResolveAUriThatSerdWouldWritePastItsBuffer)
{
    // This good statement is appended to each case, so a refused manifest is refused in spite of a
    // plug-in that could be read. Its URI is absolute, so the @base lines of the cases do not
    // change it.
    const std::string plugin = "<urn:p> a <http://lv2plug.in/ns/lv2core#Plugin> .\n";
    const struct
    {
        const char* manifest;
        bool readable;
    } cases[] = {
        {"@base <http://?> .\n", false},
        {"@base <http22-rns+> .\n@base <ht> .\n@base <http://?> .\n", false},
        {"@base <http://h/> .\n<http://?> a <http://lv2plug.in/ns/lv2core#Plugin> .\n", false},
        {"@prefix x: <http://?> .\n", false},
        {"<urn:q> a <http://?> .\n", false},
        {"<http://?> <http://?> <urn:q> .\n", false},
        {"<urn:q> <urn:r> <http://?> .\n<http://?> <urn:r> <urn:q> .\n", true},
        {"@base <http://h/?q> .\n@prefix x: <http://h?q> .\n<urn:q> <urn:r> <http://h/?> .\n", true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.manifest);
        // A new folder for each case keeps one case's manifest from being read in the next.
        TemporaryFolder folder;
        folder.write ("b.lv2/manifest.ttl", c.manifest + plugin);
        const auto manifest = zav::readLv2Manifest (folder / "b.lv2");
        EXPECT_EQ (manifest.readable, c.readable);

        // The URIs are compared only for a readable manifest; the test promises nothing about what
        // the list holds after a refusal.
        if (c.readable)
        {
            EXPECT_THAT (manifest.pluginUris, ElementsAre ("urn:p"));
        }
    }
}

TEST (Lv2Bundles, HandsTheScannerTheSpecificationBundlesOfTheSearchPath)
{
    TemporaryFolder folder;
    const auto specification = "<urn:s> a <http://lv2plug.in/ns/lv2core#Specification> .\n";
    folder.write ("spec.lv2/manifest.ttl", specification);
    folder.write ("plug.lv2/manifest.ttl", "<urn:p> a <http://lv2plug.in/ns/lv2core#Plugin> .\n");
    folder.write ("dynamic.lv2/manifest.ttl",
                  "<urn:d> a <http://lv2plug.in/ns/ext/dynmanifest#DynManifest> .\n");
    folder.write ("broken.lv2/manifest.ttl", "<urn:b a");
    folder.write ("no-bundle/readme", "");
    // The second folder of the path does not exist, which must neither fail the call nor add an
    // entry.
    const auto path = folder.path + ":" + (folder / "missing");
    // The pointer returned is into path, captured by reference, so path has to outlive each call
    // and stay unchanged. Every other variable reads as unset.
    const auto environment = [&path] (const char* name)
    { return std::string (name) == "LV2_PATH" ? path.c_str() : nullptr; };

    // Only spec.lv2 is handed on. The plug-in, dynamic and broken bundles and the folder without a
    // manifest each sit beside it to show that they add nothing.
    EXPECT_THAT (zav::lv2ScanFormat().getScannerEnvironment (environment),
                 ElementsAre ("ZAV_LV2_SPECIFICATIONS=" + (folder / "spec.lv2")));

    // A list the scanner could not split: it then finds the specifications itself.
    folder.write ("odd:name.lv2/manifest.ttl", specification);
    // One name with a colon drops the whole variable, the entry for spec.lv2 included: in a
    // colon-separated list "odd:name.lv2" would read as two paths, and a list with just that
    // bundle left out would be incomplete.
    EXPECT_THAT (zav::lv2ScanFormat().getScannerEnvironment (environment), IsEmpty());
}

// Turtle nests blank nodes and collections without end; serd reads them by recursion.
TEST (Lv2Bundles, LeavesAManifestNestedDeeperThanItsStackToTheScanner)
{
    TemporaryFolder folder;
    // The brackets surround a single 1: two levels of "( " and " )" give "( ( 1 ) )". The
    // plug-in's type comes first in the statement, so its URI stands in the text before the
    // nesting begins.
    const auto nested = [] (const char* open, const char* close, int levels)
    {
        std::string text = "<urn:deep> a <http://lv2plug.in/ns/lv2core#Plugin> ; <urn:p> ";

        for (int i = 0; i < levels; ++i)
            text += open;

        text += "1";

        for (int i = 0; i < levels; ++i)
            text += close;

        return text + " .\n";
    };

    // Both kinds of nesting are tried, since a limit that counts only one of them would leave the
    // other to overflow the stack. The map's keys name the bundles and the traces.
    for (const auto& [name, text] :
         std::map<std::string, std::string>{{"blank-nodes", nested ("[ <urn:p> ", " ]", 60000)},
                                            {"collections", nested ("( ", " )", 100000)}})
    {
        SCOPED_TRACE (name);
        folder.write (name + ".lv2/manifest.ttl", text);
        const auto deep = zav::readLv2Manifest (folder / (name + ".lv2"));
        EXPECT_FALSE (deep.readable);

        // Unreadable must not mean lost: the search still lists the bundle as a candidate, so that
        // the scanner gets to judge it.
        const auto found = zav::findPlugins ({&zav::lv2ScanFormat()}, {folder / (name + ".lv2")}, true);
        EXPECT_THAT (found.byFormat.at ("LV2").candidates, ElementsAre (folder / (name + ".lv2")));
    }

    // Fifty levels of each kind must still be read, so the limit cannot be met by refusing nesting
    // altogether. Both statements declare urn:deep, which is listed once.
    folder.write ("nested.lv2/manifest.ttl", nested ("[ <urn:p> ", " ]", 50) + nested ("( ", " )", 50));
    const auto honest = zav::readLv2Manifest (folder / "nested.lv2");
    EXPECT_TRUE (honest.readable);
    EXPECT_THAT (honest.pluginUris, ElementsAre ("urn:deep"));
}

// One reading of an LV2_PATH folder for zav-scan and the scanner: lilv's for $NAME and ~/, and a shell's for
// ~name/ at the start, which lilv would read as a relative folder.
TEST (Lv2SearchPath, ExpandsAFolderAsLilvAndAUsersHomeAsAShellDoes)
{
    // getpwuid returns storage that a later passwd lookup may overwrite, and expanding ~name needs
    // such a lookup. The name and home are therefore copied into strings before anything is
    // expanded.
    const auto* me = ::getpwuid (::getuid());
    ASSERT_NE (me, nullptr);
    const std::string name = me->pw_name, home = me->pw_dir;
    // HOME is a made-up folder here, so "~" and "~name" have different answers: the first comes
    // from this variable, the second from the passwd entry.
    const std::map<std::string, std::string> variables = {{"HOME", "/home/me"}, {"LV2_DIR", "/opt/lv2"}};
    const auto environment = [&variables] (const char* variable) -> const char*
    {
        const auto found = variables.find (variable);
        return found != variables.end() ? found->second.c_str() : nullptr;
    };

    // A "~" before a slash is replaced even in the middle, so "/a/b~/c" becomes "/a/b" +
    // "/home/me" + "/c". A "~name" counts only at the start. Replacement is plain text:
    // "/$LV2_DIR" after the home gives a double slash, which is kept. An unset variable or unknown
    // user leaves the text as it was.
    const std::pair<std::string, std::string> cases[] = {{"~", "/home/me"},
                                                         {"~/.lv2", "/home/me/.lv2"},
                                                         {"$LV2_DIR/x", "/opt/lv2/x"},
                                                         {"$UNSET_ZAV/x", "$UNSET_ZAV/x"},
                                                         {"$lower/x", "$lower/x"},
                                                         {"/a/b~/c", "/a/b/home/me/c"},
                                                         {"~" + name, home},
                                                         {"~" + name + "/lv2", home + "/lv2"},
                                                         {"~" + name + "/$LV2_DIR", home + "//opt/lv2"},
                                                         {"~zav-no-such-user/lv2", "~zav-no-such-user/lv2"},
                                                         {"/a/~" + name + "/lv2", "/a/~" + name + "/lv2"},
                                                         {"relative/lv2", "relative/lv2"}};

    for (const auto& [folder, expanded] : cases)
    {
        SCOPED_TRACE (folder);
        EXPECT_EQ (zav::expandLv2PathFolder (folder, environment), expanded);
    }

    // Splitting at the colons gives "~/a", "", "~name/b" and "", and the two empty entries are
    // dropped rather than read as the current folder. The temporary string lives until the end of
    // the full expression, so its c_str() is valid throughout the call.
    EXPECT_THAT (zav::expandLv2Path (("~/a::~" + name + "/b:").c_str(), environment),
                 ElementsAre ("/home/me/a", home + "/b"));
    // A null pointer, which is what getenv gives for an unset variable, is an empty path and not
    // an error.
    EXPECT_THAT (zav::expandLv2Path (nullptr, environment), IsEmpty());
}

// zav-scan's formats and the protocol's are one list: each format in its place, under its name.
TEST (ScanFormat, ListsEveryFormatOfTheProtocolUnderItsName)
{
    // The names are written out here, so adding, renaming or reordering a format needs a change to
    // this line as well as to the list.
    EXPECT_THAT (zav::allFormatNames(), ElementsAre ("VST", "VST3", "LV2", "LADSPA"));
    // The loop below uses one index for both lists, so unequal sizes have to stop the test before
    // it reads past the shorter one.
    ASSERT_EQ (zav::allScanFormats().size(), std::size (zav::allFormats));

    for (std::size_t i = 0; i < std::size (zav::allFormats); ++i)
    {
        SCOPED_TRACE (zav::allFormats[i]);
        EXPECT_STREQ (zav::allScanFormats()[i]->getName(), zav::allFormats[i]);
        // These are pointers: looking up a name must give the very object in the list, not an
        // equal one.
        EXPECT_EQ (zav::findScanFormat (zav::allFormats[i]), zav::allScanFormats()[i]);
    }
}

// Each table of the README whose first column is "format" has one row per format of the list, in its order.
TEST (ScanFormat, HasARowInEachOfTheReadmesTablesOfFormats)
{
    std::ifstream readme (ZAV_README_PATH);
    ASSERT_TRUE (readme.good());
    std::vector<std::vector<std::string>> tables;
    bool inTableOfFormats = false;

    for (std::string line; std::getline (readme, line);)
    {
        // Tables may be indented, as inside a list. A line of nothing but spaces becomes empty
        // here, and so ends a table below.
        line.erase (0, std::min (line.find_first_not_of (' '), line.size()));
        // The first line that does not begin with a bar ends the table, so rows of later tables
        // with another first column are not collected.
        inTableOfFormats = inTableOfFormats && line.rfind ("|", 0) == 0;

        if (line.rfind ("| format |", 0) == 0)
        {
            tables.emplace_back();
            inTableOfFormats = true;
        }
        else if (inTableOfFormats && line.rfind ("| ", 0) == 0)
        {
            // For "| `LV2` | x |" the " |" is found at 7, so five characters from 2 give "`LV2`",
            // and the backticks go next. The test for "| " with its space is what skips a
            // separator row written "|---|"; one written "| --- |" would be taken as a format.
            auto name = line.substr (2, line.find (" |", 2) - 2);
            name.erase (std::remove (name.begin(), name.end(), '`'), name.end());
            tables.back().push_back (name);
        }
    }

    // The count is fixed, so a table whose header is reworded fails here instead of silently
    // dropping out of the check.
    ASSERT_EQ (tables.size(), 2u);

    for (const auto& table : tables)
        EXPECT_THAT (table, testing::ElementsAreArray (zav::allFormats));
}

namespace
{
// The names as a sentence of the manual lists them: "A, B, C and D".
std::string inASentence (const std::vector<std::string>& names, const std::string& lastJoin)
{
    std::string text;

    // With " or " as the last join, A, B and C give "A, B or C". The first name is tested before
    // the last, so a single name stands alone without a join, and an empty list gives empty text.
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? lastJoin : ", ") + names[i];

    return text;
}

// A .BR line of roff as it reads: its words, quoted or not, run together.
std::string renderedAlternation (const std::string& line)
{
    std::string text;
    bool quoted = false;

    // The macro's name is cut off up to the first space. Spaces outside quotes only separate words
    // and are dropped, while those inside are text: .BR A ", " B reads as "A, B". The quotes
    // themselves are not copied.
    for (const auto c : line.substr (line.find (' ') + 1))
        if (c == '"')
            quoted = ! quoted;
        else if (c != ' ' || quoted)
            text += c;

    return text;
}
} // namespace

// The manual is written by hand: it names the formats of the list, in its order, wherever it lists or counts
// them, and gives each format after VST2 a line of usual folders.
TEST (ScanFormat, TheManualNamesAndCountsEveryFormatOfTheList)
{
    std::ifstream file (ZAV_MANUAL_PATH);
    ASSERT_TRUE (file.good());
    // The extra brackets around the first iterator are needed: without them the line would declare
    // a function and not a string.
    const std::string manual ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    const std::vector<std::string> names (std::begin (zav::allFormats), std::end (zav::allFormats));
    // This array runs parallel to names: the same index must mean the same format, because the
    // choices below pair them by position.
    const std::vector<std::string> readable (std::begin (zav::allReadableFormatNames),
                                             std::end (zav::allReadableFormatNames));

    EXPECT_THAT (manual, testing::HasSubstr ("scan a collection of " + inASentence (readable, " and ")));
    EXPECT_THAT (manual, testing::HasSubstr ("finds the " + inASentence (readable, " and ") + " plug-ins"));
    EXPECT_THAT (manual, testing::HasSubstr ("\n" + inASentence (names, " or ") + ").\n"));

    std::vector<std::string> choices;

    // A format whose two names differ is listed with the readable one in brackets, as "X (Y)"; one
    // whose names agree is listed once.
    for (std::size_t i = 0; i < names.size(); ++i)
        choices.push_back (names[i] + (names[i] != readable[i] ? " (" + readable[i] + ")" : ""));

    const auto formatOption = manual.find (".BI \\-\\-format");
    // The search for the choices starts from this position. Without the option it would find
    // nothing, and the + 1 below would turn that result into 0, the start of the manual.
    ASSERT_NE (formatOption, std::string::npos);
    // The choices are expected in the first .BR line after the option, so another .BR line put
    // between them would be compared instead. The + 1 steps over the newline.
    const auto choicesLine = manual.find ("\n.BR ", formatOption) + 1;
    EXPECT_EQ (
        renderedAlternation (manual.substr (choicesLine, manual.find ('\n', choicesLine) - choicesLine)),
        inASentence (choices, " or ") + ".");

    // The words start at two, so a count of n is at n - 2: four formats read counts[2], "four".
    const char* const counts[] = {"two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    // The subtraction is unsigned, so fewer than two names wrap to a huge number and stop the test
    // here, as more than ten do. Growing past ten needs new words both in the array and in the
    // regex.
    ASSERT_LT (names.size() - 2, std::size (counts));
    static const std::regex all ("all (two|three|four|five|six|seven|eight|nine|ten) (formats|are)");
    std::size_t counted = 0;

    // Each match's first group is the number word alone, and the whole match is printed on failure
    // to show which sentence of the manual is out of date.
    for (std::sregex_iterator found (manual.begin(), manual.end(), all), end; found != end;
         ++found, ++counted)
        EXPECT_EQ ((*found)[1].str(), counts[names.size() - 2]) << (*found)[0].str();

    // Without this the loop would pass on a manual in which the regex matches nothing, for
    // instance after the sentences were reworded.
    EXPECT_GT (counted, 0u);

    // The pattern asks for a line such as "VST3:", then spaces, then \(ti/, which is roff's tilde
    // and a slash: each format's folders must begin with one in the user's home. The count starts
    // at 1 because the first format is not listed in this form.
    for (std::size_t i = 1; i < names.size(); ++i)
        EXPECT_TRUE (std::regex_search (manual, std::regex ("\n" + names[i] + ": +\\\\\\(ti/"))) << names[i];
}

TEST (PluginSearch, SortsAFoldersPlugInsIntoTheFormatsTheyExport)
{
    TemporaryFolder folder;
    // The parent folder has to exist before the copy. The recursive option is for the bundles,
    // which are folders, and the path returned is what the expectations compare with.
    const auto copy = [&folder] (const std::string& fixture, const std::string& name)
    {
        fs::create_directories (fs::path (folder / name).parent_path());
        fs::copy (fixtureDir + "/" + fixture, folder / name, fs::copy_options::recursive);
        return folder / name;
    };
    const auto vst = copy ("plain_effect.so", "vst/plain_effect.so");
    const auto ladspa = copy ("ladspa_three_makers.so", "ladspa/ladspa_three_makers.so");
    const auto vst3 = copy ("minimal_vst3.vst3", "vst3/minimal_vst3.vst3");
    const auto lv2 = copy ("lv2/zav-fixtures.lv2", "lv2/zav-fixtures.lv2");
    const auto noEntry = copy ("no_entry.so", "vst/no_entry.so");
    const auto notElf = folder.write ("vst/script.so", "#!/bin/sh\n");
    folder.write ("lv2/specification.lv2/manifest.ttl",
                  "<http://example.org/spec> a <http://lv2plug.in/ns/lv2core#Specification> .\n");
    folder.write ("Upper.VST3/Contents/readme.txt", "a bundle however its name is spelt");
    folder.write ("vst3/plain.vst3", "a VST3 plug-in on Linux is a folder, never a plain file");

    const auto all = zav::findPlugins (zav::allScanFormats(), {folder.path}, true);
    EXPECT_TRUE (all.result) << all.result.getErrorMessage();
    // Of the three files in vst, no_entry.so is missing because nothing in it makes it a plug-in,
    // while script.so stays although it is no ELF file: a file that cannot be looked into is left
    // for the scan to judge.
    EXPECT_THAT (all.byFormat.at ("VST").candidates, ElementsAre (vst, notElf));
    EXPECT_THAT (all.byFormat.at ("LADSPA").candidates, ElementsAre (ladspa));
    // "Upper.VST3" comes first because the candidates are in byte order, where a capital U is
    // before a small v. It is kept on its name alone, and the plain file plain.vst3 is not.
    EXPECT_THAT (all.byFormat.at ("VST3").candidates, ElementsAre (folder / "Upper.VST3", vst3));
    EXPECT_THAT (all.byFormat.at ("LV2").candidates, ElementsAre (lv2));
    EXPECT_THAT (lv2UrisOf (all, lv2), ElementsAre ("urn:zav:fixtures:utf8-instrument"));

    // Only the formats asked for; a file named as a path is VST's to judge even without an entry point.
    const auto some = zav::findPlugins ({&zav::lv2ScanFormat(), &zav::vstScanFormat()},
                                        {folder / "lv2", noEntry, ladspa}, true);
    // A format that was not asked for has no entry at all, so calling at() for it would throw.
    EXPECT_EQ (some.byFormat.count ("VST3"), 0u);
    EXPECT_THAT (some.byFormat.at ("LV2").candidates, ElementsAre (lv2));
    // The LADSPA library is named as directly as noEntry but is not given to VST: its own format
    // was left out of the search, and what it exports still counts.
    EXPECT_THAT (some.byFormat.at ("VST").candidates, ElementsAre (noEntry));

    const auto wrong = zav::findPlugins (zav::allScanFormats(), {folder.write ("notes.txt", "x")}, true);
    EXPECT_THAT (wrong.result.getErrorMessage(), testing::HasSubstr ("not a plug-in file"));
}

// A host's search of the same folders finds a bundle under each path it is reached by, as it finds a file:
// both are candidates under the first path, with the others beside them. An LV2 bundle's plug-ins are listed
// by URI, so no path of its bundle is kept; a bundle inside a bundle is a part of it.
TEST (PluginSearch, KeepsEveryPathOfABundleReachedThroughLinksAsOfAFile)
{
    TemporaryFolder folder;
    fs::create_directories (folder / "real");
    fs::copy (fixtureDir + "/plain_effect.so", folder / "real/plain_effect.so");
    fs::copy (fixtureDir + "/minimal_vst3.vst3", folder / "real/minimal_vst3.vst3",
              fs::copy_options::recursive);
    fs::copy (fixtureDir + "/lv2/zav-fixtures.lv2", folder / "real/zav-fixtures.lv2",
              fs::copy_options::recursive);
    // The inner bundle would be a second VST3 candidate if the search went down into bundles; the
    // single candidate expected below shows that it does not.
    fs::create_directories (folder / "real/minimal_vst3.vst3/Contents/inner.vst3");
    // The target is relative, so it resolves against the folder that holds the link, not against
    // the test's working directory.
    fs::create_directory_symlink ("real", folder / "link");

    const auto search = zav::findPlugins (zav::allScanFormats(), {folder.path}, true);
    EXPECT_TRUE (search.result) << search.result.getErrorMessage();

    for (const auto& [format, name] :
         std::map<std::string, std::string>{{"VST", "plain_effect.so"}, {"VST3", "minimal_vst3.vst3"}})
    {
        SCOPED_TRACE (format);
        const auto& found = search.byFormat.at (format);
        // "link" sorts before "real", so the path through the link is the candidate and the real
        // path is the other one. Being the real file gives a path no preference.
        EXPECT_THAT (found.candidates, ElementsAre (folder / ("link/" + name)));
        EXPECT_THAT (found.otherPaths, ElementsAre (testing::Pair (folder / ("link/" + name),
                                                                   ElementsAre (folder / ("real/" + name)))));
    }

    EXPECT_THAT (search.byFormat.at ("LV2").candidates, ElementsAre (folder / "link/zav-fixtures.lv2"));
    EXPECT_THAT (search.byFormat.at ("LV2").otherPaths, IsEmpty());
}

// lilv keeps the first of two plug-ins of one URI of one version in the order of its search path, whatever
// the paths' order; so does the search, and a bundle that holds only such copies holds no plug-in.
TEST (PluginSearch, GivesAPlugInUriDeclaredInTwoBundlesToTheFirst)
{
    TemporaryFolder folder;
    // The folders are numbered against the order in which they are searched, 3, 2, 1, so a search
    // that settled duplicates by sorted path would give the shared URI to 1/c.lv2 and fail.
    for (const auto* name : {"3/a.lv2", "2/b.lv2", "1/c.lv2"})
    {
        fs::create_directories (folder / name);
        fs::copy (fixtureDir + "/lv2/zav-fixtures.lv2", folder / name, fs::copy_options::recursive);
    }

    const auto manifest = folder / "1/c.lv2/manifest.ttl";
    // The stream is a temporary, so the added statement is flushed and the file closed at the end
    // of this statement, before the search reads the manifest.
    std::ofstream (manifest, std::ios::app)
        << "<urn:zav:fixtures:only-in-c> a <http://lv2plug.in/ns/lv2core#Plugin> .\n";

    const auto search =
        zav::findPlugins ({&zav::lv2ScanFormat()}, {folder / "3", folder / "2", folder / "1"}, true);
    // 2/b.lv2 is gone because 3/a.lv2 had already taken its only URI. 1/c.lv2 lost that URI too
    // but stays for the one just added. Precedence follows the search path, while the candidates
    // are listed in sorted order.
    EXPECT_THAT (search.byFormat.at ("LV2").candidates, ElementsAre (folder / "1/c.lv2", folder / "3/a.lv2"));
    EXPECT_THAT (lv2UrisOf (search, folder / "3/a.lv2"), ElementsAre ("urn:zav:fixtures:utf8-instrument"));
    EXPECT_THAT (lv2UrisOf (search, folder / "1/c.lv2"), ElementsAre ("urn:zav:fixtures:only-in-c"));
}

TEST (PluginSearch, SearchesEachFormatsOwnFoldersByDefault)
{
    // The variables are copied into the returned function, so the pointers it gives out stay valid
    // for as long as that function lives, even when it is made within a call.
    const auto environment = [] (std::map<std::string, std::string> variables)
    {
        return [variables] (const char* name) -> const char*
        {
            const auto found = variables.find (name);
            return found != variables.end() ? found->second.c_str() : nullptr;
        };
    };
    const auto home = environment ({{"HOME", "/home/u"}});
    const auto set = environment ({{"HOME", "/home/u"},
                                   {"VST3_PATH", "/opt/vst3::/x"},
                                   {"LV2_PATH", "/opt/lv2"},
                                   {"LADSPA_PATH", "/opt/ladspa:/y"}});
    const auto defaultFolders = [] (const char* format, const zav::Environment& variables)
    { return zav::findScanFormat (format)->getDefaultLocationsToSearch (variables); };

    EXPECT_THAT (defaultFolders ("VST3", home),
                 ElementsAre ("/home/u/.vst3", "/usr/local/lib/vst3", "/usr/lib/vst3"));
    // VST3_PATH adds its folders before the usual ones and keeps them, whereas LV2_PATH and
    // LADSPA_PATH below replace theirs. The empty entry between the two colons is dropped.
    EXPECT_THAT (defaultFolders ("VST3", set),
                 ElementsAre ("/opt/vst3", "/x", "/home/u/.vst3", "/usr/local/lib/vst3", "/usr/lib/vst3"));
    EXPECT_THAT (defaultFolders ("LV2", home),
                 ElementsAre ("/home/u/.lv2", "/usr/local/lib/lv2", "/usr/lib/lv2"));
    EXPECT_THAT (defaultFolders ("LV2", set), ElementsAre ("/opt/lv2"));

    // Each folder read as the scanner's hosts read it: lilv expands ~ and $NAME anywhere, JUCE a leading ~.
    const auto tilde = environment ({{"HOME", "/home/u"},
                                     {"LV2_PATH", "~/.lv2:~:/a~/b:$HOME/x:$NOT_SET_HERE/y:/p~q"},
                                     {"LADSPA_PATH", "~/.ladspa:~:/a/~/b:~root/l"}});
    // In "/a~/b" the tilde is before a slash and becomes "/home/u", giving "/a/home/u/b"; in
    // "/p~q" it is not, and stays.
    EXPECT_THAT (defaultFolders ("LV2", tilde), ElementsAre ("/home/u/.lv2", "/home/u", "/a/home/u/b",
                                                             "/home/u/x", "$NOT_SET_HERE/y", "/p~q"));
    // The same "/a/~/b" that LV2's rule would expand is kept here. The last entry takes root's
    // home from the system, so this line needs it to be /root.
    EXPECT_THAT (defaultFolders ("LADSPA", tilde),
                 ElementsAre ("/home/u/.ladspa", "/home/u", "/a/~/b", "/root/l"));
    EXPECT_THAT (defaultFolders ("LADSPA", home),
                 ElementsAre ("/home/u/.ladspa", "/usr/local/lib/ladspa", "/usr/lib/ladspa"));
    EXPECT_THAT (defaultFolders ("LADSPA", set), ElementsAre ("/opt/ladspa", "/y"));
    // Without HOME the folder in the user's home is left out, not built from an empty name as
    // "/.ladspa".
    EXPECT_THAT (defaultFolders ("LADSPA", environment ({})),
                 ElementsAre ("/usr/local/lib/ladspa", "/usr/lib/ladspa"));
    EXPECT_THAT (defaultFolders ("VST", environment ({{"LXVST_PATH", "/l"}})), ElementsAre ("/l"));

    // LXVST_PATH and VST_PATH replace the usual VST2 folders.
    EXPECT_THAT (defaultFolders ("VST", environment ({{"LXVST_PATH", "/l1::/l2"}, {"VST_PATH", "/v1"}})),
                 ElementsAre ("/l1", "/l2", "/v1"));
    // A variable that is set but empty still counts as set: it replaces the usual folders with
    // none, even though HOME is there.
    EXPECT_THAT (defaultFolders ("VST", environment ({{"HOME", "/home/u"}, {"VST_PATH", ""}})),
                 ElementsAre());

    const auto usual = defaultFolders ("VST", home);
    // This has to stop the test first, because begin() + 6 on a shorter list would be undefined.
    // Only the first six are compared, so the list may go on after them.
    ASSERT_GE (usual.size(), 6u);
    EXPECT_THAT (std::vector<std::string> (usual.begin(), usual.begin() + 6),
                 ElementsAre ("/home/u/.vst", "/home/u/.lxvst", "/usr/local/lib/vst", "/usr/local/lib/lxvst",
                              "/usr/lib/vst", "/usr/lib/lxvst"));
    EXPECT_EQ (defaultFolders ("VST", environment ({})).front(), "/usr/local/lib/vst");
}

TEST (ScannerOutput, TakesTheUrisOfAnLv2BundleScanAndNothingElse)
{
    const auto bundle = fixtureDir + "/lv2/zav-fixtures.lv2";
    zav::ProcessRequest request;
    // The real scanner is run on the fixture, so the text read below is what it writes today and
    // not a sample that could fall behind it. The time limit keeps a stuck scanner from holding up
    // the tests.
    request.arguments = {ZAV_SCANNER_PATH, "LV2", bundle};
    request.timeLimit = std::chrono::seconds (60);
    const auto output = zav::runProcess (request).standardOutput;

    const auto read = zav::readScannerOutput (output, bundle, "LV2");
    ASSERT_TRUE (read.result) << read.result.getErrorMessage();
    ASSERT_EQ (read.plugins.size(), 1u);
    // The plug-in's file is its URI, although the request named the bundle by its path.
    EXPECT_EQ (read.plugins[0].file, "urn:zav:fixtures:utf8-instrument");

    // Only the first occurrence is changed. If the text is not there, replace throws for the
    // position npos, so a case cannot quietly run on unaltered output.
    const auto replaced = [&output] (const std::string& from, const std::string& to)
    {
        auto text = output;
        text.replace (text.find (from), from.size(), to);
        return text;
    };

    const struct
    {
        std::string output, format, error;
    } cases[] = {
        {output, "VST", "the begin-scan line names another request"},
        {replaced ("file=\"urn:zav:fixtures:utf8-instrument\"", "file=\"/urn/zav/fixtures/utf8-instrumen\""),
         "LV2", "names another file"},
        {replaced ("format=\"LV2\"", "format=\"VST3\""), "LV2", "format=\"VST3\""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.error);
        const auto bad = zav::readScannerOutput (c.output, bundle, c.format);
        EXPECT_THAT (bad.result.getErrorMessage(), testing::HasSubstr (c.error));
    }

    // A list holds every format's elements, each under its own identifier.
    const auto start = output.find ("<PLUGIN"), end = output.find ("/>", start) + 2;
    // The element is taken from "<PLUGIN" through its "/>" exactly as the scanner wrote it, so
    // this also checks that the list's reader accepts the scanner's own spelling.
    const auto list =
        zav::readPluginList ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KNOWNPLUGINS>\r\n  " +
                             output.substr (start, end - start) + "\r\n</KNOWNPLUGINS>\r\n");
    ASSERT_TRUE (list.result) << list.result.getErrorMessage();
    // The key is the format together with the identifier, which for LV2 is the URI; the bundle's
    // path plays no part in it.
    EXPECT_EQ (list.list.count ({"LV2", "urn:zav:fixtures:utf8-instrument"}), 1u);
}
