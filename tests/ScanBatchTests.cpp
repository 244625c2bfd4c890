#include "client/ScanOutcome.h"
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
