// Plug-ins that misbehave while being scanned: print, crash, hang, exit, end the process in other ways,
// or hand the host texts that are not what they should be.

#include "tests/ProcessChecks.h"
#include "tests/ScannerRun.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace
{
// The documents of the fixtures, copied into a ScanFolder ({dir}) with the fixed file time. {now} stands for
// an infoUpdateTime, which withTimesChecked has checked.

const std::string printsToStdoutDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="prints_to_stdout" descriptiveName="Zav Prints To Stdout"
          format="VST" category="Effect" manufacturer="Zav Fixtures" version="1.0.0.0"
          file="{dir}/prints_to_stdout.so" uid="5a76506f"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

const std::string printsWithCoutDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="prints_with_cout" descriptiveName="Zav Prints With Cout"
          format="VST" category="Effect" manufacturer="Zav Fixtures" version="1.0.0.0"
          file="{dir}/prints_with_cout.so" uid="5a76436f"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

const std::string startsLingeringChildDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="starts_lingering_child" descriptiveName="Zav Starts Lingering Child"
          format="VST" category="Effect" manufacturer="Zav Fixtures" version="1.0.0.0"
          file="{dir}/starts_lingering_child.so" uid="5a764c63"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

} // namespace

namespace
{
enum class End
{
    exitedWithZero, // a finished scan
    exitGuard,      // the scanner's own end for a plug-in that called exit during the scan
    segmentationFault,
    abort,
    hangsUntilTerminated, // still running when watched for hangWatchTime, then ended by SIGTERM
    hangsUntilKilled,     // the same, but it ignores SIGTERM, so SIGKILL ends it
};

enum class Output
{
    beginLineOnly,
    document,        // the begin-scan line and the given document, exactly
    documentByRules, // the begin-scan line and a document that follows the rules, with pluginCount elements
};

struct HostileCase
{
    std::string fixture;
    std::vector<std::string> environment;
    End end;
    Output output;
    std::string document = {};
    std::vector<std::string> errorHolds = {};
    size_t pluginCount = 1;
    size_t minimumErrorSize = 0;
};

std::string describe (End end)
{
    switch (end)
    {
    case End::exitedWithZero:
        return "exit status 0";
    case End::exitGuard:
        return "exit status " + std::to_string (exitDuringScanStatus);
    case End::segmentationFault:
        return "killed by SIGSEGV";
    case End::abort:
        return "killed by SIGABRT";
    case End::hangsUntilTerminated:
    case End::hangsUntilKilled:
        return "timed out";
    }

    return {};
}

std::vector<std::string> tagsAt (const std::vector<std::string>& places, const std::vector<std::string>& ways)
{
    std::vector<std::string> tags;

    for (const auto& place : places)
        for (const auto& way : ways)
            tags.push_back ("[" + place + " " + way);

    return tags;
}

std::vector<HostileCase> hostileCases()
{
    std::vector<HostileCase> cases;

    cases.push_back (
        {"prints_to_stdout",
         {},
         End::exitedWithZero,
         Output::document,
         printsToStdoutDocument,
         tagsAt ({"entry", "open", "close"}, {"printf]", "printf line]\n", "write]\n", "printf flushed]\n",
                                              "thread write]\n", "thread printf]\n"})});
    cases.push_back ({"prints_to_stdout",
                      {"ZAV_FIXTURE_QUIET=1"},
                      End::exitedWithZero,
                      Output::document,
                      printsToStdoutDocument});
    cases.push_back ({"prints_with_cout",
                      {},
                      End::exitedWithZero,
                      Output::document,
                      printsWithCoutDocument,
                      tagsAt ({"entry", "open", "close"}, {"cout]", "cout line]\n"})});
    cases.push_back ({"prints_megabytes",
                      {},
                      End::exitedWithZero,
                      Output::document,
                      printsMegabytesDocument,
                      {std::string (65535, 'm') + "\n"},
                      1,
                      8u << 20});
    cases.push_back ({"starts_lingering_child",
                      {"ZAV_FIXTURE_CHILD_SECONDS=30"},
                      End::exitedWithZero,
                      Output::document,
                      startsLingeringChildDocument});

    for (const auto* where : {"entry", "open", "close", "thread"})
        for (const auto* status : {"0", "1", "2"})
            cases.push_back ({"calls_exit",
                              {std::string ("ZAV_FIXTURE_EXIT_WHERE=") + where,
                               std::string ("ZAV_FIXTURE_EXIT_STATUS=") + status},
                              End::exitGuard,
                              Output::beginLineOnly,
                              {},
                              {exitDuringScanMessage}});

    cases.push_back ({"crashes_in_entry",
                      {},
                      End::segmentationFault,
                      Output::beginLineOnly,
                      {},
                      {"Creating VST instance: crashes_in_entry\n"}});
    cases.push_back ({"hangs_in_entry",
                      {},
                      End::hangsUntilTerminated,
                      Output::beginLineOnly,
                      {},
                      {"Creating VST instance: hangs_in_entry\n"}});
    cases.push_back ({"ignores_sigterm_and_hangs",
                      {},
                      End::hangsUntilKilled,
                      Output::beginLineOnly,
                      {},
                      {"Creating VST instance: ignores_sigterm_and_hangs\n"}});

    // The library catches what the entry point throws and finds no plug-in; an exception from effOpen escapes
    // the discovery call and ends the process through std::terminate.
    cases.push_back ({"throws_exception",
                      {},
                      End::exitedWithZero,
                      Output::document,
                      emptyDocument,
                      {"Creating VST instance: throws_exception\n"}});
    cases.push_back ({"throws_exception",
                      {"ZAV_FIXTURE_THROW_WHERE=open"},
                      End::abort,
                      Output::beginLineOnly,
                      {},
                      {"thrown by the fixture from effOpen"}});

    for (const auto* kind : {"overlong", "truncated", "surrogate", "beyond_unicode", "stray_continuation",
                             "latin1", "byte_order_mark", "utf16_byte_order_mark", "unterminated"})
        cases.push_back ({"ill_formed_name",
                          {std::string ("ZAV_FIXTURE_NAME_KIND=") + kind},
                          End::exitedWithZero,
                          Output::documentByRules});

    cases.push_back (
        {"shell_with_ill_formed_member_names", {}, End::exitedWithZero, Output::documentByRules, {}, {}, 6});
    cases.push_back ({"fills_text_buffers", {}, End::exitedWithZero, Output::documentByRules});
    return cases;
}
} // namespace

TEST (HostileFixture, EndsEachHostileFixtureHonestly)
{
    ScanFolder folder;

    for (const auto& c : hostileCases())
    {
        SCOPED_TRACE (c.fixture + " " + testing::PrintToString (c.environment));
        const auto plugin = folder.copyFixture (c.fixture);
        const bool hangs = c.end == End::hangsUntilTerminated || c.end == End::hangsUntilKilled;

        ScanOptions options;
        options.environment = c.environment;
        options.timeLimit = hangs ? std::chrono::milliseconds (hangWatchTime) : scanTimeLimit;

        const auto scan = runScanner ({"VST", plugin}, options);
        const auto beginLine = beginScanLine (plugin);

        EXPECT_EQ (describeEnd (scan.result), describe (c.end));

        if (c.end == End::hangsUntilTerminated)
        {
            EXPECT_EQ (scan.result.end.crashName, "SIGTERM");
        }

        if (c.end == End::hangsUntilKilled)
        {
            EXPECT_EQ (scan.result.end.crashName, "SIGKILL");
        }

        switch (c.output)
        {
        case Output::beginLineOnly:
            EXPECT_EQ (scan.out(), beginLine);
            break;
        case Output::document:
            EXPECT_EQ (withTimesChecked (scan), beginLine + printedDocument (c.document, folder.path));
            break;
        case Output::documentByRules:
        {
            const auto check = checkOutput (scan.out());
            EXPECT_THAT (scan.out(), testing::StartsWith (beginLine));
            EXPECT_EQ (check.error, "");
            EXPECT_EQ (check.plugins.size(), c.pluginCount);
            withTimesChecked (scan);
            break;
        }
        }

        for (const auto& text : c.errorHolds)
            EXPECT_THAT (scan.err(), testing::HasSubstr (text));

        EXPECT_GE (scan.err().size(), c.minimumErrorSize);
        EXPECT_THAT (scan.err(), testing::Not (testing::HasSubstr ("Sanitizer")));
    }
}

TEST (HostileFixture, ReadsLatin1TextsAsLatin1AndNothingPastTheNameBuffer)
{
    ScanFolder folder;
    const auto plugin = folder.copyFixture ("ill_formed_name");

    ScanOptions latin1;
    latin1.environment = {"ZAV_FIXTURE_NAME_KIND=latin1"};
    const auto scan = runScanner ({"VST", plugin}, latin1);
    const auto check = checkOutput (scan.out());

    EXPECT_EQ (describeEnd (scan.result), "exit status 0");
    ASSERT_EQ (check.error, "");
    ASSERT_EQ (check.plugins.size(), 1u);
    EXPECT_EQ (check.value (0, "descriptiveName"), "Caf\u00e9 M\u00fcller");
    EXPECT_EQ (check.value (0, "manufacturer"), "Caf\u00e9 M\u00fcller");

    // The plug-in fills all 512 bytes of the buffer with no terminator: the text is those bytes, at most less
    // the last one (where a terminator belongs), and nothing read beyond them.
    std::string alphabet;

    for (int i = 0; i < 512; ++i)
        alphabet += (char)('A' + i % 26);

    ScanOptions unterminated;
    unterminated.environment = {"ZAV_FIXTURE_NAME_KIND=unterminated"};
    const auto full = runScanner ({"VST", plugin}, unterminated);
    const auto fullCheck = checkOutput (full.out());

    EXPECT_EQ (describeEnd (full.result), "exit status 0");
    ASSERT_EQ (fullCheck.error, "");
    ASSERT_EQ (fullCheck.plugins.size(), 1u);

    for (const auto* attribute : {"descriptiveName", "manufacturer"})
    {
        SCOPED_TRACE (attribute);
        const auto text = fullCheck.value (0, attribute);
        EXPECT_THAT (text.size(), testing::AnyOf (511u, 512u));
        EXPECT_EQ (text, alphabet.substr (0, text.size()));
    }
}

// JUCE reads a shell member's name up to its terminator, and other texts up to the end of their buffer or
// past it when they end in the first bytes of a UTF-8 sequence: each text must end inside its buffer.
TEST (HostileFixture, ReadsNoTextPastTheBufferThePlugInFilled)
{
    ScanFolder folder;
    const auto scan = runScanner ({"VST", folder.copyFixture ("fills_text_buffers")});
    const auto check = checkOutput (scan.out());

    EXPECT_EQ (describeEnd (scan.result), "exit status 0");
    ASSERT_EQ (check.error, "");
    ASSERT_EQ (check.plugins.size(), 1u);

    std::string letters;

    for (int i = 0; i < 510; ++i)
        letters += (char)('a' + i % 26);

    const struct
    {
        const char* attribute;
        size_t bufferSize;
    } texts[] = {{"name", 256}, {"descriptiveName", 512}, {"manufacturer", 512}};

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.attribute);
        const auto value = check.value (0, text.attribute);
        const auto characters =
            std::count_if (value.begin(), value.end(), [] (char c) { return (c & 0xc0) != 0x80; });
        EXPECT_THAT (value, testing::StartsWith (letters.substr (0, text.bufferSize - 2)));
        EXPECT_LT (static_cast<size_t> (characters), text.bufferSize);
    }
}

TEST (HostileFixture, NeverEndsWithStatusZeroOnAnUnfinishedDocument)
{
    ScanFolder folder;
    const auto plugin = folder.copyFixture ("exits_while_document_is_written");
    const auto beginLine = beginScanLine (plugin);

    // The delays move the plug-in's exit (or _exit, which runs no exit handler) across the writing of the
    // document; whichever moment it hits, the run either ends by the exit guard (or a signal) with no
    // complete document, or as a finished scan.
    for (const auto* call : {"exit", "_exit"})
        for (const auto delay : {0, 2000, 5000, 10000, 15000, 20000, 25000, 30000, 40000, 60000, 100000})
        {
            SCOPED_TRACE (std::string (call) + " after " + std::to_string (delay) + " microseconds");
            ScanOptions options;
            options.environment = {"ZAV_FIXTURE_EXIT_DELAY_US=" + std::to_string (delay),
                                   std::string ("ZAV_FIXTURE_EXIT_CALL=") + call};

            const auto scan = runScanner ({"VST", plugin}, options);
            EXPECT_THAT (scan.out(), testing::StartsWith (beginLine));
            EXPECT_FALSE (scan.result.timedOut);

            if (scan.result.exited() && scan.result.exitCode() == 0)
            {
                const auto check = checkOutput (scan.out());
                EXPECT_EQ (check.error, "");
                EXPECT_EQ (check.plugins.size(), 3000u);
            }
            else
            {
                EXPECT_THAT (describeEnd (scan.result),
                             testing::AnyOf ("exit status " + std::to_string (exitDuringScanStatus),
                                             testing::StartsWith ("killed by ")));
            }
        }
}

TEST (HostileFixture, LeavesNoProcessOfThePlugInBehind)
{
    ScanFolder folder;
    const auto plugin = folder.copyFixture ("starts_lingering_child");
    const auto pidFile = folder / "child.pid";

    ScanOptions options;
    options.environment = {"ZAV_FIXTURE_CHILD_SECONDS=60", "ZAV_FIXTURE_PID_FILE=" + pidFile};

    // The plug-in's child holds both pipes open; the run must still end once the scanner has.
    const auto scan = runScanner ({"VST", plugin}, options);
    EXPECT_EQ (describeEnd (scan.result), "exit status 0");
    EXPECT_EQ (withTimesChecked (scan),
               beginScanLine (plugin) + printedDocument (startsLingeringChildDocument, folder.path));

    const auto child = readPid (pidFile);
    ASSERT_GT (child, 0);

    EXPECT_TRUE (processEndsSoon (child));

    if (processIsRunning (child))
        ::kill (child, SIGKILL);
}

namespace
{
struct HostileEndCase
{
    std::string name;
    std::string fixture;
    std::vector<std::string> environment;
    bool documentMayHaveBegun = false; // the end may come while the document is being written
};

void PrintTo (const HostileEndCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<HostileEndCase> endsWithoutExit()
{
    std::vector<HostileEndCase> cases;

    for (const auto* way : {"_exit", "_Exit", "segv_handler", "abort_handler", "atexit_after_exit", "execl"})
        cases.push_back ({std::string (way[0] == '_' ? way + 1 : way),
                          "ends_without_exit",
                          {std::string ("ZAV_FIXTURE_END_WAY=") + way}});

    cases.push_back ({"thread_exit_while_document_is_written",
                      "exits_while_document_is_written",
                      {"ZAV_FIXTURE_EXIT_CALL=_exit"},
                      true});
    return cases;
}

class PlugInEndsTheProcess : public testing::TestWithParam<HostileEndCase>
{
};
} // namespace

// Each of these ends the process with status 0 and no exit guard in the way unless the scanner's own
// definitions of _exit, _Exit and exec take the plug-in's calls.
TEST_P (PlugInEndsTheProcess, WithoutExitAndStillGetsThePlugInQuitStatus)
{
    ScanFolder folder;
    const auto plugin = folder.copyFixture (GetParam().fixture);
    const auto beginLine = beginScanLine (plugin);

    ScanOptions options;
    options.environment = GetParam().environment;
    const auto scan = runScanner ({"VST", plugin}, options);

    EXPECT_EQ (describeEnd (scan.result), "exit status " + std::to_string (exitDuringScanStatus));
    EXPECT_THAT (scan.err(), testing::EndsWith (exitDuringScanMessage));

    if (GetParam().documentMayHaveBegun)
        EXPECT_THAT (scan.out(), testing::StartsWith (beginLine));
    else
        EXPECT_EQ (scan.out(), beginLine);
}

INSTANTIATE_TEST_SUITE_P (HostileFixture, PlugInEndsTheProcess, testing::ValuesIn (endsWithoutExit()),
                          caseName);
