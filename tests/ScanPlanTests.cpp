/*
 * Checks how planScans decides between reusing an earlier result and scanning again, and how
 * mergeList writes the outcomes back. The first test goes the whole way: real files and an earlier
 * list go into a plan, the plan's reused results are extended with made-up outcomes, and the
 * merged list is compared key by key. The later tests cover the order in which scans start, the
 * dates inside a bundle folder, and the splitting of LV2 bundles into entries per URI. Files have
 * to be written before the list is filled, since current entries carry their real file times.
 */
#include "client/ScanOutcome.h"
#include "client/ScannerOutputParser.h"
#include "protocol/ScanProtocol.h"
#include "tests/ScannerTexts.h"
#include "tests/TemporaryFolder.h"
#include "util/FileSystem.h"
#include "zav-scan/BundleList.h"
#include "zav-scan/PluginFileSearch.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/PluginSearch.h"
#include "zav-scan/ScanPlan.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
using testing::ElementsAre;

using namespace scannerTexts;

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
    // The prefix puts this path behind the other files of the folder, which fixes its place in the
    // sorted list expected below.
    const auto link = folder.path + "/z-link.so";
    ::symlink (linked.c_str(), link.c_str());
    const auto unreadable = folder.path + "/locked/kept.so";

    zav::PluginList earlier;
    earlier[vst (current)] = {
        zav::KnownFile::Kind::plugins, zav::fileTimeOf (current), {"<PLUGIN current/>"}, 7};
    // The time "1" cannot match a file just written, so this entry counts as outdated. Its 9 ms
    // must survive the interrupted scan further down.
    earlier[vst (changed)] = {zav::KnownFile::Kind::plugins, "1", {"<PLUGIN changed/>"}, 9};
    earlier[vst (empty)] = {zav::KnownFile::Kind::noPlugins, zav::fileTimeOf (empty), {}, -1};
    // An empty format makes the entry hold for any format. After the merge this one is expected
    // under VST, because the file was a candidate, while elsewhere.so keeps its empty format.
    earlier[{"", failed}] = {zav::KnownFile::Kind::blacklisted, "", {}, -1};
    earlier[{"", elsewhere}] = {zav::KnownFile::Kind::blacklisted, "", {}, -1};
    // This file is never written and its folder can be read, so the merge must drop the entry.
    earlier[{"", folder.path + "/gone.so"}] = {zav::KnownFile::Kind::blacklisted, "", {}, -1};
    // Known under its other path only, as a host that searched another folder lists it.
    earlier[vst (link)] = {zav::KnownFile::Kind::plugins, zav::fileTimeOf (linked), {"<PLUGIN linked/>"}, 2};

    zav::CandidatePaths search;
    search.candidates = {changed, current, empty, failed, linked, unlisted};
    // Only the link has an earlier entry. The plan finds it through this map and reports it for
    // the candidate, linked.so.
    search.otherPaths[linked] = {link};
    const auto plan = zav::planScans (zav::vstScanFormat(), search, earlier, false);
    EXPECT_THAT (plan.toScan, ElementsAre (changed, unlisted));
    // The reused results follow the order of the candidates: current, empty, failed, linked. The
    // size is asserted first because the next lines index into the vector.
    ASSERT_EQ (plan.reused.size(), 4u);
    EXPECT_EQ (plan.reused[0].outcome, zav::Outcome::scanned);
    EXPECT_EQ (plan.reused[0].plugins.at (0).text, "<PLUGIN current/>");
    EXPECT_EQ (plan.reused[1].outcome, zav::Outcome::noPlugin);
    EXPECT_EQ (plan.reused[2].outcome, zav::Outcome::blacklisted);
    EXPECT_EQ (plan.reused[3].file, linked);
    EXPECT_EQ (plan.reused[3].outcome, zav::Outcome::scanned);
    // With the last argument true, the blacklisted failed.so is scanned again, but empty.so, known
    // to hold no plug-in, is still reused.
    EXPECT_THAT (zav::planScans (zav::vstScanFormat(), search, earlier, true).toScan,
                 ElementsAre (changed, failed, unlisted));

    // The changed file's scan was interrupted, the unlisted one crashed after 40 ms.
    auto outcomes = plan.reused;
    outcomes.push_back ({});
    outcomes.back().file = changed;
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
    // The file has to be written before the folder loses its permissions in the next step.
    folder.write ("locked/kept.so");
    ::chmod ((folder.path + "/locked").c_str(), 0);
    // Root passes permission checks and can see the file even now. The expectations are the same
    // either way; the flag only adds a hint to the failure message.
    const auto rootSeesAll = ::access (unreadable.c_str(), F_OK) == 0;

    // This must run while the folder is still locked, or kept.so would be an ordinary visible
    // file.
    const auto merged = zav::mergeList (zav::vstScanFormat(), earlier, search, outcomes);
    ::chmod ((folder.path + "/locked").c_str(), 0755);
    std::vector<std::string> files;

    // The keys sort by file first and format second, so the VST3 entry stands between two VST
    // ones. The URN comes last because "/" sorts before "u".
    for (const auto& [key, known] : merged.list)
        files.push_back ((key.format.empty() ? "any " : key.format + " ") + key.file);

    EXPECT_THAT (files,
                 ElementsAre ("VST " + changed, "VST " + current, "any " + elsewhere, "VST " + empty,
                              "VST " + failed, "VST3 " + folder.path + "/gone.vst3", "VST " + linked,
                              "VST " + unreadable, "VST " + unlisted, "VST " + link, "LV2 urn:zav:gone"));
    // The entries of other formats are kept as well but not counted here, and neither is the link,
    // which the search knew as another path of linked.so.
    EXPECT_EQ (merged.keptUnsearched, 2u)
        << "elsewhere.so and locked/kept.so" << (rootSeesAll ? " (as root)" : "");
    // An interrupted scan says nothing about the file, so the old description and its 9 ms stay.
    EXPECT_EQ (merged.list.at (vst (changed)).elements, std::vector<zav::SharedText>{"<PLUGIN changed/>"});
    EXPECT_EQ (merged.list.at (vst (changed)).scanMilliseconds, 9);
    EXPECT_EQ (merged.list.at (vst (current)).scanMilliseconds, 7);
    // A crash turns the file into a blacklisted entry that records how long the scan ran, here 40
    // ms.
    EXPECT_EQ (merged.list.at (vst (unlisted)).kind, zav::KnownFile::Kind::blacklisted);
    EXPECT_EQ (merged.list.at (vst (unlisted)).scanMilliseconds, 40);
    EXPECT_EQ (merged.list.at (vst (empty)).fileTime, zav::fileTimeOf (empty));
    EXPECT_EQ (merged.list.at (vst (linked)).elements, std::vector<zav::SharedText>{"<PLUGIN linked/>"});
    EXPECT_EQ (merged.list.at (vst (link)).elements, std::vector<zav::SharedText>{"<PLUGIN linked/>"});
}

// Files with a known duration come first, longest first (500 ms, then 3 ms), and the rest follow
// by size: 5000, 300 and 1 bytes. The candidates are passed in alphabetical order, so the result
// cannot come from leaving them as they are.
TEST (ZavScanPlan, StartsTheLongestKnownScansFirstThenTheLargestFiles)
{
    TemporaryFolder folder;
    const auto quick = folder.write ("quick.so");
    const auto slow = folder.write ("slow.so");
    const auto small = folder.write ("small.so", "x");
    const auto large = folder.write ("large.so", std::string (5000, 'x'));
    const auto middle = folder.write ("middle.so", std::string (300, 'x'));

    zav::PluginList earlier;
    // The outdated time "1" forces a new scan, yet the recorded duration still counts for the
    // order.
    earlier[vst (quick)] = {zav::KnownFile::Kind::plugins, "1", {"<PLUGIN quick/>"}, 3};
    earlier[vst (slow)] = {zav::KnownFile::Kind::plugins, "1", {"<PLUGIN slow/>"}, 500};

    zav::CandidatePaths search;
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
    // Dates the file inside as asked but the bundle folder always two hours back, so only the file
    // can make the bundle look changed. ASSERT_EQ returns without a value, so the lambda has to
    // return void.
    const auto dateFile = [&] (long long seconds)
    {
        for (const auto& path : {file, bundle})
        {
            const auto date = path == file ? seconds : now - 7200;
            const timeval times[2] = {{(time_t)date, 0}, {(time_t)date, 0}};
            ASSERT_EQ (::utimes (path.c_str(), times), 0);
        }
    };
    // Builds an entry described at the given second. The attribute holds hexadecimal milliseconds:
    // second 1 becomes 1000 and is written as "3e8".
    const auto describedAt = [] (long long seconds)
    {
        char hex[32];
        std::snprintf (hex, sizeof (hex), "%llx", seconds * 1000);
        zav::KnownFile known;
        known.elements = {std::string ("<PLUGIN name=\"b\" infoUpdateTime=\"") + hex + "\"/>"};
        return known;
    };

    // A file changed a minute ago is newer than a description made an hour ago, but older than one
    // made now.
    dateFile (now - 60);
    EXPECT_TRUE (zav::bundleChangedSinceDescribed (bundle, describedAt (now - 3600)));
    EXPECT_FALSE (zav::bundleChangedSinceDescribed (bundle, describedAt (now)));

    // A year ahead: it was as new when the bundle was described, on every run until its date comes.
    dateFile (now + 365 * 86400);
    EXPECT_FALSE (zav::bundleChangedSinceDescribed (bundle, describedAt (now)));
}

// One description per URI, as a JUCE host keeps it, however many bundles describe it and however often.
TEST (ZavScanPlan, GivesEachLv2UriOneDescriptionFromTheFirstBundleThatHasIt)
{
    const auto element = [] (const char* uri, const char* name)
    { return std::string ("<PLUGIN name=\"") + name + "\" file=\"" + uri + "\"/>"; };
    const auto bundle = [] (std::vector<std::string> elements)
    {
        zav::KnownFile known;
        known.fileTime = "5";
        known.elements.assign (elements.begin(), elements.end());
        return known;
    };

    zav::PluginList list;
    // An entry already stored under its URI, which must give way to the description from a bundle.
    list[{zav::lv2Format, "urn:x"}] = bundle ({element ("urn:x", "old")});
    list[{zav::lv2Format, "/b/copy.lv2"}] = bundle ({element ("urn:x", "copy"), element ("urn:y", "y")});
    // This bundle describes the same URI twice, and the first of the two must win.
    list[{zav::lv2Format, "/a/first.lv2"}] =
        bundle ({element ("urn:x", "first"), element ("urn:x", "again")});
    zav::PluginSearch search;
    // Both bundle paths are listed as candidates of the search, while "urn:x" is not.
    search.byFormat[zav::lv2Format].candidates = {"/a/first.lv2", "/b/copy.lv2"};
    zav::ungroupBundles (list, search);

    // The two entries keyed by bundle path are gone, and one entry per URI remains.
    ASSERT_EQ (list.size(), 2u);
    EXPECT_THAT (list.at ({zav::lv2Format, "urn:x"}).elements, ElementsAre (element ("urn:x", "first")));
    EXPECT_THAT (list.at ({zav::lv2Format, "urn:y"}).elements, ElementsAre (element ("urn:y", "y")));
    // The new entry takes over the file time of the bundle it came from.
    EXPECT_EQ (list.at ({zav::lv2Format, "urn:y"}).fileTime, "5");
}
