// VST3, LV2 and LADSPA, against fixtures and against the peers' readings.

#include "client/ScannerOutputParser.h"
#include "tests/Lv2TwoBundles.h"
#include "tests/ProcessChecks.h"
#include "tests/ScannerRun.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace
{
// The fixture bundle's folder, for LV2_PATH.
const std::string fixtureLv2Path = std::string (ZAV_FIXTURE_DIR) + "/lv2";

/** The standard output of a peer program run with the NAME=value entries added to its environment, or empty
    when it is not installed or fails. */
std::string outputOf (const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {})
{
    if (! fs::exists (arguments.front()))
        return {};

    zav::ProcessRequest request;
    request.arguments = {"/usr/bin/env"};
    request.arguments.insert (request.arguments.end(), environment.begin(), environment.end());
    request.arguments.insert (request.arguments.end(), arguments.begin(), arguments.end());
    request.timeLimit = scanTimeLimit;
    const auto result = zav::runProcess (request);
    return result.exited() && result.exitCode() == 0 ? result.standardOutput : std::string();
}

std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream (text);

    for (std::string line; std::getline (stream, line);)
        lines.push_back (line);

    return lines;
}

std::string afterPrefix (const std::string& line, const std::string& prefix)
{
    return line.rfind (prefix, 0) == 0 ? line.substr (prefix.size()) : std::string();
}

std::string unquoted (const std::string& text)
{
    return text.size() >= 2 && text.front() == '"' && text.back() == '"' ? text.substr (1, text.size() - 2)
                                                                         : text;
}

// What a peer reports of one plug-in, and the same fields of the scanner's description.
struct Reading
{
    std::string name, manufacturer, inputs, outputs, category, isInstrument;

    bool operator== (const Reading& other) const
    {
        return std::tie (name, manufacturer, inputs, outputs, category, isInstrument) ==
               std::tie (other.name, other.manufacturer, other.inputs, other.outputs, other.category,
                         other.isInstrument);
    }
};

void PrintTo (const Reading& r, std::ostream* os)
{
    *os << "{" << r.name << " | " << r.manufacturer << " | in " << r.inputs << " | out " << r.outputs << " | "
        << r.category << " | instrument " << r.isInstrument << "}";
}

Reading readingOf (const DocumentCheck& check, size_t plugin)
{
    return {check.value (plugin, "name"),      check.value (plugin, "manufacturer"),
            check.value (plugin, "numInputs"), check.value (plugin, "numOutputs"),
            check.value (plugin, "category"),  check.value (plugin, "isInstrument")};
}

/** analyseplugin's reading of every descriptor of a LADSPA file, in order; a LADSPA plug-in is an effect. */
std::vector<Reading> analysePluginReadings (const std::string& file)
{
    std::vector<Reading> readings;

    for (const auto& line : linesOf (outputOf ({"/usr/bin/analyseplugin", file})))
    {
        if (const auto name = afterPrefix (line, "Plugin Name: "); ! name.empty())
            readings.push_back ({unquoted (name), "", "0", "0", "Effect", "0"});
        else if (const auto maker = afterPrefix (line, "Maker: "); ! maker.empty() && ! readings.empty())
            readings.back().manufacturer = unquoted (maker);
        else if (! readings.empty() && line.find ("\" input, audio") != std::string::npos)
            readings.back().inputs = std::to_string (std::stoi (readings.back().inputs) + 1);
        else if (! readings.empty() && line.find ("\" output, audio") != std::string::npos)
            readings.back().outputs = std::to_string (std::stoi (readings.back().outputs) + 1);
    }

    return readings;
}

/** lv2info's reading of one LV2 plug-in found on the search path, and the bundle folder it names. */
Reading lv2InfoReading (const std::string& uri, const std::string& searchPath, std::string& bundle)
{
    Reading reading{"", "", "0", "0", "", "0"};
    std::vector<std::string> portTypes;

    const auto countPort = [&]
    {
        const auto has = [&] (const std::string& type)
        { return std::find (portTypes.begin(), portTypes.end(), type) != portTypes.end(); };
        const std::string core = "http://lv2plug.in/ns/lv2core#";

        if (has (core + "AudioPort") && has (core + "InputPort"))
            reading.inputs = std::to_string (std::stoi (reading.inputs) + 1);

        if (has (core + "AudioPort") && has (core + "OutputPort"))
            reading.outputs = std::to_string (std::stoi (reading.outputs) + 1);

        portTypes.clear();
    };

    bool inTypes = false;

    for (auto line : linesOf (outputOf ({"/usr/bin/lv2info", uri}, {"LV2_PATH=" + searchPath})))
    {
        line.erase (0, std::min (line.size(), line.find_first_not_of ("\t ")));
        const auto value = [&] (const std::string& key)
        {
            const auto text = afterPrefix (line, key);
            return text.empty() ? text : text.substr (text.find_first_not_of (' '));
        };

        if (line.rfind ("Port ", 0) == 0)
            countPort();

        if (line.rfind ("Name:", 0) == 0 && reading.name.empty())
            reading.name = value ("Name:");
        else if (line.rfind ("Class:", 0) == 0 && reading.category.empty()) // not a UI's class
            reading.category = value ("Class:");
        else if (line.rfind ("Author:", 0) == 0)
            reading.manufacturer = value ("Author:");
        else if (line.rfind ("Bundle:", 0) == 0)
            bundle = value ("Bundle:");

        if (line.rfind ("Type:", 0) == 0)
        {
            inTypes = true;
            portTypes.push_back (value ("Type:"));
        }
        else if (inTypes && line.rfind ("http", 0) == 0)
            portTypes.push_back (line);
        else
            inTypes = false;
    }

    countPort();

    // lv2info names the class; JUCE calls a plug-in an instrument when its class is a generator's.
    const std::string generators[] = {"Generator Plugin", "Instrument Plugin", "Oscillator Plugin"};
    reading.isInstrument =
        std::find (std::begin (generators), std::end (generators), reading.category) != std::end (generators)
            ? "1"
            : "0";
    return reading;
}

std::string beginScanLineOf (const std::string& format, const std::string& identifier)
{
    return zav::beginScanLine (format, identifier) + "\n";
}
} // namespace

TEST (OtherFormats, ChecksEachFormatsIdentifierBeforeAnyPlugInCodeRuns)
{
    ScanFolder folder;
    const auto ladspa = folder.copyFixture ("ladspa_three_makers");
    const auto upperCase = folder.copyFixture ("ladspa_three_makers", "Upper.SO");
    fs::create_directories (folder / "folder.so");
    fs::create_directories (folder / "Empty.VST3");
    std::ofstream (folder / "plain.vst3") << "not a bundle";
    ASSERT_EQ (::mkfifo ((folder / "fifo.vst3").c_str(), 0600), 0);
    ASSERT_EQ (::mkfifo ((folder / "fifo.so").c_str(), 0600), 0);
    fs::create_directories (folder / "fifo-manifest.lv2");
    ASSERT_EQ (::mkfifo ((folder / "fifo-manifest.lv2/manifest.ttl").c_str(), 0600), 0);

    const struct
    {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {{"vst3", folder / "Empty.VST3"}, 1},
        {{"Lv2", "urn:zav:fixtures:utf8-instrument"}, 1},
        {{"ladspa", ladspa}, 1},
        {{"AU", ladspa}, 1},
        {{"VST3", folder / "plain.vst3"}, 2},
        {{"VST3", folder / "fifo.vst3"}, 2},
        {{"VST3", folder / "missing.vst3"}, 2},
        {{"VST3", folder.path}, 2},
        {{"VST3", ""}, 2},
        {{"VST3", folder / "Empty.VST3"}, 0}, // a bundle without its library: no plug-in
        {{"LV2", folder.path}, 2},            // a folder without a manifest is no bundle
        {{"LV2", folder / "fifo-manifest.lv2"}, 2},
        {{"LV2", folder / "ladspa_three_makers.so"}, 2},
        {{"LV2", folder / "missing.lv2"}, 2},
        {{"LV2", fixtureLv2Path + "/zav-fixtures.lv2"}, 0},
        {{"LV2", "no scheme"}, 2},
        {{"LV2", ""}, 2},
        {{"LV2", "urn:zav:no-such-plugin"}, 0},
        {{"LADSPA", folder / "folder.so"}, 2},
        {{"LADSPA", folder / "fifo.so"}, 2},
        {{"LADSPA", folder / "missing.so"}, 2},
        {{"LADSPA", folder / "ladspa_three_makers.txt"}, 2},
        {{"LADSPA", upperCase}, 0},
        {{"VST", folder / "Empty.VST3"}, 2},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (c.arguments));
        ScanOptions options;
        options.environment = {"LV2_PATH=" + fixtureLv2Path};
        const auto scan = runScanner (c.arguments, options);
        EXPECT_EQ (describeEnd (scan.result), "exit status " + std::to_string (c.status));

        if (c.status == 1)
        {
            EXPECT_EQ (scan.err(), "Error: Unknown plugin format: " + c.arguments[0] + "\n");
        }
        else if (c.status == 2)
        {
            EXPECT_EQ (scan.err(), "Error: Invalid file or identifier: " + c.arguments[1] + "\n");
        }
        else
        {
            EXPECT_THAT (scan.out(), testing::StartsWith (beginScanLineOf (c.arguments[0], c.arguments[1])));
        }

        if (c.status != 0)
        {
            EXPECT_EQ (scan.out(), "");
        }
    }
}

TEST (OtherFormats, GivesEachLadspaDescriptorItsOwnMakerAndPorts)
{
    const Reading readings[] = {{"Zav Mono Gain", "Alpha Audio", "1", "1", "Effect", "0"},
                                {"Zav Stereo Meter", "Beta Sound", "2", "2", "Effect", "0"},
                                {"Zav \u03bc-Law Source", "Zo\u00eb Gamma", "0", "3", "Effect", "0"}};
    const struct
    {
        std::string fixture;
        std::vector<size_t> descriptors; // those described, each by its index
    } cases[] = {
        {"ladspa_three_makers", {0, 1, 2}},
        // The first refuses to instantiate: the healthy ones are still described, each on its own.
        {"ladspa_first_refuses", {1, 2}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fixture);
        ScanFolder folder;
        const auto plugin = folder.copyFixture (c.fixture);
        const auto scan = runScanner ({"LADSPA", plugin});
        EXPECT_EQ (describeEnd (scan.result), "exit status 0");

        const auto check = checkOutput (scan.out());
        ASSERT_EQ (check.error, "");
        ASSERT_EQ (check.plugins.size(), c.descriptors.size());

        for (size_t i = 0; i < c.descriptors.size(); ++i)
        {
            const auto descriptor = c.descriptors[i];
            SCOPED_TRACE (descriptor);
            EXPECT_EQ (readingOf (check, i), readings[descriptor]);
            // JUCE creates a LADSPA plug-in by this index
            EXPECT_EQ (check.value (i, "uid"), std::to_string (descriptor));
            EXPECT_EQ (check.value (i, "format"), "LADSPA");
            EXPECT_EQ (check.value (i, "file"), plugin);
            EXPECT_EQ (check.value (i, "fileTime"), fixtureFileTime);
        }

        withTimesChecked (scan);
    }
}

TEST (OtherFormats, DescribesAnLv2PlugInFromLv2PathWithOrWithoutInstalledSpecifications)
{
    std::vector<std::string> searchPaths = {fixtureLv2Path, "./" + fs::relative (fixtureLv2Path).string()};

    // With the specification bundles of lv2-dev, when installed, which also define the plug-in classes.
    ScanFolder specifications;

    if (! linkLv2BundlesOfPackages (specifications, {ZAV_PACKAGES_LV2_SPECIFICATIONS}).empty())
        searchPaths.push_back (fixtureLv2Path + ":" + specifications.path);

    const auto uri = std::string ("urn:zav:fixtures:utf8-instrument");

    for (const auto& searchPath : searchPaths)
    {
        SCOPED_TRACE (searchPath);
        ScanOptions options;
        options.environment = {"LV2_PATH=" + searchPath};
        const auto scan = runScanner ({"LV2", uri}, options);
        EXPECT_EQ (describeEnd (scan.result), "exit status 0");
        EXPECT_THAT (scan.out(), testing::StartsWith (beginScanLineOf ("LV2", uri)));

        const auto check = checkOutput (scan.out());
        ASSERT_EQ (check.error, "");
        ASSERT_EQ (check.plugins.size(), 1u);
        EXPECT_EQ (readingOf (check, 0),
                   (Reading{"Zav \u03bc-Law Synth", "Zo\u00eb \u00c6r\u00f8sk\u00f8bing", "1", "2",
                            "Instrument Plugin", "1"}));
        EXPECT_EQ (check.value (0, "format"), "LV2");
        EXPECT_EQ (check.value (0, "file"), uri);
        withTimesChecked (scan);
    }

    // LV2_PATH is the whole search path: without the fixture's folder the plug-in is not found.
    ScanOptions elsewhere;
    elsewhere.environment = {"LV2_PATH=/nonexistent"};
    const auto scan = runScanner ({"LV2", uri}, elsewhere);
    EXPECT_EQ (describeEnd (scan.result), "exit status 0");
    EXPECT_EQ (checkOutput (scan.out()).plugins.size(), 0u);
}

TEST (OtherFormats, WritesNothingToTheTemporaryFolderDuringAnLv2Scan)
{
    // JUCE's LV2 host writes its specification files there for the length of a scan, which a killed scan
    // leaves behind; watching the folder sees even files that are gone again by the end.
    ScanFolder folder;
    const auto temporary = folder / "tmp";
    fs::create_directories (temporary);

    const auto watch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE (watch, 0);
    ASSERT_GE (::inotify_add_watch (watch, temporary.c_str(), IN_CREATE | IN_MOVED_TO), 0);

    ScanOptions options;
    options.environment = {"LV2_PATH=" + fixtureLv2Path, "TMPDIR=" + temporary};
    const auto scan = runScanner ({"LV2", "urn:zav:fixtures:utf8-instrument"}, options);
    EXPECT_EQ (describeEnd (scan.result), "exit status 0");
    EXPECT_EQ (checkOutput (scan.out()).plugins.size(), 1u);

    char events[4096];
    EXPECT_LT (::read (watch, events, sizeof events), 0) << "the scan created something in TMPDIR";
    ::close (watch);
}

TEST (OtherFormats, ReadsTheRealLadspaPlugInsAsAnalysepluginDoes)
{
    const auto files = filesOfPackages ({ZAV_PACKAGES_LADSPA});
    int compared = 0;

    for (const auto& file : files)
    {
        if (fs::path (file).extension() != ".so" || ! fs::is_regular_file (file))
            continue;

        SCOPED_TRACE (file);
        const auto peer = analysePluginReadings (file);
        const auto scan = runScanner ({"LADSPA", file});
        ASSERT_EQ (describeEnd (scan.result), "exit status 0");

        const auto check = checkOutput (scan.out());
        ASSERT_EQ (check.error, "");

        // A descriptor that cannot be instantiated here is left out; every one listed must be right, in
        // order.
        ASSERT_LE (check.plugins.size(), peer.size());
        size_t previous = 0;

        for (size_t i = 0; i < check.plugins.size(); ++i)
        {
            const auto descriptor = std::stoul (check.value (i, "uid"), nullptr, 16);
            ASSERT_LT (descriptor, peer.size());
            EXPECT_TRUE (i == 0 || descriptor > previous);
            EXPECT_EQ (readingOf (check, i), peer[descriptor]) << "descriptor " << descriptor;
            previous = descriptor;
            ++compared;
        }
    }

    if (compared == 0)
        GTEST_SKIP() << "no LADSPA plug-in of the named packages is installed";
}

TEST (OtherFormats, ReadsTheRealLv2PlugInsAsLv2infoDoes)
{
    // Both programs search the packages' bundles with lv2-dev's specification bundles, and no other folder of
    // this machine; the packages' bundles alone, without the specifications, must give the same readings.
    ScanFolder installed, withoutSpecifications;
    const auto packages = std::vector<std::string>{ZAV_PACKAGES_LV2};
    linkLv2BundlesOfPackages (withoutSpecifications, packages);
    linkLv2BundlesOfPackages (installed, {ZAV_PACKAGES_LV2_SPECIFICATIONS});
    std::vector<std::string> bundles;

    for (const auto& file : linkLv2BundlesOfPackages (installed, packages))
        bundles.push_back ("file://" + installed / fs::path (file).filename().string() + "/");

    const auto searchPath = "LV2_PATH=" + installed.path;
    int compared = 0;

    for (const auto& uri : linesOf (outputOf ({"/usr/bin/lv2ls"}, {searchPath})))
    {
        std::string bundle;
        const auto peer = lv2InfoReading (uri, installed.path, bundle);

        if (std::find (bundles.begin(), bundles.end(), bundle) == bundles.end())
            continue;

        SCOPED_TRACE (uri);
        ScanOptions options;
        options.environment = {searchPath};
        const auto scan = runScanner ({"LV2", uri}, options);
        ASSERT_EQ (describeEnd (scan.result), "exit status 0");

        const auto check = checkOutput (scan.out());
        ASSERT_EQ (check.error, "");
        ASSERT_EQ (check.plugins.size(), 1u);
        EXPECT_EQ (readingOf (check, 0), peer);
        ++compared;

        options.environment = {"LV2_PATH=" + withoutSpecifications.path};
        const auto alone = checkOutput (runScanner ({"LV2", uri}, options).out());
        ASSERT_EQ (alone.plugins.size(), 1u) << "without the specification bundles";
        auto aloneReading = readingOf (alone, 0);

        // A class from another vocabulary is known only where its bundle is (lv2-dev's schemas give doap's
        // Project a class label, "Prijekt" first); without it lilv falls back to lv2:Plugin. Every class of
        // LV2's core has a label ending in "Plugin", and those must come out the same.
        const auto isCoreLabel = [] (const std::string& label)
        { return label.size() >= 6 && label.compare (label.size() - 6, 6, "Plugin") == 0; };

        if (aloneReading.category == "Plugin" && ! isCoreLabel (peer.category))
            aloneReading.category = peer.category;

        EXPECT_EQ (aloneReading, peer) << "without the specification bundles";
    }

    if (compared == 0)
        GTEST_SKIP() << "no LV2 plug-in of the named packages is installed, or lilv-utils is missing";
}

namespace
{
// The PLUGIN elements of a scan's document, with the moment of the scan left out.
std::string elementsOf (const std::string& out)
{
    const std::string open = "<VALIDPLUGINDESCRIPTIONS>\r\n", close = "</VALIDPLUGINDESCRIPTIONS>";
    const auto start = out.find (open), end = out.find (close);

    if (start == std::string::npos || end == std::string::npos)
        return {};

    static const std::regex time ("infoUpdateTime=\"[0-9a-f]+\"");
    return std::regex_replace (out.substr (start + open.size(), end - start - open.size()), time,
                               "infoUpdateTime=\"*\"");
}
} // namespace

TEST (OtherFormats, DescribesEveryPlugInOfAnLv2BundleAsItsUriScanDoes)
{
    // The fixture by a relative path, and the real bundles, one of which (CycleShifter) has a class from a
    // specification other than the core one when lv2-dev is installed.
    std::vector<std::pair<std::string, std::string>> cases = {
        {fs::relative (fixtureLv2Path + "/zav-fixtures.lv2").string(), fixtureLv2Path}};

    // The real bundles through a search path of links to them and to lv2-dev's, so that each is found once.
    ScanFolder installed;
    linkLv2BundlesOfPackages (installed, {ZAV_PACKAGES_LV2_SPECIFICATIONS});

    for (const auto& bundle : linkLv2BundlesOfPackages (installed, {ZAV_PACKAGES_LV2}))
        cases.push_back ({installed / fs::path (bundle).filename().string(), installed.path});

    for (const auto& [bundle, searchPath] : cases)
    {
        SCOPED_TRACE (bundle);
        ScanOptions options;
        options.environment = {"LV2_PATH=" + searchPath};

        const auto scan = runScanner ({"LV2", bundle}, options);
        ASSERT_EQ (describeEnd (scan.result), "exit status 0") << scan.err();
        EXPECT_THAT (scan.out(), testing::StartsWith (beginScanLineOf ("LV2", bundle)));
        const auto check = checkOutput (scan.out());
        ASSERT_EQ (check.error, "");
        ASSERT_FALSE (check.plugins.empty());

        std::string byUri;

        for (size_t i = 0; i < check.plugins.size(); ++i)
            byUri += elementsOf (runScanner ({"LV2", check.value (i, "file")}, options).out());

        EXPECT_EQ (elementsOf (scan.out()), byUri);
    }
}

// A host that is asked for plug-ins URI by URI scans each bundle once: the scanner names the bundle and the
// plug-ins that a scan of each URI takes from it, before it reads the bundle, then scans the bundle.
TEST (OtherFormats, NamesTheBundleOfAnLv2UriAndItsPlugInsBeforeScanningTheWholeBundleWhenAsked)
{
    TemporaryFolder first, second;
    writeLv2Bundle (first / "a.lv2", {"urn:zav:test:shared"});
    writeLv2Bundle (second / "b.lv2", {"urn:zav:test:shared", "urn:zav:test:b1", "urn:zav:test:b2"});
    const auto bundle = second / "b.lv2";
    ScanOptions plain, whole;
    plain.environment = {"LV2_PATH=" + first.path + ":" + second.path};
    whole.environment = {plain.environment[0], "ZAV_LV2_WHOLE_BUNDLE=1"};

    // The shared URI is taken from the bundle before, so it is not among b.lv2's.
    const auto scan = runScanner ({"LV2", "urn:zav:test:b2"}, whole);
    ASSERT_EQ (describeEnd (scan.result), "exit status 0") << scan.err();
    const auto lines =
        "LV2 bundle: " + bundle + "\nLV2 plug-in: urn:zav:test:b1\nLV2 plug-in: urn:zav:test:b2\n";
    EXPECT_THAT (scan.out(), testing::StartsWith (lines + beginScanLineOf ("LV2", bundle)));
    const auto ofBundle = runScanner ({"LV2", bundle}, plain);
    EXPECT_NE (elementsOf (ofBundle.out()), "");
    EXPECT_EQ (elementsOf (scan.out()), elementsOf (ofBundle.out()));

    EXPECT_THAT (runScanner ({"LV2", "urn:zav:test:shared"}, whole).out(),
                 testing::StartsWith ("LV2 bundle: " + (first / "a.lv2") +
                                      "\nLV2 plug-in: urn:zav:test:shared\nBegin scan: "));

    // A URI that no manifest declares has no bundle to name: its own request's output, byte for byte.
    EXPECT_EQ (runScanner ({"LV2", "urn:zav:test:undeclared"}, whole).out(),
               runScanner ({"LV2", "urn:zav:test:undeclared"}, plain).out());
}

// A parent that found which bundle holds a URI, and every plug-in that bundle declares, names it, and the
// scanner reads that manifest alone, wherever the bundle is; a bundle whose manifest does not bear the claim
// out (a wrong one, one changed or gone since) has it search the path as it does without.
TEST (OtherFormats, TakesTheLv2BundleTheParentNamesAsTheUrisHolderWhenItsManifestDeclaresTheUri)
{
    TemporaryFolder search, elsewhere;
    writeLv2Bundle (search / "a.lv2", {"urn:zav:test:a1"});
    writeLv2Bundle (search / "c.lv2", {"urn:zav:test:c1", "urn:zav:test:c2"});
    writeLv2Bundle (elsewhere / "e.lv2", {"urn:zav:test:e1"});
    writeLv2Bundle (elsewhere / "broken.lv2", {"urn:zav:test:c1"});
    std::ofstream (elsewhere / "broken.lv2/manifest.ttl", std::ios::app) << "<urn:zav:test:x a";
    writeLv2Bundle (elsewhere / "changed.lv2", {"urn:zav:test:c1"});
    writeLv2Bundle (elsewhere / "changed.lv2", {"urn:zav:test:other"});
    ScanOptions plain;
    plain.environment = {"LV2_PATH=" + search.path};
    const auto linesOf = [] (const std::string& bundle, const std::vector<std::string>& uris)
    {
        auto lines = "LV2 bundle: " + bundle + "\n";

        for (const auto& uri : uris)
            lines += "LV2 plug-in: urn:zav:test:" + uri + "\n";

        return lines + beginScanLineOf ("LV2", bundle);
    };
    const auto ofC = linesOf (search / "c.lv2", {"c1", "c2"});
    const struct
    {
        const char* name;
        std::string holder, asked, output;
    } cases[] = {
        {"right", search / "c.lv2", "urn:zav:test:c2", ofC},
        {"right, with a slash after", search / "c.lv2/", "urn:zav:test:c1", ofC},
        {"outside the search path", elsewhere / "e.lv2", "urn:zav:test:e1",
         linesOf (elsewhere / "e.lv2", {"e1"})},
        {"declares another URI", search / "a.lv2", "urn:zav:test:c1", ofC},
        {"no longer declares it", elsewhere / "changed.lv2", "urn:zav:test:c1", ofC},
        {"manifest unreadable", elsewhere / "broken.lv2", "urn:zav:test:c1", ofC},
        {"gone", elsewhere / "gone.lv2", "urn:zav:test:c1", ofC},
        {"no bundle", elsewhere.path, "urn:zav:test:c1", ofC},
        {"empty", "", "urn:zav:test:c1", ofC},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScanOptions named;
        named.environment = {plain.environment[0], "ZAV_LV2_WHOLE_BUNDLE=1", "ZAV_LV2_HOLDER=" + c.holder};
        const auto scan = runScanner ({"LV2", c.asked}, named);
        ASSERT_EQ (describeEnd (scan.result), "exit status 0") << scan.err();
        EXPECT_THAT (scan.out(), testing::StartsWith (c.output));

        const auto bundle = c.output.substr (12, c.output.find ('\n') - 12);
        const auto ofBundle = runScanner ({"LV2", bundle}, plain);
        EXPECT_NE (elementsOf (ofBundle.out()), "");
        EXPECT_EQ (elementsOf (scan.out()), elementsOf (ofBundle.out()));
    }
}

// A scanner that searched for the bundle tells, when asked, which other bundles hold every plug-in they
// declare, in lilv's order: not one that lilv takes a declared URI of from elsewhere, nor the bundle its own
// lines name whole; nothing when it read only the bundle its parent named.
TEST (OtherFormats, TellsWhichOtherLv2BundlesHoldEveryPlugInTheyDeclareWhenAsked)
{
    TemporaryFolder first, second, third;
    writeLv2Bundle (first / "a.lv2", {"urn:zav:test:shared"});
    writeLv2Bundle (second / "b.lv2", {"urn:zav:test:shared", "urn:zav:test:b1", "urn:zav:test:b2"});
    writeLv2Bundle (third / "c.lv2", {"urn:zav:test:c1", "urn:zav:test:c2"});
    const auto path = "LV2_PATH=" + first.path + ":" + second.path + ":" + third.path;
    const auto a = "LV2 holding bundle: " + (first / "a.lv2") + "\nLV2 held plug-in: urn:zav:test:shared\n";
    const auto c = "LV2 holding bundle: " + (third / "c.lv2") +
                   "\nLV2 held plug-in: urn:zav:test:c1\nLV2 held plug-in: urn:zav:test:c2\n";
    const auto ofB = "LV2 bundle: " + (second / "b.lv2") +
                     "\nLV2 plug-in: urn:zav:test:b1\nLV2 plug-in: urn:zav:test:b2\n";
    const auto ofC = "LV2 bundle: " + (third / "c.lv2") + "\n";
    const struct
    {
        const char* asked;
        std::vector<std::string> more;
        std::string lines;
    } cases[] = {
        {"urn:zav:test:b1", {}, ofB + a + c},
        {"urn:zav:test:c2", {}, ofC + "LV2 plug-in: urn:zav:test:c1\nLV2 plug-in: urn:zav:test:c2\n" + a},
        {"urn:zav:test:c2", {"ZAV_LV2_BUNDLE_PART=1"}, ofC + "LV2 plug-in: urn:zav:test:c2\n" + a + c},
        {"urn:zav:test:c2",
         {"ZAV_LV2_HOLDER=" + (third / "c.lv2")},
         ofC + "LV2 plug-in: urn:zav:test:c1\nLV2 plug-in: urn:zav:test:c2\n"},
    };

    for (const auto& t : cases)
    {
        SCOPED_TRACE (t.lines);
        ScanOptions plain, asked;
        plain.environment = {path, "ZAV_LV2_WHOLE_BUNDLE=1"};
        plain.environment.insert (plain.environment.end(), t.more.begin(), t.more.end());
        asked.environment = plain.environment;
        asked.environment.push_back ("ZAV_LV2_HOLDINGS=1");
        const auto scan = runScanner ({"LV2", t.asked}, asked);
        ASSERT_EQ (describeEnd (scan.result), "exit status 0") << scan.err();
        EXPECT_THAT (scan.out(), testing::StartsWith (t.lines + "Begin scan: "));
        EXPECT_EQ (elementsOf (scan.out()), elementsOf (runScanner ({"LV2", t.asked}, plain).out()));
    }
}

// Threads that share a large bundle ask for it in parts: the bundle's URIs dealt in turn to as few parts of
// at most the size asked as take them all, so that URIs asked in their order fall in different parts.
TEST (OtherFormats, DescribesThePartOfAnLv2BundleThatHoldsTheAskedUriWhenAskedForParts)
{
    TemporaryFolder search;
    const auto bundle = search / "many.lv2";
    writeLv2Bundle (bundle, {"urn:zav:test:m1", "urn:zav:test:m2", "urn:zav:test:m3", "urn:zav:test:m4",
                             "urn:zav:test:m5"});
    ScanOptions plain;
    plain.environment = {"LV2_PATH=" + search.path};
    const struct
    {
        const char* partSize;
        const char* asked;
        std::vector<std::string> part; // as the lines name them and the document describes them
    } cases[] = {
        {"2", "urn:zav:test:m4", {"m1", "m4"}},
        {"2", "urn:zav:test:m2", {"m2", "m5"}},
        {"2", "urn:zav:test:m3", {"m3"}},
        {"1", "urn:zav:test:m5", {"m5"}},
        {"4", "urn:zav:test:m5", {"m1", "m3", "m5"}},
        {"5", "urn:zav:test:m3", {"m1", "m2", "m3", "m4", "m5"}},
        {"0", "urn:zav:test:m3", {"m1", "m2", "m3", "m4", "m5"}},
        {"two", "urn:zav:test:m3", {"m1", "m2", "m3", "m4", "m5"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.partSize) + " " + c.asked);
        ScanOptions parts;
        parts.environment = {plain.environment[0], "ZAV_LV2_WHOLE_BUNDLE=1",
                             std::string ("ZAV_LV2_BUNDLE_PART=") + c.partSize};
        const auto scan = runScanner ({"LV2", c.asked}, parts);
        ASSERT_EQ (describeEnd (scan.result), "exit status 0") << scan.err();
        std::string lines = "LV2 bundle: " + bundle + "\n", byUri;

        for (const auto& name : c.part)
        {
            lines += "LV2 plug-in: urn:zav:test:" + name + "\n";
            byUri += elementsOf (runScanner ({"LV2", "urn:zav:test:" + name}, plain).out());
        }

        EXPECT_THAT (scan.out(), testing::StartsWith (lines + beginScanLineOf ("LV2", bundle)));
        EXPECT_EQ (elementsOf (scan.out()), byUri);
    }
}

// lilv takes a URI that two bundles declare from the later one when its version (lv2:minorVersion, then
// lv2:microVersion, each 0 unless both are given, read from the manifest and the plug-in's rdfs:seeAlso
// files) is higher, and then drops the earlier bundle whole; an earlier bundle with the higher version makes
// it pass over the later one whole. The scanner describes what JUCE's world of lilv holds.
// The scanner describes what JUCE's world of lilv holds (tests/Lv2TwoBundles.h).
TEST (OtherFormats, TakesAnLv2UriDeclaredByTwoBundlesFromTheOneLilvKeeps)
{
    for (const auto& c : lv2TwoBundleCases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder first, second;
        writeLv2TwoBundles (c, first.path, second.path);

        ScanOptions plain, whole;
        plain.environment = {"LV2_PATH=" + first.path + ":" + second.path};
        whole.environment = {plain.environment[0], "ZAV_LV2_WHOLE_BUNDLE=1"};

        // In URI order, as the bundle's lines name them.
        const std::vector<std::pair<std::string, std::string>> holders = {
            {"urn:zav:test:a1", c.a1}, {"urn:zav:test:b1", c.b1}, {"urn:zav:test:shared", c.shared}};

        // The bundle's lines name it and the URIs it holds, each of which a scan describes from it.
        const auto linesFrom = [&] (const std::string& from)
        {
            std::string lines = "LV2 bundle: " + (from == "a" ? first / "a.lv2" : second / "b.lv2") + "\n";

            for (const auto& [held, heldFrom] : holders)
                if (heldFrom == from)
                    lines += "LV2 plug-in: " + held + "\n";

            return lines + "Begin scan: ";
        };
        std::map<std::string, std::string> fromOf (holders.begin(), holders.end());

        for (const auto& [uri, from] : holders)
        {
            SCOPED_TRACE (uri);
            const auto scan = runScanner ({"LV2", uri}, plain);
            ASSERT_EQ (describeEnd (scan.result), "exit status 0") << scan.err();
            const auto check = checkOutput (scan.out());
            ASSERT_EQ (check.error, "");
            ASSERT_EQ (check.plugins.size(), from.empty() ? 0u : 1u);

            if (from.empty())
                continue;

            EXPECT_EQ (check.value (0, "name"), from);
            EXPECT_THAT (runScanner ({"LV2", uri}, whole).out(), testing::StartsWith (linesFrom (from)));

            // What the search tells of the other bundle holds: named as the holder of its URIs, it gives
            // the lines the search gives.
            auto told = whole;
            told.environment.push_back ("ZAV_LV2_HOLDINGS=1");

            for (const auto& holding :
                 zav::readLv2BundleLines (runScanner ({"LV2", uri}, told).out()).holdings)
                for (const auto& held : holding.uris)
                {
                    SCOPED_TRACE (holding.folder + " " + held);
                    auto named = whole;
                    named.environment.push_back ("ZAV_LV2_HOLDER=" + holding.folder);
                    ASSERT_NE (fromOf[held], "");
                    EXPECT_THAT (runScanner ({"LV2", held}, named).out(),
                                 testing::StartsWith (linesFrom (fromOf[held])));
                }
        }
    }
}

TEST (OtherFormats, ReadsNoOtherPlugInBundleForAnLv2Scan)
{
    // A manifest that never reads to its end (a FIFO without a writer) stalls whatever opens it as lilv does.
    // By URI, the scan stops at the bundle that declares the URI; a plug-in whose class may come from another
    // specification (CycleShifter: doap's Project) loads only the bundles that declare no plug-in.
    TemporaryFolder stuck;
    fs::create_directories (stuck / "stuck.lv2");
    ASSERT_EQ (::mkfifo ((stuck / "stuck.lv2/manifest.ttl").c_str(), 0600), 0);

    std::vector<std::pair<std::string, std::string>> cases = {
        {"urn:zav:fixtures:utf8-instrument", fixtureLv2Path}};

    for (const auto& file : filesOfPackages ({"dpf-plugins-lv2"}))
        if (fs::path (file).filename() == "CycleShifter.lv2" && fs::is_directory (file))
        {
            const auto folder = fs::path (file).parent_path().string();
            cases.push_back ({file, folder});
            const auto check = checkOutput (runScanner ({"LV2", file}).out());

            for (size_t i = 0; i < check.plugins.size(); ++i)
                cases.push_back ({check.value (i, "file"), folder});
        }

    for (const auto& [identifier, searchPath] : cases)
    {
        SCOPED_TRACE (identifier);
        ScanOptions alone, withStuck;
        alone.environment = {"LV2_PATH=" + searchPath};
        withStuck.environment = {"LV2_PATH=" + searchPath + ":" + stuck.path};
        withStuck.timeLimit = std::chrono::seconds (10); // a stuck scan fails rather than stalls the suite

        const auto expected = runScanner ({"LV2", identifier}, alone);
        const auto scan = runScanner ({"LV2", identifier}, withStuck);
        ASSERT_EQ (describeEnd (scan.result), "exit status 0") << scan.err();
        EXPECT_NE (elementsOf (scan.out()), "");
        EXPECT_EQ (elementsOf (scan.out()), elementsOf (expected.out()));
    }
}

TEST (OtherFormats, LoadsTheSpecificationBundlesZavScanNamesInPlaceOfTheSearchPaths)
{
    // A specification whose data never reads to its end (a FIFO) stalls whatever loads it. Once the variable
    // names the specifications (here lv2-dev's, when installed), they are the ones a plug-in whose class the
    // core does not settle (CycleShifter's) is described with, and the stalling one on the path is left
    // alone.
    TemporaryFolder stalling;
    fs::create_directories (stalling / "stall.lv2");
    std::ofstream (stalling / "stall.lv2/manifest.ttl")
        << "<urn:zav:stall> a <http://lv2plug.in/ns/lv2core#Specification> ;\n"
           "    <http://www.w3.org/2000/01/rdf-schema#seeAlso> <data.ttl> .\n";
    ASSERT_EQ (::mkfifo ((stalling / "stall.lv2/data.ttl").c_str(), 0600), 0);

    std::string specifications;

    for (const auto& bundle : filesOfPackages ({ZAV_PACKAGES_LV2_SPECIFICATIONS}))
        if (fs::path (bundle).extension() == ".lv2" && fs::is_directory (bundle))
            specifications += bundle + ":";

    for (const auto& file : filesOfPackages ({"dpf-plugins-lv2"}))
        if (fs::path (file).filename() == "CycleShifter.lv2" && fs::is_directory (file))
        {
            const auto folder = fs::path (file).parent_path().string();
            ScanOptions named, withStall;
            named.environment = {"LV2_PATH=" + folder, "ZAV_LV2_SPECIFICATIONS=" + specifications};
            withStall.environment = {"LV2_PATH=" + folder + ":" + stalling.path,
                                     "ZAV_LV2_SPECIFICATIONS=" + specifications};
            withStall.timeLimit = std::chrono::seconds (10);

            const auto expected = runScanner ({"LV2", file}, named);
            const auto scan = runScanner ({"LV2", file}, withStall);
            ASSERT_EQ (describeEnd (scan.result), "exit status 0") << scan.err();
            EXPECT_NE (elementsOf (scan.out()), "");
            EXPECT_EQ (elementsOf (scan.out()), elementsOf (expected.out()));
        }
}

namespace
{
struct Vst3Case
{
    std::string name;
    std::string bundle; // in the fixture folder
    Reading reading;
    std::string version;
    std::string uid;      // JUCE's deprecatedUid, a hash of the class id as the plug-in gives it
    std::string uniqueId; // JUCE's uniqueId, a hash of the class id in the COM-compatible order
};

void PrintTo (const Vst3Case& c, std::ostream* out)
{
    *out << c.name;
}

// A text as vst3_filled_texts writes it: the whole array, its start padded with dots up to a last "\u00fc".
std::string filledText (const std::string& start, size_t size)
{
    return start + std::string (size - 2 - start.size(), '.') + "\u00fc";
}

// The hand-written module's code has no C++ types, as a plug-in's are foreign to the host: a sanitizer build
// shows with it that JUCE's VST3 host runs without the vptr check's report. The other is the kind of bundle
// most Linux VST3 plug-ins are: JUCE's own plug-in client, with its factory and bus layout.
const Vst3Case vst3Cases[] = {
    {"hand_written_module",
     "minimal_vst3.vst3",
     {"Zav Minimal VST3", "Zav Fixtures", "2", "2", "Audio Module Class", "0"},
     "",
     "48fad344",
     "f1b30a16"},
    {"built_by_juces_plugin_client",
     "Zav Juce Gain.vst3",
     {"Zav Juce Gain", "Zav Fixtures", "2", "2", "Fx", "0"},
     "1.2.3",
     "4150e4",
     "9a9fcf52"},
    // Its factory's vendor and its class's name, subcategories and version fill their arrays with no
    // terminator, each followed by other text (the name by whatever the host's memory holds).
    {"fills_its_text_fields_to_the_last_byte",
     "vst3_filled_texts.vst3",
     {filledText ("Zav Filled VST3 Name", 64), filledText ("Zav Fixtures Filled Vendor", 64), "2", "2",
      filledText ("Fx|Instrument|Filled", 128), "1"},
     filledText ("1.2.3.4 filled version", 64),
     "48fad344",
     "f1b30a16"},
};

class Vst3Fixture : public testing::TestWithParam<Vst3Case>
{
};
} // namespace

TEST_P (Vst3Fixture, IsDescribedAsJucesVst3HostSeesIt)
{
    const auto bundle = std::string (ZAV_FIXTURE_DIR) + "/" + GetParam().bundle;
    const auto scan = runScanner ({"VST3", bundle});
    EXPECT_EQ (describeEnd (scan.result), "exit status 0") << scan.err();
    EXPECT_THAT (scan.out(), testing::StartsWith (beginScanLineOf ("VST3", bundle)));

    const auto check = checkOutput (scan.out());
    ASSERT_EQ (check.error, "");
    ASSERT_EQ (check.plugins.size(), 1u);
    EXPECT_EQ (readingOf (check, 0), GetParam().reading);
    EXPECT_EQ (check.value (0, "format"), "VST3");
    EXPECT_EQ (check.value (0, "file"), bundle);
    EXPECT_EQ (check.value (0, "uid"), GetParam().uid);
    EXPECT_EQ (check.value (0, "uniqueId"), GetParam().uniqueId);

    if (! GetParam().version.empty())
    {
        EXPECT_EQ (check.value (0, "version"), GetParam().version);
    }

    withTimesChecked (scan);
}

INSTANTIATE_TEST_SUITE_P (OtherFormats, Vst3Fixture, testing::ValuesIn (vst3Cases), caseName);
