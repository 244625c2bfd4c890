#include "client/ScanOutcome.h"
#include "tests/SystemLimits.h"
#include "tests/TemporaryFolder.h"
#include "util/FileDescriptor.h"
#include "util/FileSystem.h"
#include "zav-scan/BundleParts.h"
#include "zav-scan/PluginFileSearch.h"
#include "zav-scan/ScanBatch.h"

#include <gmock/gmock.h>

#include <unistd.h>

#include <map>
#include <optional>

TEST (ZavScanBatch, KeepsEachCandidatesFormatWhenInterruptedBeforeItStarts)
{
    int cancel[2];
    ASSERT_EQ (::pipe (cancel), 0);
    ASSERT_EQ (::write (cancel[1], "x", 1), 1);

    zav::ScanSettings settings;
    settings.scanner.path = "/nonexistent/scanner";
    settings.stop = zav::StopSource::whenSignalled (cancel[0]);
    const auto outcomes =
        zav::scanTargets (settings, {{zav::lv2Format, "/p/a.lv2"}, {zav::ladspaFormat, "/p/b.so"}}, {});
    ::close (cancel[0]);
    ::close (cancel[1]);

    ASSERT_EQ (outcomes.size(), 2u);
    EXPECT_EQ (outcomes[0].outcome, zav::Outcome::interrupted);
    EXPECT_EQ (outcomes[0].format, zav::lv2Format);
    EXPECT_EQ (outcomes[1].format, zav::ladspaFormat);
}

// A scanner that cannot be started for lack of resources (a limit on processes) says nothing of the plug-in:
// it is scanned on the next run, never blacklisted. A batch that the system makes no thread for tells so.
TEST (ZavScanBatch, NeverBlacklistsAFileWhoseScannerTheSystemCouldNotStart)
{
    const auto describe = [] (const std::vector<zav::CandidateOutcome>& outcomes)
    {
        std::string said;

        for (const auto& outcome : outcomes)
            said += std::string (zav::outcomeKey (outcome.outcome)) +
                    (zav::isBlacklisted (outcome.outcome) ? " blacklisted: " : ": ") + outcome.reason + "\n";

        return said;
    };
    zav::ScanSettings settings;
    settings.scanner.path = ZAV_SCANNER_PATH;
    settings.jobs = 2;
    const std::vector<zav::ScanTarget> targets{
        {zav::vstFormat, std::string (ZAV_FIXTURE_DIR) + "/plain_effect.so"},
        {zav::vstFormat, std::string (ZAV_FIXTURE_DIR) + "/instrument.so"}};

    EXPECT_EQ (saidWhenRefused (Refused::processes,
                                [&] { return describe (zav::scanTargets (settings, targets, {})); }),
               "not-started: not started: cannot create a process: Resource temporarily unavailable\n"
               "not-started: not started: cannot create a process: Resource temporarily unavailable\n");

    auto told = settings;
    std::string threads;
    told.onThreadsShort = [&threads] (const zav::WorkQueueThreads& made)
    { threads = std::to_string (made.made) + " of " + std::to_string (made.asked) + ": " + made.why; };
    EXPECT_EQ (
        saidWhenRefused (Refused::threads,
                         [&]
                         {
                             const auto outcomes = describe (zav::scanTargets (told, targets, {}));
                             return threads + "\n" + outcomes;
                         }),
        "0 of 2: Resource temporarily unavailable\ninterrupted: interrupted\ninterrupted: interrupted\n");
}

namespace
{
std::vector<std::string> urisOf (const std::string& prefix, int count)
{
    std::vector<std::string> uris;

    for (int i = 1; i <= count; ++i)
        uris.push_back (prefix + std::to_string (i));

    return uris;
}

// Each item as "candidate/part asked", the whole candidate's asked as "-".
std::vector<std::string> itemsOf (const zav::BatchPlan& plan)
{
    std::vector<std::string> items;

    for (const auto& item : plan.items)
        items.push_back (std::to_string (item.candidate) + "/" + std::to_string (item.part) + " " +
                         (item.asked.empty() ? "-" : item.asked));

    return items;
}
} // namespace

// The part size is a quarter of a thread's share of the batch's plug-ins (a file without pieces counts one);
// a bundle larger than that is scanned as its parts, part k asked for by its URI k.
TEST (ZavScanBatch, PlansABundleLargerThanAPartAsItsPartsAskedByItsFirstUris)
{
    const std::vector<zav::ScanTarget> candidates{
        {zav::lv2Format, "/p/many.lv2"}, {zav::ladspaFormat, "/p/a.so"}, {zav::lv2Format, "/p/two.lv2"}};
    const std::map<std::string, std::vector<std::string>> pieces{
        {"/p/many.lv2", urisOf ("urn:m", 9)}, {"/p/a.so", {"ignored"}}, {"/p/two.lv2", urisOf ("urn:t", 2)}};
    const zav::PiecesOfTarget piecesOf = [&pieces] (const zav::ScanTarget& target)
    { return pieces.at (target.identifier); };

    const struct
    {
        unsigned int threads;
        bool withPieces;
        std::size_t partSize;
        std::vector<std::string> items;
    } cases[] = {
        {1, true, 0, {"0/0 -", "1/0 -", "2/0 -"}},
        {4, false, 0, {"0/0 -", "1/0 -", "2/0 -"}},
        // 12 plug-ins on 2 threads: parts of 2; many.lv2's 9 URIs are dealt to 5 parts.
        {2,
         true,
         2,
         {"0/0 urn:m1", "0/1 urn:m2", "0/2 urn:m3", "0/3 urn:m4", "0/4 urn:m5", "1/0 -", "2/0 -"}},
        // Parts of 1 on 4 threads: even the two-plug-in bundle is shared out.
        {4,
         true,
         1,
         {"0/0 urn:m1", "0/1 urn:m2", "0/2 urn:m3", "0/3 urn:m4", "0/4 urn:m5", "0/5 urn:m6", "0/6 urn:m7",
          "0/7 urn:m8", "0/8 urn:m9", "1/0 -", "2/0 urn:t1", "2/1 urn:t2"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.threads) + (c.withPieces ? " threads" : " threads, no pieces"));
        const auto plan =
            zav::planBatch (candidates, c.withPieces ? piecesOf : zav::PiecesOfTarget(), c.threads);
        EXPECT_EQ (plan.partSize, c.partSize);
        EXPECT_EQ (itemsOf (plan), c.items);
        EXPECT_TRUE (plan.urisOf[1].empty());
    }
}

namespace
{
struct Part
{
    std::vector<std::string> uris; // its lines
    zav::Outcome outcome;
    std::vector<std::string> described;
};

zav::Lv2BundleScanOutcome partScan (const std::string& folder, const Part& part)
{
    zav::Lv2BundleScanOutcome scan;
    scan.lines.kind = zav::Lv2BundleLines::Kind::complete;
    scan.lines.folder = folder;
    scan.lines.uris = part.uris;
    scan.outcome.file = folder;
    scan.outcome.outcome = part.outcome;
    scan.outcome.reason = zav::outcomeName (part.outcome);
    scan.outcome.elapsed = std::chrono::milliseconds (10);
    scan.outcome.errorTail = {"said by " + part.uris.front()};

    for (const auto& uri : part.described)
    {
        zav::PluginElement element;
        element.file = uri;
        element.text = "<PLUGIN file=\"" + uri + "\"/>";
        scan.outcome.plugins.push_back (element);
    }

    return scan;
}
} // namespace

// The parts' outcomes make one of the bundle, as its scan whole would: the first part that did not run to
// an end tells, then the first that failed, which the retry and split passes then take as the bundle's.
// Parts whose lines do not name the bundle's URIs, each once and from its folder, make none.
TEST (ZavScanBatch, JoinsTheScansOfABundlesPartsIntoOneOutcomeOfTheBundle)
{
    const TemporaryFolder bundle{"zav-bundle-parts-"}, other{"zav-bundle-parts-other-"};
    const auto uris = urisOf ("urn:u", 4);
    using O = zav::Outcome;
    const auto& u = uris;

    const struct
    {
        const char* name;
        std::vector<Part> parts;
        std::optional<O> joined;
        std::vector<std::string> described; // in this order
        std::vector<std::string> errorTail;
    } cases[] = {
        {"described",
         {{{u[0], u[2]}, O::scanned, {u[2], u[0]}}, {{u[1], u[3]}, O::scanned, {u[3], u[1], u[1]}}},
         O::scanned,
         {u[0], u[1], u[1], u[2], u[3]},
         {"said by urn:u1", "said by urn:u2"}},
        {"partly described",
         {{{u[0], u[2]}, O::noPlugin, {}}, {{u[1], u[3]}, O::scanned, {u[3]}}},
         O::scanned,
         {u[3]},
         {"said by urn:u1", "said by urn:u2"}},
        {"nothing described",
         {{{u[0], u[2]}, O::noPlugin, {}}, {{u[1], u[3]}, O::noPlugin, {}}},
         O::noPlugin,
         {},
         {"said by urn:u1", "said by urn:u2"}},
        {"a failed part",
         {{{u[0], u[2]}, O::scanned, {u[0]}}, {{u[1], u[3]}, O::timedOut, {}}},
         O::timedOut,
         {},
         {"said by urn:u2"}},
        {"a part cut short before a failed one",
         {{{u[0], u[2]}, O::crashed, {}}, {{u[1], u[3]}, O::interrupted, {}}},
         O::interrupted,
         {},
         {"said by urn:u2"}},
        {"a URI missing",
         {{{u[0], u[2]}, O::scanned, {u[0]}}, {{u[1]}, O::scanned, {u[1]}}},
         std::nullopt,
         {},
         {}},
        {"a URI twice",
         {{{u[0], u[2]}, O::scanned, {}}, {{u[1], u[2], u[3]}, O::scanned, {}}},
         std::nullopt,
         {},
         {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<zav::Lv2BundleScanOutcome> parts;

        for (const auto& part : c.parts)
            parts.push_back (partScan (bundle.path, part));

        const auto joined = zav::joinBundleParts ({zav::lv2Format, bundle.path}, uris, parts, "1234");
        ASSERT_EQ (joined.has_value(), c.joined.has_value());

        if (! joined)
            continue;

        EXPECT_EQ (joined->outcome, *c.joined);
        EXPECT_EQ (joined->file, bundle.path);
        EXPECT_EQ (joined->format, zav::lv2Format);
        EXPECT_EQ (joined->fileTime, "1234");
        EXPECT_EQ (joined->elapsed, std::chrono::milliseconds (20));
        EXPECT_EQ (joined->errorTail, c.errorTail);

        if (*c.joined == O::scanned || *c.joined == O::noPlugin)
        {
            std::vector<std::string> described;

            for (const auto& plugin : joined->plugins)
                described.push_back (plugin.file);

            EXPECT_EQ (described, c.described);
            EXPECT_EQ (joined->reason, *c.joined == O::scanned ? "scanned" : "no plug-in found");
        }
    }

    // Lines of another folder, or none, leave the bundle to be scanned whole.
    auto elsewhere = std::vector{partScan (bundle.path, {{u[0], u[2]}, O::scanned, {}}),
                                 partScan (other.path, {{u[1], u[3]}, O::scanned, {}})};
    EXPECT_FALSE (zav::joinBundleParts ({zav::lv2Format, bundle.path}, uris, elsewhere, "1").has_value());
    elsewhere[1] = partScan (bundle.path, {{u[1], u[3]}, O::scanned, {}});
    elsewhere[1].lines.kind = zav::Lv2BundleLines::Kind::none;
    EXPECT_FALSE (zav::joinBundleParts ({zav::lv2Format, bundle.path}, uris, elsewhere, "1").has_value());
}
