#include "client/ScanOutcome.h"
#include "tests/SystemLimits.h"
#include "util/FileDescriptor.h"
#include "util/FileSystem.h"
#include "zav-scan/PluginFileSearch.h"
#include "zav-scan/ScanBatch.h"

#include <gmock/gmock.h>

#include <unistd.h>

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
