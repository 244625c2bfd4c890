// Conditions the scanner is started in that must not mislead it: a standard output that fails, too few
// descriptors, closed standard descriptors.

#include "tests/ScannerRun.h"

#include <string>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace
{
const std::string resultNotWrittenMessage = ZAV_MESSAGE_RESULT_NOT_WRITTEN "\n";

struct WriteFailureCase
{
    std::string name;
    std::string fixture;
    std::string shell; // {out} stands for a file in the test's folder
    std::vector<std::string> environment = {};
    bool failsBeforeLoading = false; // nothing may reach standard error but the error line
    bool countsDescriptors =
        false; // the case relies on how many descriptors the scanner opens before the copy
};

void PrintTo (const WriteFailureCase& c, std::ostream* out)
{
    *out << c.name;
}

const WriteFailureCase writeFailures[] = {
    {"full_disk", "plain_effect", "exec \"$@\" >/dev/full", {}, true},
    // The reader reads nothing and ends, maybe before the begin-scan line; the document is far larger than a
    // pipe holds.
    {"reader_gone_with_sigpipe_ignored", "large_shell", "trap '' PIPE; \"$@\" | true; exit ${PIPESTATUS[0]}"},
    // Eight blocks take the begin-scan line and part of the document; the rest fails with EFBIG.
    {"file_size_limit_with_sigxfsz_ignored", "large_shell", "trap '' XFSZ; ulimit -f 8; exec \"$@\" >{out}"},
    // JUCE's message socket takes descriptors 3 and 4, so no descriptor is left for the private copy.
    {"too_few_descriptors", "plain_effect", "ulimit -n 5; exec \"$@\"", {}, true, true},
    {"plugin_closes_descriptors",
     "replaces_descriptors",
     "exec \"$@\"",
     {"ZAV_FIXTURE_DESCRIPTOR_WAY=close_range"}},
    {"plugin_puts_dev_null_over_descriptors",
     "replaces_descriptors",
     "exec \"$@\"",
     {"ZAV_FIXTURE_DESCRIPTOR_WAY=dev_null"}},
};

class ResultCannotBeWritten : public testing::TestWithParam<WriteFailureCase>
{
};
} // namespace

TEST_P (ResultCannotBeWritten, EndsWithItsOwnStatusAndOneErrorLine)
{
#ifdef __SANITIZE_ADDRESS__
    if (GetParam().countsDescriptors)
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own, so the limit stops it first";
#endif

    ScanFolder folder;
    const auto plugin = folder.copyFixture (GetParam().fixture);

    ScanOptions options;
    options.environment = GetParam().environment;
    options.shell = replaceAll (GetParam().shell, "{out}", folder / "out");
    const auto scan = runScanner ({"VST", plugin}, options);

    EXPECT_EQ (describeEnd (scan.result), "exit status 4");

    if (GetParam().failsBeforeLoading)
        EXPECT_EQ (scan.err(), resultNotWrittenMessage);
    else
    {
        EXPECT_THAT (scan.err(), testing::EndsWith (resultNotWrittenMessage));
        EXPECT_EQ (scan.err().find (resultNotWrittenMessage),
                   scan.err().size() - resultNotWrittenMessage.size());
    }

    // What did reach standard output is at most the begin-scan line.
    EXPECT_THAT (beginScanLine (plugin), testing::StartsWith (scan.out()));
}

INSTANTIATE_TEST_SUITE_P (HostileCondition, ResultCannotBeWritten, testing::ValuesIn (writeFailures),
                          caseName);

// Started with standard output (and input) closed, the next descriptors opened would take their numbers:
// JUCE's message socket would become standard output, and its wake-up byte would reach standard error.
TEST (HostileCondition, RunsWithClosedStandardDescriptorsOnDevNull)
{
    ScanFolder folder;
    const auto plugin = folder.copyFixture ("plain_effect");

    for (const auto* shell : {"exec \"$@\" >&-", "exec \"$@\" <&- >&-"})
    {
        SCOPED_TRACE (shell);
        ScanOptions options;
        options.shell = shell;
        const auto scan = runScanner ({"VST", plugin}, options);

        EXPECT_EQ (describeEnd (scan.result), "exit status 0");
        EXPECT_EQ (scan.out(), "");
        EXPECT_EQ (scan.err(), progressLines (plugin, "plain_effect", "1.2.3.0"));
    }

    // With standard error closed, the plug-in's megabytes would otherwise fill JUCE's socket, which nobody
    // reads, and block it for ever.
    const auto printing = folder.copyFixture ("prints_megabytes");
    ScanOptions options;
    options.shell = "exec \"$@\" 2>&-";
    options.timeLimit = 30s;
    const auto scan = runScanner ({"VST", printing}, options);

    EXPECT_EQ (describeEnd (scan.result), "exit status 0");
    EXPECT_EQ (withTimesChecked (scan),
               beginScanLine (printing) + printedDocument (printsMegabytesDocument, folder.path));
}
