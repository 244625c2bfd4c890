/*
 * Checks how zav::judgeScan turns the record of a scanner run (its end, its flags, its output and
 * standard error) into an outcome, a reason and a list of plug-ins. No scanner is started:
 * exitedWith builds each record in memory, and the tests then alter single fields of it. The first
 * test runs a table of such records, in which a failed start, a time-out, a cancel or a crash
 * outranks whatever the output says. The second checks which part of a long standard error is
 * kept.
 */
#include "client/ScanOutcome.h"
#include "client/ScannerOutputParser.h"
#include "protocol/ScanProtocol.h"
#include "tests/ScannerTexts.h"
#include "util/FileSystem.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/list/ListText.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>

#ifdef _WIN32
// Windows has no SIGKILL; the ends below are data that the judgement reads beside the time-out and cancel
// flags, so POSIX's number stands in for the runner's kill there.
constexpr int SIGKILL = 9;
#endif

using testing::ElementsAre;

using namespace scannerTexts;

TEST (ZavScanOutcome, JudgesTheProcessEndBeforeTheOutput)
{
    // A whole document with one plug-in. Reusing it under other ends shows that a bad end wins
    // even over perfect output.
    const auto good = begin + documentOf ({fooElement}) + "\n";
    auto crashedAfterDocument = exitedWith (0, good);
    crashedAfterDocument.end = {zav::ProcessEnd::Kind::crashed, SIGSEGV, "SIGSEGV"};
    // A run stopped at its limit also carries a signal, so the flag must be judged before the end,
    // or this would count as a crash. The cancelled record below works the same way.
    auto timedOut = exitedWith (0, good);
    timedOut.timedOut = true;
    timedOut.end = {zav::ProcessEnd::Kind::crashed, SIGKILL, "SIGKILL"};
    auto cancelled = exitedWith (0, begin);
    cancelled.cancelled = true;
    cancelled.end = {zav::ProcessEnd::Kind::crashed, SIGTERM, "SIGTERM"};
    auto notStarted = exitedWith (0, "");
    // The record still says exit status 0, so only the failed start tells that nothing ran; its
    // message must reach the reason.
    notStarted.started = zav::Result::fail ("cannot execute x");
    // The text itself is complete here: the flag alone must make the result unreadable.
    auto truncated = exitedWith (0, good);
    truncated.outputTruncated = true;
    // The kept text shows neither an entry point call nor a failed load, so the empty document
    // must count as noPlugin, not as notLoaded.
    auto chattyEmpty = exitedWith (0, begin + documentOf ({}) + "\n", "...plug-in output\n");
    chattyEmpty.errorTruncated = true;
    // Another part of the program took the exit status: only a whole document still tells the end.
    auto lost = [] (zav::ProcessResult result)
    {
        // The record is taken by value and only its end is wiped. The flags survive, which is why
        // a timed-out run stays timedOut even when its status is lost.
        result.end = {};
        result.statusCollected = zav::Result::fail ("the exit status was taken");
        return result;
    };

    const struct
    {
        const char* what;
        zav::ProcessResult result;
        zav::Outcome outcome;
        // Only the start of the expected reason, so some entries stop in mid-text.
        const char* reason;
    } cases[] = {
        {"scanned", exitedWith (0, good), zav::Outcome::scanned, "scanned"},
        {"empty document after the entry point was called",
         exitedWith (0, begin + documentOf ({}) + "\n",
                     "Attempting to load VST: /p/Foo.so\nCreating VST instance: Foo\n"),
         zav::Outcome::noPlugin, "no plug-in found"},
        {"empty document, module not loaded",
         exitedWith (0, begin + documentOf ({}) + "\n",
                     "Attempting to load VST: /p/Foo.so\nCould not load the module: libx.so: cannot open\n"),
         zav::Outcome::notLoaded, "could not load"},
        {"empty document after more standard error than is kept", chattyEmpty, zav::Outcome::noPlugin,
         "no plug-in found"},
        {"document cut short", exitedWith (0, good.substr (0, 200)), zav::Outcome::unreadable,
         "unreadable result: the document ends early"},
        {"output cut by the limit", truncated, zav::Outcome::unreadable, "unreadable result"},
        {"crash after a whole document", crashedAfterDocument, zav::Outcome::crashed, "crashed (SIGSEGV)"},
        {"timed out", timedOut, zav::Outcome::timedOut, "timed out"},
        {"interrupted", cancelled, zav::Outcome::interrupted, "interrupted"},
        {"status 3", exitedWith (3, begin), zav::Outcome::quit, "quit (status 3)"},
        {"status 0 without a document", exitedWith (0, begin), zav::Outcome::unreadable,
         "unreadable result: no document"},
        {"status 2", exitedWith (2, ""), zav::Outcome::rejected, "rejected (status 2"},
        {"status 1", exitedWith (1, ""), zav::Outcome::rejected, "rejected (status 1"},
        {"status 2 after a begin-scan line", exitedWith (2, begin), zav::Outcome::unreadable,
         "unreadable result: status 2 after"},
        {"not started", notStarted, zav::Outcome::notStarted, "not started: cannot execute x"},
        {"end lost after a whole document", lost (exitedWith (0, good)), zav::Outcome::scanned,
         "scanned (the exit status was taken; judged by its document)"},
        {"end lost after an empty document", lost (exitedWith (0, begin + documentOf ({}) + "\n")),
         zav::Outcome::noPlugin, "no plug-in found (the exit status was taken"},
        {"end lost without a document", lost (exitedWith (0, begin)), zav::Outcome::lost,
         "end lost: the exit status was taken"},
        {"end lost, document cut short", lost (exitedWith (0, good.substr (0, 200))), zav::Outcome::lost,
         "end lost"},
        {"end lost, output cut by the limit", lost (truncated), zav::Outcome::lost, "end lost"},
        {"end lost after a refusal", lost (exitedWith (2, "")), zav::Outcome::lost, "end lost"},
        {"end lost after the time limit", lost (timedOut), zav::Outcome::timedOut, "timed out"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto judged = zav::judgeScan ("/p/Foo.so", c.result, "VST");
        EXPECT_EQ (zav::outcomeKey (judged.outcome), std::string (zav::outcomeKey (c.outcome)));
        EXPECT_THAT (judged.reason, testing::StartsWith (c.reason));
        // The crash and time-out rows hold a document with one plug-in too, yet must hand out
        // none.
        EXPECT_EQ (judged.plugins.size(), c.outcome == zav::Outcome::scanned ? 1u : 0u);

        if (c.outcome == zav::Outcome::lost)
        {
            // A lost end proves nothing about the plug-in, so it may neither count as a completed
            // run nor blacklist it.
            EXPECT_FALSE (zav::ranToAnEnd (judged.outcome));
            EXPECT_FALSE (zav::isBlacklisted (judged.outcome));
        }
    }
}

TEST (ZavScanOutcome, KeepsTheLastLinesOfStandardError)
{
    std::string error;

    for (int i = 1; i <= 12; ++i)
        error += "line " + std::to_string (i) + "\n";

    // The 400 characters have no line break after them and form a thirteenth line.
    const auto judged =
        zav::judgeScan ("/p/Foo.so", exitedWith (3, "", error + std::string (400, 'x')), "VST");
    EXPECT_THAT (judged.errorTail, ElementsAre ("line 6", "line 7", "line 8", "line 9", "line 10", "line 11",
                                                "line 12", std::string (300, 'x') + "..."));
    EXPECT_TRUE (judged.errorTailShortened);
}
