// The LV2 bundle policy that zav-scan and the host library share: which ends of a bundle's scan split it,
// and what the bundle and its plug-ins are given once it is split.
#include "client/Lv2BundlePolicy.h"

#include <gmock/gmock.h>

using testing::ElementsAre;
using testing::IsEmpty;

namespace
{
// Builds a scan result with only the file, outcome and reason set; each test adds the file times
// and plug-ins it needs. The reason is the bare outcome name, which is why the expected texts
// below begin with "crashed" or "timed out".
zav::CandidateOutcome scanOf (const std::string& file, zav::Outcome outcome)
{
    zav::CandidateOutcome scan;
    scan.file = file;
    scan.outcome = outcome;
    scan.reason = zav::outcomeName (outcome);
    return scan;
}
} // namespace

TEST (Lv2BundlePolicy, SplitsABundleOnlyWhenItsScanFailed)
{
    // Walks every outcome, so one added to the enumeration is expected not to split a bundle until
    // it is listed here as a failure.
    for (const auto outcome : zav::allOutcomes)
    {
        SCOPED_TRACE (zav::outcomeKey (outcome));
        const auto failed = outcome == zav::Outcome::crashed || outcome == zav::Outcome::timedOut ||
                            outcome == zav::Outcome::quit || outcome == zav::Outcome::unreadable ||
                            outcome == zav::Outcome::blacklisted;
        EXPECT_EQ (zav::splitsLv2Bundle (outcome), failed);
    }
}

// The part size is plugins / (4 * threads), rounded up and at least 1. 579 plug-ins on 15 threads
// give 579 / 60 = 9.65, so 10; 9 on 2 give 9 / 8, so 2; none on 4 still give 1. With 0 or 1
// threads the size is 0, which stands for an undivided bundle.
TEST (Lv2BundlePolicy, SharesABundleAmongThreadsOnlyInPartsOfAQuarterOfAThreadsShare)
{
    const struct
    {
        unsigned int threads;
        std::size_t plugins;
        std::size_t partSize;
        const char* entry;
    } cases[] = {
        {0, 579, 0, ""},
        {1, 579, 0, ""},
        {15, 579, 10, "ZAV_LV2_BUNDLE_PART=10"},
        {15, 600, 10, "ZAV_LV2_BUNDLE_PART=10"},
        {2, 9, 2, "ZAV_LV2_BUNDLE_PART=2"},
        {4, 4, 1, "ZAV_LV2_BUNDLE_PART=1"},
        {4, 0, 1, "ZAV_LV2_BUNDLE_PART=1"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.threads) + " threads, " + std::to_string (c.plugins) + " plug-ins");
        EXPECT_EQ (zav::lv2BundlePartSize (c.threads, c.plugins), c.partSize);
        // A part size of 0 must yield an empty entry, not "ZAV_LV2_BUNDLE_PART=0".
        EXPECT_EQ (zav::lv2BundlePartEntry (c.partSize), c.entry);
    }
}

TEST (Lv2BundlePolicy, PutsTheFoldersOfTheSplitBundlesFirstInTheSearchPath)
{
    const struct
    {
        std::vector<std::string> bundles;
        const char* searchPath;
        const char* entry;
    } cases[] = {
#ifdef _WIN32
        // Drive letters hold ':', so the list takes ';'; either separator ends a folder.
        {{"C:\\a\\x.lv2", "D:/b/z.lv2", "C:\\a\\y.lv2"},
         "C:\\lv2;D:\\opt\\lv2",
         "LV2_PATH=C:\\a;D:/b;C:\\lv2;D:\\opt\\lv2"},
        {{"C:\\x.lv2"}, "", "LV2_PATH=C:\\"},
        {{"\\\\server\\share\\x.lv2"}, "", "LV2_PATH=\\\\server\\share"},
#else
        {{"/a/x.lv2", "/b/z.lv2", "/a/y.lv2"},
         "/usr/lib/lv2:/opt/lv2",
         "LV2_PATH=/a:/b:/usr/lib/lv2:/opt/lv2"},
        {{"/a\\b/x.lv2"}, "", "LV2_PATH=/a\\b"},
#endif
        {{"/x.lv2"}, "", "LV2_PATH=/"},
        {{}, "/usr/lib/lv2", "LV2_PATH=/usr/lib/lv2"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry);
        EXPECT_EQ (zav::lv2PathForPluginsAlone (c.bundles, c.searchPath), c.entry);
    }
}

TEST (Lv2BundlePolicy, GivesASplitBundleWhatItsPluginsAloneDescribedAndBlacklistsTheOthersAlone)
{
    auto bundle = scanOf ("/p/a.lv2", zav::Outcome::crashed);
    // Only the bundle carries this time; the plug-in taken over from a piece must end up with it.
    bundle.fileTime = "18a";
    std::vector<zav::CandidateOutcome> pieces{scanOf ("urn:x", zav::Outcome::scanned),
                                              scanOf ("urn:y", zav::Outcome::crashed)};
    pieces[0].plugins.push_back ({zav::SharedText ("<PLUGIN x/>"), "urn:x", ""});
    // Set so that the check on failedAlone shows the time being cleared, not merely absent from
    // the start.
    pieces[1].fileTime = "1";
    std::vector<zav::CandidateOutcome> failedAlone;
    zav::takeOverLv2PluginScans (bundle, pieces.begin(), pieces.end(), failedAlone);

    // One described plug-in is enough to turn the crashed bundle into a scanned one; the first
    // failure survives only in the reason.
    EXPECT_EQ (bundle.outcome, zav::Outcome::scanned);
    EXPECT_EQ (bundle.reason, "crashed; split into per-plug-in scans, which described 1 of 2 plug-ins");
    // Fatal on a mismatch, because the next line indexes the vector.
    ASSERT_EQ (bundle.plugins.size(), 1u);
    EXPECT_EQ (bundle.plugins[0].fileTime, "18a");
    ASSERT_EQ (failedAlone.size(), 1u);
    EXPECT_EQ (failedAlone[0].file, "urn:y");
    EXPECT_EQ (failedAlone[0].fileTime, "");

    // One plug-in cut short leaves the bundle as the earlier list has it.
    auto cut = scanOf ("/p/b.lv2", zav::Outcome::timedOut);
    std::vector<zav::CandidateOutcome> cutPieces{scanOf ("urn:z", zav::Outcome::scanned),
                                                 scanOf ("urn:w", zav::Outcome::interrupted)};
    // Drops urn:y, left by the first call, so that the final check sees only what the second call
    // adds.
    failedAlone.clear();
    zav::takeOverLv2PluginScans (cut, cutPieces.begin(), cutPieces.end(), failedAlone);
    // The interruption replaces the bundle's own timeout as the outcome, even though urn:z was
    // described.
    EXPECT_EQ (cut.outcome, zav::Outcome::interrupted);
    EXPECT_EQ (cut.reason, "timed out; interrupted while its plug-ins were scanned alone");
    EXPECT_THAT (failedAlone, IsEmpty());
}

TEST (Lv2BundlePolicy, SaysWhyAPluginWasScannedAlone)
{
    // The text opens with a space because it is meant to follow a plug-in's own reason. Without a
    // bundle path, as in the next case, the path and its space both drop out.
    EXPECT_EQ (zav::lv2ReasonAloneAfterBundle ("/p/a.lv2", "crashed (SIGSEGV)"),
               " (alone, after the scan of its bundle /p/a.lv2 failed: crashed (SIGSEGV))");
    EXPECT_EQ (zav::lv2ReasonAloneAfterBundle ("", "timed out"),
               " (alone, after the scan of its bundle failed: timed out)");

    const auto earlier = zav::lv2PluginFailedAloneEarlier ("urn:x");
    EXPECT_EQ (earlier.outcome, zav::Outcome::blacklisted);
    EXPECT_EQ (earlier.reason, "failed earlier, scanned alone (blacklisted)");
    EXPECT_EQ (earlier.format, "LV2");
    // No scan ran for this result, so it has to be marked as carried over.
    EXPECT_TRUE (earlier.reused);
}
