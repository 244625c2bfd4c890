// client/windows/: the runner on Windows over the tests' own child program (process_child.cpp), beside this
// program in the build.
#include "client/ProcessRunner.h"
#include "client/windows/CommandLine.h"
#include "client/windows/ExitCode.h"
#include "tests/TemporaryFolder.h"
#include "tests/windows/ProcessIds.h"
#include "util/FileSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testing::StartsWith;

namespace
{
std::string childProgram()
{
    return zav::folderOfRunningProgram() + "\\process_child.exe";
}

zav::ProcessRequest child (std::vector<std::string> arguments)
{
    zav::ProcessRequest request;
    arguments.insert (arguments.begin(), childProgram());
    request.arguments = std::move (arguments);
    request.timeLimit = 20s; // a fault in the runner fails the test instead of stalling the run
    return request;
}

TEST (ProcessRunner, KeepsStandardOutputAndStandardErrorApart)
{
    const auto result = zav::runProcess (child ({"streams"}));

    EXPECT_TRUE (result.started) << result.started.getErrorMessage();
    EXPECT_EQ (result.standardOutput, "out 1\nout 2");
    EXPECT_EQ (result.standardError, "err 1\nerr 2");
    EXPECT_TRUE (result.exited());
    EXPECT_EQ (result.exitCode(), 0);
    EXPECT_FALSE (result.timedOut);
    EXPECT_FALSE (result.cancelled);
}

// Quotes, spaces, backslashes before a quote and at the end, and what a shell would expand all arrive as they
// were.
TEST (ProcessRunner, PassesArgumentsAsTheCRuntimeSplitsThem)
{
    const std::vector<std::string> arguments = {"",
                                                "a b",
                                                "\"'",
                                                "end\\",
                                                "end \\\\",
                                                "a\\\"b",
                                                "\\\\server\\x\\",
                                                "tab\tx",
                                                "%PATH% $HOME",
                                                "*",
                                                "\xc3\x9c\xe2\x82\xac\xf0\x9f\x8e\xb9",
                                                "\\\\\"",
                                                "a\\\\b c"};
    auto request = child ({"arguments"});
    request.arguments.insert (request.arguments.end(), arguments.begin(), arguments.end());

    std::string expected;

    for (const auto& argument : arguments)
        expected += "[" + argument + "]";

    const auto result = zav::runProcess (request);
    EXPECT_EQ (result.standardOutput, expected);
    EXPECT_EQ (result.exitCode(), 0);
}

TEST (ProcessRunner, QuotesOnlyTheArgumentsThatNeedIt)
{
    EXPECT_EQ (zav::commandLineOf ({"C:\\p.exe", "plain", "", "a b", "x\\\"y", "end\\ "}),
               L"C:\\p.exe plain \"\" \"a b\" \"x\\\\\\\"y\" \"end\\ \"");
    EXPECT_EQ (zav::commandLineOf ({"a\\b\\", "c d\\"}), L"a\\b\\ \"c d\\\\\"");
}

TEST (ProcessRunner, ReportsTheWhole32BitExitCode)
{
    for (const std::uint32_t code : {0u, 1u, 2u, 3u, 4u, 255u, 256u, 0x7fffffffu})
    {
        SCOPED_TRACE (code);
        const auto result = zav::runProcess (child ({"exit", std::to_string (code)}));

        EXPECT_TRUE (result.exited());
        EXPECT_EQ (result.end.code, code);
        EXPECT_FALSE (result.crashed());
        EXPECT_EQ (result.end.crashName, "");
    }
}

TEST (ProcessRunner, NamesTheExceptionThatEndedTheChild)
{
    const auto result = zav::runProcess (child ({"crash"}));

    EXPECT_TRUE (result.crashed());
    EXPECT_EQ (result.crashCode(), 0xC0000005u);
    EXPECT_EQ (result.end.crashName, "EXCEPTION_ACCESS_VIOLATION");
    EXPECT_EQ (result.standardOutput, ""); // no debugger's dump
    EXPECT_FALSE (result.timedOut);
}

TEST (ProcessRunner, ReadsTheProcessEndFromTheExitCode)
{
    using Kind = zav::ProcessEnd::Kind;
    const struct
    {
        std::uint32_t exitCode;
        Kind kind;
        const char* crashName;
    } cases[] = {{0, Kind::exited, ""},
                 {3, Kind::exited, ""},
                 {0x80001234, Kind::exited, ""},
                 {0x80000003, Kind::crashed, "EXCEPTION_BREAKPOINT"},
                 {0xC00000FD, Kind::crashed, "EXCEPTION_STACK_OVERFLOW"},
                 {0xC0000409, Kind::crashed, "STATUS_STACK_BUFFER_OVERRUN"},
                 {0xC0001234, Kind::crashed, "exception 0xC0001234"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.exitCode);
        const auto end = zav::processEndOf (c.exitCode);
        EXPECT_EQ (end.kind, c.kind);
        EXPECT_EQ (end.code, c.exitCode);
        EXPECT_EQ (end.crashName, c.crashName);
    }
}

TEST (ProcessRunner, GivesTheChildEmptyInputAndNoHandleItWasNotGiven)
{
    // Inheritable and signalled: the child would find it under the same value had it been inherited.
    SECURITY_ATTRIBUTES inheritable{sizeof (inheritable), nullptr, TRUE};
    const auto stray = ::CreateEventW (&inheritable, TRUE, TRUE, nullptr);
    ASSERT_NE (stray, nullptr);

    const auto result = zav::runProcess (child ({"probe", std::to_string ((std::intptr_t)stray)}));
    ::CloseHandle (stray);

    EXPECT_EQ (result.standardOutput, "0 not inherited\n");
    EXPECT_EQ (result.exitCode(), 0);
}

TEST (ProcessRunner, RunsInTheRequestedWorkingDirectory)
{
    auto request = child ({"folder"});
    request.workingDirectory = "C:\\windows";

    EXPECT_EQ (zav::runProcess (request).standardOutput, "C:\\windows\n");
}

TEST (ProcessRunner, GivesTheChildTheCallersEnvironmentWithTheRequestsEntries)
{
    // Replaced by a name in another case (once, not twice), added, and the caller's kept.
    ::SetEnvironmentVariableW (L"ZAV_RUNNER_REPLACED", L"old");
    ::SetEnvironmentVariableW (L"ZAV_RUNNER_KEPT", L"kept");
    auto request = child ({"environment", "ZAV_RUNNER_REPLACED", "ZAV_RUNNER_ADDED", "ZAV_RUNNER_KEPT"});
    request.environment = {"Zav_Runner_Replaced=new \xc3\x9c", "ZAV_RUNNER_ADDED=a=b"};

    EXPECT_EQ (zav::runProcess (request).standardOutput,
               "1 ZAV_RUNNER_REPLACED=new \xc3\x9c\n1 ZAV_RUNNER_ADDED=a=b\n1 ZAV_RUNNER_KEPT=kept\n");
}

TEST (ProcessRunner, ReportsAProgramThatCannotBeExecutedAsAFailedStart)
{
    const TemporaryFolder folder;
    const auto text = folder.write ("text.exe", "not a program");

    const struct
    {
        std::vector<std::string> arguments;
        std::string workingDirectory;
        std::string reason;
    } cases[] = {
        {{"C:\\nonexistent\\program.exe"}, "", "cannot execute C:\\nonexistent\\program.exe: "},
        {{"cmd.exe", "/c", "exit"}, "", "cannot execute cmd.exe: "}, // no folder is searched
        {{text}, "", "cannot execute " + text + ": "},
        {{childProgram()}, "C:\\nonexistent", "cannot change to directory C:\\nonexistent: "},
        {{}, "", "no program given"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reason);
        zav::ProcessRequest request;
        request.arguments = c.arguments;
        request.workingDirectory = c.workingDirectory;

        const auto result = zav::runProcess (request);

        EXPECT_FALSE (result.started);
        EXPECT_THAT (result.started.getErrorMessage(), StartsWith (c.reason));
        EXPECT_FALSE (result.exited());
        EXPECT_FALSE (result.crashed());
    }
}

TEST (ProcessRunner, EndsTheChildAndWhatItStartedAtTheTimeLimit)
{
    const TemporaryFolder folder;
    auto request = child ({"grandchild", folder / "pid", "1"});
    request.timeLimit = 300ms;

    const auto result = zav::runProcess (request);

    EXPECT_TRUE (result.timedOut);
    EXPECT_FALSE (result.cancelled);
    EXPECT_EQ (result.standardOutput, "parent done\n");
    EXPECT_TRUE (result.crashed());
    EXPECT_EQ (result.end.crashName, "terminated");
    EXPECT_GE (result.elapsed, 300ms);

    const auto grandchild = readPid (folder / "pid");
    ASSERT_GT (grandchild, 0u);
    EXPECT_FALSE (stillRunsAfterASecond (grandchild));
}

TEST (ProcessRunner, KillsWhatTheChildStartedOnceTheChildEnds)
{
    const TemporaryFolder folder;

    // The grandchild keeps both pipes open; the runner must neither wait for it nor leave it behind.
    const auto result = zav::runProcess (child ({"grandchild", folder / "pid", "0"}));

    EXPECT_FALSE (result.timedOut);
    EXPECT_EQ (result.exitCode(), 0);
    EXPECT_EQ (result.standardOutput, "parent done\n");

    const auto grandchild = readPid (folder / "pid");
    ASSERT_GT (grandchild, 0u);
    EXPECT_FALSE (stillRunsAfterASecond (grandchild));
}

TEST (ProcessRunner, StopsTheChildWhenTheStopEventIsSignalled)
{
    const auto event = ::CreateEventW (nullptr, TRUE, FALSE, nullptr);
    auto request = child ({"hang"});
    request.stop = zav::StopSource::whenSignalled ((std::intptr_t)event);

    auto canceller = std::async (std::launch::async,
                                 [&]
                                 {
                                     std::this_thread::sleep_for (200ms);
                                     return ::SetEvent (event);
                                 });

    const auto result = zav::runProcess (request);
    EXPECT_TRUE (canceller.get());

    EXPECT_TRUE (result.cancelled);
    EXPECT_FALSE (result.timedOut);
    EXPECT_EQ (result.end.crashName, "terminated");
    EXPECT_EQ (result.standardOutput, "started\n");

    // The runner waits on the event and leaves its state to the caller.
    EXPECT_EQ (::WaitForSingleObject (event, 0), WAIT_OBJECT_0);
    ::CloseHandle (event);
}

TEST (ProcessRunner, StopsTheChildWhenTheStopSourcesCallbackAsks)
{
    const auto start = std::chrono::steady_clock::now();
    auto request = child ({"hang"});
    request.stop = zav::StopSource ([start] { return std::chrono::steady_clock::now() - start > 200ms; });

    const auto result = zav::runProcess (request);

    EXPECT_TRUE (result.cancelled);
    EXPECT_FALSE (result.timedOut);
    EXPECT_EQ (result.end.crashName, "terminated");
    EXPECT_EQ (result.standardOutput, "started\n");
    EXPECT_LT (result.elapsed, 5s);
}

TEST (ProcessRunner, StopSourceAsksOnceItsCallbackOrItsHandleDoes)
{
    const auto event = ::CreateEventW (nullptr, TRUE, FALSE, nullptr);
    const auto handle = (std::intptr_t)event;

    EXPECT_FALSE (zav::StopSource().stopRequested());
    EXPECT_TRUE (zav::StopSource ([] { return true; }).stopRequested());
    EXPECT_FALSE (zav::StopSource::whenSignalled (handle).stopRequested());

    ::SetEvent (event);
    EXPECT_TRUE (zav::StopSource::whenSignalled (handle).stopRequested());
    EXPECT_TRUE (zav::StopSource ([] { return false; }, handle).stopRequested());

    // A handle the caller closed asks for nothing, as during a run.
    ::CloseHandle (event);
    EXPECT_FALSE (zav::StopSource::whenSignalled (handle).stopRequested());
    EXPECT_EQ (zav::runProcess (
                   [&]
                   {
                       auto request = child ({"exit", "2"});
                       request.stop = zav::StopSource::whenSignalled (handle);
                       return request;
                   }())
                   .exitCode(),
               2);
}

TEST (ProcessRunner, DrainsMegabytesOnBothStreamsAtOnce)
{
    // Each stream alone far exceeds a pipe's buffer, and they are written interleaved, so reading one stream
    // at a time would deadlock.
    const auto result = zav::runProcess (child ({"flood", "2621440", "2621440"}));

    EXPECT_EQ (result.exitCode(), 0);
    EXPECT_EQ (result.standardOutput, std::string (40 * 65536, 'o'));
    EXPECT_EQ (result.standardError, std::string (40 * 65536, 'e'));
    EXPECT_FALSE (result.outputTruncated);
    EXPECT_FALSE (result.errorTruncated);
}

TEST (ProcessRunner, KeepsOnlyTheOutputLimitButLetsTheChildFinish)
{
    auto request = child ({"flood", "3000000", "10"});
    request.outputLimit = 1000;

    const auto result = zav::runProcess (request);

    EXPECT_EQ (result.exitCode(), 0);
    EXPECT_EQ (result.standardOutput, std::string (1000, 'o'));
    EXPECT_TRUE (result.outputTruncated);
    EXPECT_EQ (result.standardError, std::string (10, 'e'));
    EXPECT_FALSE (result.errorTruncated);
}

TEST (ProcessRunner, KeepsTheEndOfStandardErrorWhenAskedForItsTail)
{
    auto request = child ({"tail"});
    request.errorTailLimit = 1000;

    const auto result = zav::runProcess (request);

    EXPECT_EQ (result.exitCode(), 0);
    EXPECT_EQ (result.standardOutput, "out\n");
    EXPECT_EQ (result.standardError, std::string (991, 'e') + " the end\n");
    EXPECT_TRUE (result.errorTruncated);
}

TEST (ProcessRunner, RunsManyChildrenFromSeveralThreadsAtOnce)
{
    std::vector<std::future<zav::ProcessResult>> runs;

    for (int i = 0; i < 24; ++i)
        runs.push_back (
            std::async (std::launch::async,
                        [i] {
                            return zav::runProcess (child ({"arguments", "out" + std::to_string (i)}));
                        }));

    for (int i = 0; i < 24; ++i)
    {
        SCOPED_TRACE (i);
        const auto result = runs[(size_t)i].get();
        EXPECT_EQ (result.standardOutput, "[out" + std::to_string (i) + "]");
        EXPECT_EQ (result.exitCode(), 0);
    }
}

// The dying parent is started without the runner, whose job would end the orphan with it either way.
TEST (ProcessRunner, EndsTheChildWhenTheCallerDiesUnlessAskedNotTo)
{
    for (const bool dieWithParent : {true, false})
    {
        SCOPED_TRACE (dieWithParent ? "dieWithParent" : "not dieWithParent");
        const TemporaryFolder folder;
        const auto pidFile = folder / "orphan";
        auto commandLine =
            zav::commandLineOf ({childProgram(), "dying-parent", pidFile, dieWithParent ? "1" : "0"});
        STARTUPINFOW startup{};
        startup.cb = sizeof (startup);
        PROCESS_INFORMATION created{};
        ASSERT_TRUE (::CreateProcessW (nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                       nullptr, nullptr, &startup, &created));
        EXPECT_EQ (::WaitForSingleObject (created.hProcess, 20000), WAIT_OBJECT_0);
        ::CloseHandle (created.hThread);
        ::CloseHandle (created.hProcess);

        const auto orphan = waitForPid (pidFile);
        ASSERT_GT (orphan, 0u);
        EXPECT_EQ (stillRunsAfterASecond (orphan), ! dieWithParent);
    }
}
} // namespace
