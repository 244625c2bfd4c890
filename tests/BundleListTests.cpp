// zav-scan's plan and merge over an earlier list, as a run takes them: grouped by bundle, planned, scanned
// (each scan ending as a case says), merged and ungrouped.
#include "protocol/ScanProtocol.h"
#include "tests/TemporaryFolder.h"
#include "util/FileSystem.h"
#include "zav-scan/BundleList.h"
#include "zav-scan/PluginSearch.h"
#include "zav-scan/ScanPlan.h"
#include "zav-scan/list/ListWriter.h"

// The bundles' writer, which on Windows names the platform's module.
#ifdef _WIN32
#include "tests/windows/Lv2Bundles.h"
#else
#include "tests/ProcessChecks.h"
#endif

#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>

namespace
{
struct RunOverList
{
    zav::RunPlan plan;
    zav::PluginList list;
};

// Every file the plan scans ends as scansEnd.
RunOverList runOver (const zav::PluginList& earlier, const zav::PluginSearch& search, zav::Outcome scansEnd)
{
    auto grouped = zav::groupBundles (earlier, search);
    RunOverList run{zav::planRun (search, grouped, false), {}};
    std::vector<zav::CandidateOutcome> scans;

    for (const auto& target : run.plan.toScan)
    {
        scans.emplace_back();
        scans.back().format = target.format;
        scans.back().file = target.identifier;
        scans.back().outcome = scansEnd;
    }

    zav::forgetPluginsOfRescannedBundles (grouped, search, scans);
    auto outcomes = run.plan.reused;
    outcomes.insert (outcomes.end(), scans.begin(), scans.end());
    run.list = zav::mergeRun (std::move (grouped), search, outcomes).list;
    return run;
}

std::string hexTime (long long milliseconds)
{
    char hex[32];
    std::snprintf (hex, sizeof (hex), "%llx", milliseconds);
    return hex;
}

// Described now, or long before anything in the folder was made.
std::string describedAt (bool now)
{
    return now ? hexTime (std::chrono::duration_cast<std::chrono::milliseconds> (
                              std::chrono::system_clock::now().time_since_epoch())
                              .count() +
                          1000)
               : "1";
}

zav::KnownFile described (const std::string& format, const std::string& file, const std::string& fileTime,
                          const std::string& infoUpdateTime)
{
    zav::KnownFile known;
    known.fileTime = fileTime;
    known.scanMilliseconds = 5;
    known.elements = {"<PLUGIN name=\"p\" format=\"" + format + "\" file=\"" + file + "\" fileTime=\"" +
                      fileTime + "\" infoUpdateTime=\"" + infoUpdateTime + "\" uid=\"1\"/>"};
    return known;
}

zav::PluginSearch searchOf (const std::string& folder)
{
    return zav::findPlugins ({&zav::lv2ScanFormat(), &zav::vst3ScanFormat()}, {folder}, true);
}
} // namespace

// A list edited by hand, or by another tool, may name an LV2 plug-in by something that is no URI; the run
// keeps such an entry as it was, beside a bundle whose descriptions it groups and ungroups.
TEST (ZavScanBundleList, KeepsAnLv2EntryThatNamesNoUriAsItWas)
{
    const struct
    {
        const char* key;
        const char* elementFile;
    } cases[] = {
        {"foo", "foo"},                 // its element names the entry itself
        {"lib/bar.lv2", "lib/bar.lv2"}, // a relative folder
        {"baz", "urn:zav:elsewhere"},   // its element names another plug-in
        {"qux", "urn:zav:a"},           // one the bundle holds
        {nullptr, nullptr},             // the bundle itself
    };

    for (const auto& c : cases)
    {
        TemporaryFolder folder;
        const auto bundle = folder / "b.lv2";
        const auto key = c.key != nullptr ? std::string (c.key) : bundle;
        SCOPED_TRACE (key);
        writeLv2Bundle (bundle, {"urn:zav:a", "urn:zav:b"});
        const auto search = searchOf (folder.path);
        const auto fileTime = zav::fileTimeOf (bundle);

        zav::PluginList earlier;
        earlier[{zav::lv2Format, "urn:zav:a"}] =
            described (zav::lv2Format, "urn:zav:a", fileTime, describedAt (true));
        earlier[{zav::lv2Format, "urn:zav:b"}] =
            described (zav::lv2Format, "urn:zav:b", fileTime, describedAt (true));
        earlier[{zav::lv2Format, key}] = described (
            zav::lv2Format, c.elementFile != nullptr ? c.elementFile : bundle, fileTime, describedAt (true));

        const auto run = runOver (earlier, search, zav::Outcome::scanned);
        EXPECT_TRUE (run.plan.toScan.empty());
        EXPECT_TRUE (run.list == earlier) << zav::writePluginList (run.list);
    }
}

// A run stopped while a changed bundle is scanned again writes what the earlier list said of it, as it does
// for a changed file; so does one whose scans all end, for a bundle that was not scanned to its end.
TEST (ZavScanBundleList, KeepsTheEarlierDescriptionsOfABundleWhoseScanWasCutShort)
{
    const struct
    {
        const char* name;
        bool piecesAgree;
        zav::Outcome scansEnd;
    } cases[] = {
        {"LV2 changed inside", true, zav::Outcome::interrupted},
        {"LV2 whose plug-ins' entries disagree", false, zav::Outcome::interrupted},
        {"VST3 changed inside", true, zav::Outcome::interrupted},
        {"LV2 whose scanner could not be started", true, zav::Outcome::notStarted},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder folder;
        zav::PluginList earlier;
        std::string bundle;

        if (std::string (c.name).rfind ("VST3", 0) == 0)
        {
            bundle = folder / "v.vst3";
            folder.write ("v.vst3/Contents/x86_64-linux/v.so");
            earlier[{zav::vst3Format, bundle}] =
                described (zav::vst3Format, bundle, zav::fileTimeOf (bundle), describedAt (false));
        }
        else
        {
            bundle = folder / "b.lv2";
            writeLv2Bundle (bundle, {"urn:zav:a", "urn:zav:b"});
            const auto fileTime = zav::fileTimeOf (bundle);
            earlier[{zav::lv2Format, "urn:zav:a"}] =
                described (zav::lv2Format, "urn:zav:a", fileTime, describedAt (false));
            earlier[{zav::lv2Format, "urn:zav:b"}] =
                described (zav::lv2Format, "urn:zav:b", c.piecesAgree ? fileTime : "2", describedAt (false));
        }

        const auto run = runOver (earlier, searchOf (folder.path), c.scansEnd);
        ASSERT_EQ (run.plan.toScan.size(), 1u);
        EXPECT_EQ (run.plan.toScan[0].identifier, bundle);
        EXPECT_TRUE (run.list == earlier) << zav::writePluginList (run.list);
    }
}

// A run reads a description's file (its piece) and times by attribute, in JUCE's layout and the scanner's.
TEST (ZavScanBundleList, ReadsADescriptionsAttributesOneByOne)
{
    const struct
    {
        const char* element;
        const char* name;
        const char* value;
    } cases[] = {
        {"<PLUGIN manufacturer=\"Rob file=\" file=\"urn:a\"/>", "file", "urn:a"},
        {"<PLUGIN name=\"a infoUpdateTime=\" infoUpdateTime=\"5\"/>", "infoUpdateTime", "5"},
        {"<PLUGIN name=\"n\"\r\n          file=\"/p/a.so\" uid=\"1\"/>", "file", "/p/a.so"},
        {"<PLUGIN name=\"file\" descriptiveName=\"\"/>", "descriptiveName", ""},
        {"<PLUGIN name=\"file\"/>", "file", ""},
        {"<PLUGIN name=\"cut", "name", ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.element);
        EXPECT_EQ (zav::attributeOf (c.element, c.name), c.value);
    }
}
