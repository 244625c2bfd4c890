// zav-scan over one plug-in of each format, read back by JUCE's KnownPluginList as a host reads the list.
#include "client/ProcessRunner.h"
#include "lv2/Lv2Bundles.h"
#include "tests/ProcessChecks.h"
#include "util/FileSystem.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gmock/gmock.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;

namespace
{
const std::string fixtureDir = ZAV_FIXTURE_DIR;

struct Run
{
    int status = -1;
    std::string out, err;
};

Run runZavScan (const std::vector<std::string>& arguments, const std::string& scanner = ZAV_SCANNER_PATH)
{
    zav::ProcessRequest request;
    request.arguments = {ZAV_SCAN_PATH, "--scanner", scanner};
    request.arguments.insert (request.arguments.end(), arguments.begin(), arguments.end());
    request.timeLimit = 120s;
    const auto result = zav::runProcess (request);
    return {result.exited() ? result.exitCode() : -1, result.standardOutput, result.standardError};
}

std::string contentOf (const std::string& path)
{
    std::string text;
    return zav::readWholeFile (path, text) ? text : std::string();
}

// The number of files the JSON report says were taken from the earlier list.
std::string reusedIn (const std::string& json)
{
    static const std::regex reused ("\"reused\": ([0-9]+),");
    std::smatch match;
    return std::regex_search (json, match, reused) ? match[1].str() : "(none)";
}

// Dates the file after the descriptions the earlier runs made and before the next run (a date in the future
// would count only once it has come). The time is read from the fine clock: the file system's own stamp
// comes from a coarser one, which may lie a few milliseconds before the last description's time.
void touch (const std::string& path)
{
    std::this_thread::sleep_for (2ms);
    timespec now{};
    ASSERT_EQ (::clock_gettime (CLOCK_REALTIME, &now), 0);
    const timespec times[2] = {now, now};
    ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), times, 0), 0) << path;
    std::this_thread::sleep_for (2ms);
}

// A list without what each run measures anew: when each type was described and how long its scan took.
std::string listWithoutTimes (const std::string& path)
{
    static const std::regex measured ("(infoUpdateTime|milliseconds)=\"[0-9a-f]+\"");
    return std::regex_replace (contentOf (path), measured, "$1=\"\"");
}

// zav-scan's list and status on one thread and on several, where a large LV2 bundle is scanned in parts,
// each run without an earlier list.
struct OneThreadAndMany
{
    Run one, many;
    std::string oneList, manyList;
};

OneThreadAndMany runOnOneThreadAndMany (const std::string& folder, std::vector<std::string> arguments,
                                        const std::string& manyJobs,
                                        const std::string& scanner = ZAV_SCANNER_PATH)
{
    OneThreadAndMany runs;
    arguments.insert (arguments.end(), {"--quiet", "--output", folder + "/list.xml", "--jobs", "1"});
    ::unlink ((folder + "/list.xml").c_str());
    runs.one = runZavScan (arguments, scanner);
    runs.oneList = listWithoutTimes (folder + "/list.xml");
    ::unlink ((folder + "/list.xml").c_str());
    arguments.back() = manyJobs;
    runs.many = runZavScan (arguments, scanner);
    runs.manyList = listWithoutTimes (folder + "/list.xml");
    return runs;
}

class FormatFolder : public testing::Test
{
protected:
    FormatFolder()
    {
        for (const auto* fixture :
             {"plain_effect.so", "ladspa_three_makers.so", "no_entry.so", "minimal_vst3.vst3"})
            fs::copy (fixtureDir + "/" + fixture, folder + "/" + fixture, fs::copy_options::recursive);

        fs::copy (fixtureDir + "/lv2/zav-fixtures.lv2", folder + "/zav-fixtures.lv2",
                  fs::copy_options::recursive);
    }

    // A second plug-in in the bundle, whose description the scanner waits for for ever (a FIFO): the bundle's
    // scan times out, and so does this plug-in's alone. Returns its URI.
    static std::string addPlugInThatHangs (const std::string& bundle)
    {
        const std::string hanging = "urn:zav:fixtures:hangs-when-described";
        EXPECT_TRUE (zav::writeFileAtomically (bundle + "/manifest.ttl",
                                               contentOf (bundle + "/manifest.ttl") + "\n<" + hanging +
                                                   "> a lv2:Plugin ; lv2:binary <utf8_instrument.so> ; "
                                                   "rdfs:seeAlso <hangs.ttl> .\n"));
        EXPECT_EQ (::mkfifo ((bundle + "/hangs.ttl").c_str(), 0600), 0);
        return hanging;
    }

    const TemporaryFolder temporary{"zav-scan-formats-"};
    const std::string folder = temporary.path;
};
} // namespace

TEST_F (FormatFolder, ListsEachPlugInOnceWithItsFormatAndJuceLoadsEveryType)
{
    const auto list = folder + "/list.xml";
    const auto run = runZavScan ({"--output", list, "--quiet", folder});
    ASSERT_EQ (run.status, 0) << run.err;

    juce::KnownPluginList known;
    const auto xml = juce::parseXML (juce::String::fromUTF8 (contentOf (list).c_str()));
    ASSERT_NE (xml, nullptr);
    known.recreateFromXml (*xml);

    std::multimap<std::string, std::string> found; // format, then fileOrIdentifier

    for (const auto& type : known.getTypes())
        found.insert ({type.pluginFormatName.toStdString(), type.fileOrIdentifier.toStdString()});

    // One each, except the LADSPA file's three descriptors; the VST3 bundle's own library and the file
    // without an entry point are no candidates.
    const std::multimap<std::string, std::string> expected = {
        {"LADSPA", folder + "/ladspa_three_makers.so"}, {"LADSPA", folder + "/ladspa_three_makers.so"},
        {"LADSPA", folder + "/ladspa_three_makers.so"}, {"LV2", "urn:zav:fixtures:utf8-instrument"},
        {"VST", folder + "/plain_effect.so"},           {"VST3", folder + "/minimal_vst3.vst3"}};
    EXPECT_EQ (found, expected);

    // Each of JUCE's formats finds its types in the list and takes their identifiers for its own.
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    EXPECT_EQ (formats.getNumFormats(), 4);

    for (auto* format : formats.getFormats())
    {
        SCOPED_TRACE (format->getName());
        const auto types = known.getTypesForFormat (*format);
        ASSERT_FALSE (types.isEmpty());

        for (const auto& type : types)
            EXPECT_TRUE (format->fileMightContainThisPluginType (type.fileOrIdentifier))
                << type.fileOrIdentifier;
    }

    for (const auto& type : known.getTypes())
        EXPECT_EQ (type.isInstrument, type.pluginFormatName == "LV2")
            << type.name; // only the LV2 fixture is one
}

// A URI declared by two bundles (a copy in ~/.lv2 beside the packaged one) is listed once, run after run.
TEST_F (FormatFolder, ListsAPlugInOfTwoBundlesOnceOnEveryRun)
{
    fs::copy (folder + "/zav-fixtures.lv2", folder + "/zz-copy.lv2", fs::copy_options::recursive);
    const auto list = folder + "/list.xml";
    const std::vector<std::string> arguments = {"--output", list, "--quiet", "--format", "LV2", folder};
    const auto pluginsIn = [] (const std::string& text)
    {
        std::size_t count = 0;

        for (auto at = text.find ("<PLUGIN "); at != std::string::npos; at = text.find ("<PLUGIN ", at + 1))
            ++count;

        return count;
    };

    ASSERT_EQ (runZavScan (arguments).status, 0);
    const auto first = contentOf (list);
    EXPECT_EQ (pluginsIn (first), 1u);

    for (int run = 0; run < 2; ++run)
    {
        ASSERT_EQ (runZavScan (arguments).status, 0);
        EXPECT_EQ (contentOf (list), first);
    }
}

// A folder reached under two paths: JUCE's own search of them finds each VST and VST3 plug-in under both, so
// the list holds each under both and a host finds every one up to date.
TEST_F (FormatFolder, ListsEachFileAndBundleUnderEveryPathAHostFindsItBy)
{
    const TemporaryFolder outer{"zav-scan-formats-outer-"};
    fs::create_directory_symlink (folder, outer / "link");
    const auto list = outer / "list.xml";
    const std::vector<std::string> arguments = {"--output", list,   "--quiet",       "--format",       "VST",
                                                "--format", "VST3", "--report-file", outer / "r.json", folder,
                                                outer.path};
    ASSERT_EQ (runZavScan (arguments).status, 0);
    const auto firstList = contentOf (list);

    // An earlier scanner's one id for both of JUCE's, under each path: the bundle is scanned again.
    ASSERT_THAT (firstList, HasSubstr ("uid=\"48fad344\""));
    ASSERT_TRUE (zav::writeFileAtomically (
        list, std::regex_replace (firstList, std::regex ("uid=\"48fad344\""), "uid=\"f1b30a16\"")));
    ASSERT_EQ (runZavScan (arguments).status, 0);
    EXPECT_EQ (reusedIn (contentOf (outer / "r.json")), "1");
    EXPECT_THAT (contentOf (list), testing::Not (HasSubstr ("uid=\"f1b30a16\"")));

    juce::KnownPluginList known;
    const auto xml = juce::parseXML (juce::String::fromUTF8 (contentOf (list).c_str()));
    ASSERT_NE (xml, nullptr);
    known.recreateFromXml (*xml);
    const juce::FileSearchPath folders (juce::String (folder) + ";" + juce::String (outer.path));
    juce::VSTPluginFormat vst;
    juce::VST3PluginFormat vst3;

    // JUCE's VST search takes every shared object for a plug-in; the others are no VST plug-ins.
    for (const auto& [format, name] : std::map<juce::AudioPluginFormat*, juce::String>{
             {&vst, "plain_effect.so"}, {&vst3, "minimal_vst3.vst3"}})
    {
        SCOPED_TRACE (name);
        int found = 0;

        for (const auto& path : format->searchPathsForPlugins (folders, true))
            if (path.endsWith ("/" + name))
            {
                ++found;
                EXPECT_TRUE (known.isListingUpToDate (path, *format)) << path;
            }

        EXPECT_EQ (found, 2);
    }
}

TEST_F (FormatFolder, RescansABundleWhenAFileInsideItChanges)
{
    const auto list = folder + "/list.xml";
    const std::vector<std::string> arguments = {"--output",         list,  "--quiet", "--report-file",
                                                folder + "/r.json", folder};
    ASSERT_EQ (runZavScan (arguments).status, 0);
    const auto firstList = contentOf (list);

    ASSERT_EQ (runZavScan (arguments).status, 0);
    EXPECT_EQ (reusedIn (contentOf (folder + "/r.json")), "4");
    EXPECT_EQ (contentOf (list), firstList);

    // A reused outcome still names its format.
    for (const auto* format : {"\"format\": \"VST\" }", "\"format\": \"VST3\" }", "\"format\": \"LV2\" }",
                               "\"format\": \"LADSPA\" }"})
        EXPECT_THAT (contentOf (folder + "/r.json"), HasSubstr (format));

    // Neither change touches the bundle folder's own time, the only one JUCE's descriptions hold.
    touch (folder + "/zav-fixtures.lv2/utf8_instrument.ttl");
    touch (folder + "/minimal_vst3.vst3/Contents/" ZAV_MACHINE "-linux/minimal_vst3.so");
    ASSERT_EQ (runZavScan (arguments).status, 0);
    const auto report = contentOf (folder + "/r.json");
    EXPECT_EQ (reusedIn (report), "2");
    EXPECT_THAT (report, HasSubstr ("\"file\": \"" + folder +
                                    "/zav-fixtures.lv2\", \"outcome\": \"scanned\", \"reason\": \"scanned\", "
                                    "\"reused\": false"));

    // A run of one format keeps what the list knows of the others.
    ASSERT_EQ (runZavScan ({"--output", list, "--quiet", "--format", "LADSPA", folder}).status, 0);
    EXPECT_THAT (contentOf (list), HasSubstr ("file=\"urn:zav:fixtures:utf8-instrument\""));
    EXPECT_THAT (contentOf (list), HasSubstr ("format=\"VST3\""));
    EXPECT_THAT (contentOf (list), HasSubstr ("format=\"VST\""));
}

// Only the project's own LV2 and LADSPA packages, accepting every end a real plug-in may honestly have: each
// bundle and file has one outcome, and every LV2 type listed is one its bundle's manifest declares.
TEST (ZavScanFormats, ScansTheLv2AndLadspaPlugInsOfTheInstalledPackages)
{
    std::vector<std::string> paths;

    for (const auto& path : filesOfPackages ({ZAV_PACKAGES_LV2, ZAV_PACKAGES_LADSPA}))
    {
        const auto extension = fs::path (path).extension();

        if ((extension == ".lv2" && fs::is_directory (path)) ||
            (extension == ".so" && path.rfind ("/usr/lib/ladspa/", 0) == 0 && fs::is_regular_file (path)))
            paths.push_back (path);
    }

    if (paths.empty())
        GTEST_SKIP() << "none of the LV2 and LADSPA packages is installed";

    const TemporaryFolder temporary ("zav-scan-packages-");
    const std::string& folder = temporary.path;
    std::vector<std::string> arguments = {
        "--output", folder + "/list.xml", "--report-file", folder + "/r.json", "--quiet", "--format",
        "LV2",      "--format",           "LADSPA"};
    arguments.insert (arguments.end(), paths.begin(), paths.end());
    const auto run = runZavScan (arguments);
    const auto report = contentOf (folder + "/r.json");
    const auto listText = contentOf (folder + "/list.xml");

    EXPECT_THAT (run.status, testing::AnyOf (0, 1)) << run.err;
    std::set<std::string> declared;

    for (const auto& path : paths)
    {
        SCOPED_TRACE (path);
        const auto entry = "{ \"file\": \"" + path + "\", \"outcome\": \"";
        const auto at = report.find (entry);
        ASSERT_NE (at, std::string::npos);
        EXPECT_EQ (report.find (entry, at + 1), std::string::npos) << "listed twice";
        EXPECT_THAT (report.substr (at + entry.size(), 10),
                     testing::AnyOf (testing::StartsWith ("scanned"), testing::StartsWith ("no-plugin"),
                                     testing::StartsWith ("crashed"), testing::StartsWith ("timed-out"),
                                     testing::StartsWith ("quit")));

        for (const auto& uri : zav::readLv2Manifest (path).pluginUris)
            declared.insert (uri);
    }

    juce::KnownPluginList known;
    const auto xml = juce::parseXML (juce::String::fromUTF8 (listText.c_str()));
    ASSERT_NE (xml, nullptr);
    known.recreateFromXml (*xml);
    std::size_t lv2Types = 0;

    for (const auto& type : known.getTypes())
    {
        if (type.pluginFormatName != "LV2")
            continue;

        EXPECT_EQ (declared.count (type.fileOrIdentifier.toStdString()), 1u) << type.fileOrIdentifier;
        ++lv2Types;
    }

    EXPECT_LE (lv2Types, declared.size());
}

TEST_F (FormatFolder, SearchesTheFormatsVariablesWhenNoPathIsGiven)
{
    // The variables reach zav-scan through the environment it inherits from this process.
    ::setenv ("LV2_PATH", (fixtureDir + "/lv2:/nonexistent").c_str(), 1);
    ::setenv ("LADSPA_PATH", folder.c_str(), 1);
    const auto run = runZavScan ({"--quiet", "--format", "LV2", "--format", "LADSPA"});
    ::unsetenv ("LV2_PATH");
    ::unsetenv ("LADSPA_PATH");

    EXPECT_EQ (run.status, 0) << run.err;
    EXPECT_EQ (run.err, "");
    const std::regex element ("<PLUGIN [^>]*format=\"([A-Z0-9]+)\"[^>]*file=\"([^\"]+)\"");
    std::multiset<std::string> listed;

    for (std::sregex_iterator match (run.out.begin(), run.out.end(), element), end; match != end; ++match)
        listed.insert ((*match)[1].str() + " " + (*match)[2].str());

    const auto ladspa = "LADSPA " + folder + "/ladspa_three_makers.so";
    EXPECT_EQ (listed,
               (std::multiset<std::string>{ladspa, ladspa, ladspa, "LV2 urn:zav:fixtures:utf8-instrument"}));
}

// In LV2_PATH, ~name/ is that user's home for zav-scan and the scanner alike, as a shell reads it, and a user
// the system does not know leaves a relative folder of that name for both: under either, zav-scan finds the
// bundle and the scanner describes its plug-in by URI.
TEST_F (FormatFolder, ReadsAUsersHomeInLv2PathAsTheScannerDoes)
{
    const auto* me = ::getpwuid (::getuid());
    ASSERT_NE (me, nullptr);
    std::string up; // from the user's home up to "/"

    for (const auto& part : fs::path (me->pw_dir).relative_path())
        up += part.empty() ? "" : "../";

    const TemporaryFolder workingFolder{"zav-scan-formats-cwd-"};
    fs::create_directory_symlink (folder, workingFolder / "~zav-no-such-user");
    const std::string uri = "urn:zav:fixtures:utf8-instrument";

    for (const auto& lv2Path :
         {"~" + std::string (me->pw_name) + "/" + up + folder.substr (1), std::string ("~zav-no-such-user")})
    {
        SCOPED_TRACE (lv2Path);
        zav::ProcessRequest request;
        request.workingDirectory = workingFolder.path;
        request.environment = {"LV2_PATH=" + lv2Path};
        request.timeLimit = 60s;
        request.arguments = {ZAV_SCAN_PATH, "--scanner", ZAV_SCANNER_PATH, "--quiet", "--format", "LV2"};
        const auto search = zav::runProcess (request);
        EXPECT_TRUE (search.exited() && search.exitCode() == 0) << search.standardError;
        EXPECT_THAT (search.standardOutput, HasSubstr ("file=\"" + uri + "\""));

        request.arguments = {ZAV_SCANNER_PATH, "LV2", uri};
        const auto scan = zav::runProcess (request);
        EXPECT_TRUE (scan.exited() && scan.exitCode() == 0) << scan.standardError;
        EXPECT_THAT (scan.standardOutput, HasSubstr ("file=\"" + uri + "\""));
    }
}

// A second plug-in whose data is a FIFO hangs lilv when it is described, and with it the scan of the bundle.
// The scans by URI look in LV2_PATH: a failed bundle given by a path outside it is still found in them.
TEST_F (FormatFolder, SplitsAFailedBundleOutsideLv2PathIntoScansThatSeeIt)
{
    const auto bundle = folder + "/zav-fixtures.lv2";
    const auto hanging = addPlugInThatHangs (bundle);
    ::mkdir ((folder + "/elsewhere").c_str(), 0755);
    ::setenv ("LV2_PATH", (folder + "/elsewhere").c_str(), 1);
    const auto list = folder + "/list.xml";
    const auto run = runZavScan ({"--output", list, "--timeout", "1", "--quiet", bundle, "--format", "LV2"});
    ::unsetenv ("LV2_PATH");
    EXPECT_EQ (run.status, 1) << run.err;
    EXPECT_THAT (contentOf (list), HasSubstr ("file=\"urn:zav:fixtures:utf8-instrument\""));
    EXPECT_THAT (contentOf (list), HasSubstr ("<BLACKLISTED id=\"" + hanging + "\"/>"));
}

TEST_F (FormatFolder, SplitsAFailedBundleIntoItsPlugInsAndBlacklistsOnlyTheBadOne)
{
    const auto bundle = folder + "/zav-fixtures.lv2";
    const auto hanging = addPlugInThatHangs (bundle);

    // The scans by URI search LV2_PATH.
    ::setenv ("LV2_PATH", folder.c_str(), 1);
    const auto list = folder + "/list.xml";
    const auto report = folder + "/r.json";
    const std::vector<std::string> arguments = {"--output", list,   "--timeout", "1",  "--report-file",
                                                report,     bundle, "--format",  "LV2"};
    const auto first = runZavScan (arguments);
    ASSERT_EQ (first.status, 1) << first.err;
    EXPECT_THAT (first.err, HasSubstr ("split 1 LV2 bundle whose scan failed into per-plug-in scans"));
    EXPECT_THAT (contentOf (report), HasSubstr ("split into per-plug-in scans, which described 1 of 2"));

    juce::KnownPluginList known;
    const auto xml = juce::parseXML (juce::String::fromUTF8 (contentOf (list).c_str()));
    ASSERT_NE (xml, nullptr);
    known.recreateFromXml (*xml);
    ASSERT_EQ (known.getNumTypes(), 1);
    EXPECT_EQ (known.getTypes()[0].fileOrIdentifier, "urn:zav:fixtures:utf8-instrument");
    EXPECT_EQ (known.getTypes()[0].name, juce::String::fromUTF8 ("Zav μ-Law Synth"));
    EXPECT_EQ (known.getBlacklistedFiles(), juce::StringArray (hanging.c_str()));

    // Nothing is scanned again while the bundle stays as it is, and the bad plug-in stays blacklisted.
    const auto firstList = contentOf (list);
    EXPECT_EQ (runZavScan (arguments).status, 1);
    EXPECT_EQ (reusedIn (contentOf (report)), "2");
    EXPECT_EQ (contentOf (list), firstList);

    auto retry = arguments;
    retry.push_back ("--retry-failed");
    EXPECT_EQ (runZavScan (retry).status, 1);
    ::unsetenv ("LV2_PATH");
    EXPECT_EQ (reusedIn (contentOf (report)), "0");
    EXPECT_THAT (contentOf (list), HasSubstr ("<BLACKLISTED id=\"" + hanging + "\"/>"));
    EXPECT_THAT (contentOf (list), HasSubstr ("file=\"urn:zav:fixtures:utf8-instrument\""));
}

// On several threads a bundle larger than a quarter of a thread's share is scanned in parts, asked by URI,
// and listed as its scan whole lists it; a part that hangs fails the bundle, which is then retried and split
// as before, so only the plug-in that fails alone is blacklisted; parts that do not name the bundle's
// plug-ins (a scanner without the whole-bundle mode describes the URI alone) are followed by a scan of it
// whole. Each part's scanner is handed the bundle, which the search found holds every plug-in it declares.
TEST_F (FormatFolder, ListsABundleScannedInPartsAsItsScanWholeListsIt)
{
    const auto log = folder + "/asked.log", holders = folder + "/holders.log";
    std::vector<std::string> uris;

    for (int i = 1; i <= 9; ++i)
        uris.push_back ("urn:zav:test:many" + std::to_string (i));

    const struct
    {
        const char* name;
        std::string hanging;
        bool olderScanner;
    } cases[] = {{"described", "", false}, {"hanging", "urn:zav:test:hangs", false}, {"older", "", true}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto scanner = folder + "/" + c.name + "-scanner";
        std::ofstream (scanner) << "#!/bin/sh\n[ -n \"$2\" ] && echo \"$2\" >> '" << log << "'\n"
                                << "[ -n \"$ZAV_LV2_HOLDER\" ] && echo \"$ZAV_LV2_HOLDER\" >> '" << holders
                                << "'\n"
                                << (c.olderScanner ? "unset ZAV_LV2_WHOLE_BUNDLE\n" : "") << "exec '"
                                << ZAV_SCANNER_PATH << "' \"$@\"\n";
        ::chmod (scanner.c_str(), 0755);
        const auto bundle = folder + "/" + c.name + ".lv2";
        writeLv2Bundle (bundle, uris, c.hanging);
        ::unlink (log.c_str());
        ::unlink (holders.c_str());
        const auto runs =
            runOnOneThreadAndMany (folder, {"--timeout", "1", "--format", "LV2", bundle}, "4", scanner);
        const auto asked = contentOf (log);
        std::vector<std::string> named;
        std::istringstream namedIn (contentOf (holders));

        for (std::string line; std::getline (namedIn, line);)
            named.push_back (line);

        EXPECT_THAT (named, testing::Not (testing::IsEmpty()));
        EXPECT_THAT (named, testing::Each (bundle));

        EXPECT_EQ (runs.one.status, c.hanging.empty() ? 0 : 1) << runs.one.err;
        EXPECT_EQ (runs.many.status, runs.one.status) << runs.many.err;
        EXPECT_EQ (runs.manyList, runs.oneList);
        EXPECT_THAT (runs.oneList, HasSubstr ("file=\"" + uris[8] + "\""));
        const std::regex blacklisted ("<BLACKLISTED id=\"([^\"]*)\"");
        std::string blacklist;

        for (std::sregex_iterator at (runs.oneList.begin(), runs.oneList.end(), blacklisted), end; at != end;
             ++at)
            blacklist += (*at)[1].str();

        EXPECT_EQ (blacklist, c.hanging);
        // The one thread asked for the bundle, the four for their parts by their first URIs.
        EXPECT_THAT (asked, StartsWith (bundle + "\n"));
        EXPECT_THAT (asked, HasSubstr ("\n" + uris[0] + "\n"));
        EXPECT_THAT (asked, HasSubstr ("\n" + uris[1] + "\n"));

        // Only the older scanner's parts are followed by a scan of the bundle whole, once they have all
        // ended.
        if (c.hanging.empty())
        {
            std::vector<std::string> lines;
            std::istringstream in (asked);

            for (std::string line; std::getline (in, line);)
                lines.push_back (line);

            EXPECT_EQ (std::count (lines.begin(), lines.end(), bundle), c.olderScanner ? 2 : 1);
            EXPECT_EQ (lines.back() == bundle, c.olderScanner);
        }
    }
}

// The largest bundle of the project's LV2 packages, listed alike on one thread and in parts on eight, when
// both runs describe it; a real plug-in may honestly crash or hang in either.
TEST (ZavScanFormats, ListsTheLargestBundleOfThePackagesInPartsAsWhole)
{
    std::string largest;
    std::size_t most = 0;

    for (const auto& path : filesOfPackages ({ZAV_PACKAGES_LV2}))
        if (fs::path (path).extension() == ".lv2" && fs::is_directory (path))
            if (const auto count = zav::readLv2Manifest (path).pluginUris.size(); count > most)
                std::tie (largest, most) = std::tie (path, count);

    if (most < 2)
        GTEST_SKIP() << "no LV2 bundle of several plug-ins is installed";

    const TemporaryFolder temporary ("zav-scan-parts-");
    const auto runs = runOnOneThreadAndMany (temporary.path, {"--format", "LV2", largest}, "8");

    EXPECT_THAT (runs.one.status, testing::AnyOf (0, 1)) << runs.one.err;
    EXPECT_THAT (runs.many.status, testing::AnyOf (0, 1)) << runs.many.err;

    if (runs.one.status == 0 && runs.many.status == 0)
    {
        EXPECT_EQ (runs.manyList, runs.oneList) << largest;
    }
}
