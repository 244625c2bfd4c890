/*
 * Starts real programs through zav::runProcess, mostly short shell scripts, and compares the
 * returned result with what the script did: captured output, exit status or signal, and the flags
 * for time limit, cancellation and truncation. Most tests take a request from shell(), change the
 * field under test, run it and then look at the result, since runProcess returns once the run is
 * over. Tests about processes that outlive the child pass a process id out through a file, because
 * the result describes the direct child. The two tests with the DISABLED_ prefix do things to the
 * calling process that the main test run must not suffer, dying and adopting orphans, so their
 * partner tests start this same binary again with a filter and environment variables.
 */
#include "client/ProcessRunner.h"
#include "client/posix/WaitStatus.h"
#include "tests/ProcessChecks.h"
#include "tests/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
// The shell is named by its full path because the runner does not search PATH. Callers get a
// request of their own and may overwrite its fields, as the time limit tests do with timeLimit.
zav::ProcessRequest shell (const std::string& script)
{
    zav::ProcessRequest request;
    request.arguments = {"/bin/sh", "-c", script};
    request.timeLimit = 20s; // a fault in the runner fails the test instead of stalling the run
    return request;
}
} // namespace

TEST (ProcessRunner, KeepsStandardOutputAndStandardErrorApart)
{
    // Two writes for each stream, interleaved, the last ones without a newline: the pieces must be
    // joined in order, with no line end added. The doubled backslash leaves \n for the shell's
    // printf to turn into a newline.
    const auto result = zav::runProcess (shell ("printf 'out 1\\n'; printf 'err 1\\n' >&2; printf 'out 2'; "
                                                "printf 'err 2' >&2"));

    EXPECT_TRUE (result.started) << result.started.getErrorMessage();
    EXPECT_EQ (result.standardOutput, "out 1\nout 2");
    EXPECT_EQ (result.standardError, "err 1\nerr 2");
    EXPECT_TRUE (result.exited());
    EXPECT_EQ (result.exitCode(), 0);
    EXPECT_FALSE (result.crashed());
    EXPECT_FALSE (result.timedOut);
    EXPECT_FALSE (result.cancelled);
}

TEST (ProcessRunner, PassesArgumentsUnchangedAndWithoutShellExpansion)
{
    zav::ProcessRequest request;
    // printf repeats its format for each remaining argument, so each comes back in brackets of its
    // own and the empty one shows as []. A shell on the way would have replaced $HOME and * and
    // tripped over the unpaired quotes. The last argument is a letter of two UTF-8 bytes.
    request.arguments = {"/bin/printf", "[%s]", "", "a b", "$HOME", "*", "\"'", "\xc3\x9c"};

    const auto result = zav::runProcess (request);

    EXPECT_EQ (result.standardOutput, "[][a b][$HOME][*][\"'][\xc3\x9c]");
    EXPECT_EQ (result.exitCode(), 0);
}

TEST (ProcessRunner, ReportsTheExitStatus)
{
    // An exit status has eight bits, so 0 and 255 are the ends of its range. 127 is also what a
    // shell returns for a command it cannot find; it must still read as an ordinary exit here, not
    // as a failed start.
    for (const int status : {0, 1, 2, 3, 127, 255})
    {
        SCOPED_TRACE (status);
        const auto result = zav::runProcess (shell ("exit " + std::to_string (status)));

        EXPECT_TRUE (result.exited());
        EXPECT_EQ (result.exitCode(), status);
        EXPECT_FALSE (result.crashed());
        EXPECT_EQ (result.crashCode(), 0u);
        EXPECT_EQ (result.end.crashName, "");
    }
}

TEST (ProcessRunner, ReportsTheSignalThatEndedTheChild)
{
    const struct
    {
        int signalNumber;
        const char* name;
    } cases[] = {{SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Adding 3 skips the letters SIG, so SIGSEGV becomes "kill -SEGV $$". $$ is the shell's
        // own process id, so the direct child is the one that dies and no exit status of a
        // surviving shell hides the signal.
        const auto result = zav::runProcess (shell ("kill -" + std::string (c.name + 3) + " $$"));

        EXPECT_TRUE (result.crashed());
        EXPECT_EQ (result.crashCode(), (std::uint32_t)c.signalNumber);
        EXPECT_FALSE (result.exited());
        // No real exit status can be -1, so a caller who compares exitCode() with 0 to 255 cannot
        // take a crash for an exit.
        EXPECT_EQ (result.exitCode(), -1);
        EXPECT_TRUE (result.statusCollected);
        EXPECT_EQ (result.end.crashName, c.name);
    }
}

TEST (ProcessRunner, DescribesSignalsByName)
{
    EXPECT_EQ (zav::describeSignal (SIGBUS), "SIGBUS");
    // Real-time signals have no fixed names and SIGRTMIN is a value the C library gives at run
    // time, so they are described by their distance from it. Numbers that are no signal, 0 and
    // 1000, come back as plain text.
    EXPECT_EQ (zav::describeSignal (SIGRTMIN + 2), "SIGRTMIN+2");
    EXPECT_EQ (zav::describeSignal (0), "signal 0");
    EXPECT_EQ (zav::describeSignal (1000), "signal 1000");
}

TEST (ProcessRunner, ReadsTheProcessEndFromTheWaitStatus)
{
    using Kind = zav::ProcessEnd::Kind;
    // The macros build the status words that waitpid would deliver, so the decoding is checked
    // without starting a process. W_EXITCODE (255, 0) is 255 << 8, or 65280, and must give code
    // 255; W_EXITCODE (0, SIGSEGV) is the bare signal number and must give a crash.
    const struct
    {
        int waitStatus;
        Kind kind;
        std::uint32_t code;
        const char* crashName;
    } cases[] = {
        {W_EXITCODE (0, 0), Kind::exited, 0, ""},
        {W_EXITCODE (255, 0), Kind::exited, 255, ""},
        {W_EXITCODE (0, SIGSEGV), Kind::crashed, SIGSEGV, "SIGSEGV"},
        {W_STOPCODE (SIGSTOP), Kind::lost, 0, ""}}; // what a status that was never collected reads as

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.waitStatus);
        const auto end = zav::processEndOf (c.waitStatus);
        EXPECT_EQ (end.kind, c.kind);
        EXPECT_EQ (end.code, c.code);
        EXPECT_EQ (end.crashName, c.crashName);
    }
}

TEST (ProcessRunner, GivesTheChildEmptyInputNoStrayDescriptorsAndDefaultSignals)
{
    // A descriptor the caller left inheritable must not reach the child.
    const auto stray = ::open ("/dev/null", O_RDONLY);
    // It was opened without O_CLOEXEC, so a plain fork and exec would hand it on.
    ASSERT_GE (stray, 0);

    // An ignored signal stays ignored across exec unless the runner resets it.
    const auto previous = ::signal (SIGINT, SIG_IGN);

    // The output comes in a fixed order: the byte count of standard input, the open descriptors
    // one to a line, SigBlk, SigIgn, the process group and the shell's process id. The number of
    // descriptors is what is being tested, so the checks below find the last four lines by
    // counting from the end. grep reads its own status file, but blocked and ignored signals pass
    // from the shell to it unchanged.
    const auto result =
        zav::runProcess (shell ("wc -c; ls /proc/self/fd; grep -E '^(SigIgn|SigBlk)' /proc/self/status; "
                                "ps -o pgid= -p $$; echo $$"));

    ::signal (SIGINT, previous);
    ::close (stray);

    EXPECT_EQ (result.exitCode(), 0) << result.standardError;

    std::vector<std::string> lines;
    std::string line;

    // A line is stored when its newline arrives. The last command is an echo, which ends its line,
    // so nothing is left over in line.
    for (const auto c : result.standardOutput)
    {
        if (c == '\n')
            lines.push_back (line), line.clear();
        else
            line += c;
    }

    ASSERT_GE (lines.size(), 4u) << result.standardOutput;

    // wc reads standard input to its end at once: /dev/null.
    EXPECT_EQ (lines[0], "0");

    // ls sees 0, 1, 2 and the descriptor it opened on the directory, nothing else.
    const std::vector<std::string> descriptors (lines.begin() + 1, lines.end() - 4);
    EXPECT_THAT (descriptors, testing::ElementsAre ("0", "1", "2", "3")) << result.standardOutput;

    // The mask is hexadecimal with one bit for each signal, the lowest for signal 1. Had SIGINT,
    // number 2, stayed ignored, the last digit would be 2.
    EXPECT_EQ (lines[lines.size() - 3], "SigIgn:\t0000000000000000");
    EXPECT_EQ (lines[lines.size() - 4], "SigBlk:\t0000000000000000");

    // The child leads a process group of its own.
    const auto groupLine = lines[lines.size() - 2];
    // ps pads the id with spaces on the left, so the two are compared as numbers. A group whose id
    // equals the process id is led by that process.
    EXPECT_EQ (std::stol (groupLine), std::stol (lines.back()));
}

TEST (ProcessRunner, RunsInTheRequestedWorkingDirectory)
{
    auto request = shell ("pwd");
    // A shell trusts an inherited PWD only if it names the directory it is really in, so the
    // caller's PWD cannot leak into the answer.
    request.workingDirectory = "/usr/lib";

    EXPECT_EQ (zav::runProcess (request).standardOutput, "/usr/lib\n");
}

TEST (ProcessRunner, GivesTheChildTheCallersEnvironmentWithTheRequestsEntries)
{
    // HOME replaced (once, not twice), ZAV_RUNNER_ADDED added, ZAV_RUNNER_KEPT the caller's.
    ::setenv ("ZAV_RUNNER_KEPT", "kept", 1);
    auto request = shell ("env | grep -c '^HOME='; echo \"$HOME $ZAV_RUNNER_ADDED $ZAV_RUNNER_KEPT\"");
    // An entry is divided at its first equals sign, so the value of ZAV_RUNNER_ADDED is a=b. The
    // count from grep would be 2 if HOME were appended beside the caller's entry instead of
    // replacing it.
    request.environment = {"HOME=/elsewhere", "ZAV_RUNNER_ADDED=a=b"};

    EXPECT_EQ (zav::runProcess (request).standardOutput, "1\n/elsewhere a=b kept\n");
}

TEST (ProcessRunner, ReportsAProgramThatCannotBeExecutedAsAFailedStart)
{
    // Each reason names the step that failed and the path, followed by the system's text where a
    // system call failed. /etc/passwd has no execute bit at all, which refuses even root, so that
    // case does not depend on who runs the tests.
    const struct
    {
        std::vector<std::string> arguments;
        std::string workingDirectory;
        const char* reason;
    } cases[] = {
        {{"/nonexistent/program"}, "", "cannot execute /nonexistent/program: No such file or directory"},
        {{"sh", "-c", "true"}, "", "cannot execute sh: No such file or directory"}, // PATH is not searched
        {{"/etc/passwd"}, "", "cannot execute /etc/passwd: Permission denied"},
        {{"/bin/true"}, "/nonexistent", "cannot change to directory /nonexistent: No such file or directory"},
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
        EXPECT_EQ (result.started.getErrorMessage(), c.reason);
        // After a failed start both questions are answered with no, so a caller has to look at
        // started before reading the end of the process.
        EXPECT_FALSE (result.exited());
        EXPECT_FALSE (result.crashed());
        EXPECT_EQ (result.standardOutput, "");
    }
}

TEST (ProcessRunner, KillsAChildThatIgnoresTheTimeLimitsTermination)
{
    // A signal ignored with trap '' stays ignored in the programs the shell starts, so neither the
    // shell nor its sleep reacts to SIGTERM. What remains is the kill after the grace period.
    auto request = shell ("trap '' TERM; echo started; while :; do sleep 1; done");
    request.timeLimit = 300ms;
    request.killGrace = 200ms;

    const auto result = zav::runProcess (request);

    EXPECT_TRUE (result.timedOut);
    EXPECT_FALSE (result.cancelled);
    EXPECT_EQ (result.standardOutput, "started\n");
    EXPECT_TRUE (result.crashed());
    EXPECT_EQ (result.end.crashName, "SIGKILL");
    // 300 ms pass before the termination signal and another 200 ms of grace before the kill, so a
    // shorter run would mean that the grace period was cut.
    EXPECT_GE (result.elapsed, 500ms);
}

TEST (ProcessRunner, EndsAChildThatMovedIntoTheCallersGroupAtTheTimeLimit)
{
    // A signal to the child's own group misses it now; left alone it would end by itself after 10 s.
    zav::ProcessRequest request;
    // The script joins its parent's process group, which is that of this test program, and ignores
    // SIGTERM. $| = 1 turns buffering off, so 'moved' is written before the sleep. If the child
    // were left to end by itself, exit status 7 would show it.
    request.arguments = {
        "/usr/bin/perl", "-e",
        "$SIG{TERM} = 'IGNORE'; setpgrp (0, getpgrp (getppid())) or die; $| = 1; print 'moved'; "
        "sleep 10; exit 7"};
    request.timeLimit = 300ms;
    request.killGrace = 200ms;

    const auto result = zav::runProcess (request);

    EXPECT_EQ (result.standardOutput, "moved");
    EXPECT_TRUE (result.timedOut);
    // This takes a signal to the child's own process id. Signalling the group it has moved into
    // would hit the test program as well.
    EXPECT_EQ (result.end.crashName, "SIGKILL");
}

TEST (ProcessRunner, EndsAChildThatStopsOnTerminationAtTheTimeLimit)
{
    // exec puts sleep in the shell's place, so the direct child is the process that dies of
    // SIGTERM. The reported name shows that the first signal was enough and no kill followed.
    auto request = shell ("exec sleep 30");
    request.timeLimit = 200ms;

    const auto result = zav::runProcess (request);

    EXPECT_TRUE (result.timedOut);
    EXPECT_EQ (result.end.crashName, "SIGTERM");
}

TEST (ProcessRunner, StopsTheChildWhenTheCancelDescriptorBecomesReadable)
{
    int cancelPipe[2];
    // Close-on-exec keeps both ends of the pipe out of the child.
    ASSERT_EQ (::pipe2 (cancelPipe, O_CLOEXEC), 0);

    auto request = shell ("echo started; exec sleep 30");
    request.stop = zav::StopSource::whenSignalled (cancelPipe[0]);

    // runProcess blocks this thread, so the byte has to come from another one. The 200 ms give the
    // child time to print its line first. The later get() also makes sure that the write is over
    // before the pipe is closed, as the lambda holds it by reference.
    auto canceller = std::async (std::launch::async,
                                 [&]
                                 {
                                     std::this_thread::sleep_for (200ms);
                                     return ::write (cancelPipe[1], "x", 1);
                                 });

    const auto result = zav::runProcess (request);
    EXPECT_EQ (canceller.get(), 1);

    EXPECT_TRUE (result.cancelled);
    EXPECT_FALSE (result.timedOut);
    EXPECT_EQ (result.end.crashName, "SIGTERM");
    EXPECT_EQ (result.standardOutput, "started\n");

    // The runner polls the descriptor and leaves its contents to the caller.
    char byte = 0;
    // Had the runner taken the byte, this read would block, because the write end is still open.
    EXPECT_EQ (::read (cancelPipe[0], &byte, 1), 1);

    ::close (cancelPipe[0]);
    ::close (cancelPipe[1]);
}

TEST (ProcessRunner, StopsTheChildWhenTheStopSourcesCallbackAsks)
{
    const auto start = std::chrono::steady_clock::now();
    auto request = shell ("echo started; exec sleep 30");
    // The time counts from before the child's start, and the callback answers no until 200 ms have
    // passed. It holds its own copy of start.
    request.stop = zav::StopSource ([start] { return std::chrono::steady_clock::now() - start > 200ms; });

    const auto result = zav::runProcess (request);

    EXPECT_TRUE (result.cancelled);
    EXPECT_FALSE (result.timedOut);
    EXPECT_EQ (result.end.crashName, "SIGTERM");
    EXPECT_EQ (result.standardOutput, "started\n");
    // Far below both the child's 30 s and the request's 20 s, so neither of those can have ended
    // the run.
    EXPECT_LT (result.elapsed, 5s);
}

TEST (ProcessRunner, StopSourceAsksOnceItsCallbackOrItsDescriptorDoes)
{
    int pipeEnds[2];
    ASSERT_EQ (::pipe2 (pipeEnds, O_CLOEXEC), 0);
    const auto readEnd = pipeEnds[0];

    // A source with neither callback nor descriptor does not ask for a stop. The same holds below
    // for an empty pipe whose write end is open, as it is not readable.
    EXPECT_FALSE (zav::StopSource().stopRequested());
    EXPECT_FALSE (zav::StopSource ([] { return false; }).stopRequested());
    EXPECT_TRUE (zav::StopSource ([] { return true; }).stopRequested());
    EXPECT_FALSE (zav::StopSource::whenSignalled (readEnd).stopRequested());

    ASSERT_EQ (::write (pipeEnds[1], "x", 1), 1);
    EXPECT_TRUE (zav::StopSource::whenSignalled (readEnd).stopRequested());
    // The byte is still in the pipe after the previous question, since asking does not consume it.
    // Here the callback says no and the descriptor alone is enough.
    EXPECT_TRUE (zav::StopSource ([] { return false; }, readEnd).stopRequested());

    // A descriptor the caller closed asks for nothing, as during a run.
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
    // readEnd still holds the number of the closed descriptor. poll reports such a number with
    // POLLNVAL, which must not be taken for readable, or closing the descriptor would cancel a
    // run.
    EXPECT_FALSE (zav::StopSource::whenSignalled (readEnd).stopRequested());
}

TEST (ProcessRunner, KillsWhatTheChildStartedOnceTheChildEnds)
{
    const TemporaryFolder folder ("zav-process-runner-");
    const auto pidFile = folder / "grandchild";

    // The grandchild keeps both pipes open; the runner must neither wait for it nor leave it behind.
    const auto result = zav::runProcess (shell ("sleep 30 & echo $! > " + pidFile + "; echo parent done"));

    // The shell wrote the id before it ended, and runProcess returns after that, so the file needs
    // no waiting for.
    const auto grandchild = readPid (pidFile);
    std::remove (pidFile.c_str());

    // Waiting for the grandchild would have run into the time limit.
    EXPECT_FALSE (result.timedOut);
    EXPECT_EQ (result.exitCode(), 0);
    EXPECT_EQ (result.standardOutput, "parent done\n");
    ASSERT_GT (grandchild, 0);

    EXPECT_TRUE (processEndsSoon (grandchild));
}

TEST (ProcessRunner, StopsReadingSoonFromAProcessThatLeftTheGroup)
{
    const TemporaryFolder folder ("zav-process-runner-");
    const auto pidFile = folder / "escapee";

    // setsid takes the grandchild out of the group and it never stops writing, so only the bounded drain
    // after the child's end lets this call return.
    const auto result =
        zav::runProcess (shell ("setsid sh -c 'echo $$ > " + pidFile +
                                "; while :; do echo tick; sleep 0.05; done' & sleep 0.2; exit 3"));

    // Wait for the pid file, then clean up the escaped process ourselves.
    pid_t escapee = 0;

    // readPid gives 0 as long as there is no id to read. The loop tries for about 2 s, 200 times
    // 10 ms, in case the detached shell was slow to start.
    for (int i = 0; i < 200 && escapee == 0; ++i, std::this_thread::sleep_for (10ms))
        escapee = readPid (pidFile);

    // Process id 0 would make kill signal this program's own group, hence the test. The process is
    // killed before the checks, so a failed one leaves nothing running.
    if (escapee > 0)
        ::kill (escapee, SIGKILL);

    std::remove (pidFile.c_str());

    EXPECT_EQ (result.exitCode(), 3);
    EXPECT_FALSE (result.timedOut);
    // The child stays 0.2 s and a tick comes about every 0.05 s, so how many are caught depends on
    // timing. The first one is certain enough to compare.
    EXPECT_THAT (result.standardOutput, testing::StartsWith ("tick\n"));
}

TEST (ProcessRunner, DrainsMegabytesOnBothStreamsAtOnce)
{
    // Each stream alone far exceeds a pipe's buffer, and they are written interleaved, so reading one stream
    // at a time would deadlock.
    const auto result = zav::runProcess (
        shell ("i=0; while [ $i -lt 40 ]; do head -c 65536 /dev/zero | tr '\\0' o; head -c 65536 /dev/zero | "
               "tr '\\0' e >&2; i=$((i+1)); done"));

    EXPECT_EQ (result.exitCode(), 0);
    // 40 times 65536 is 2621440 bytes for each stream. Comparing whole strings also finds bytes
    // that were lost or went to the wrong stream, and the request's default limits must leave room
    // for that much.
    EXPECT_EQ (result.standardOutput, std::string (40 * 65536, 'o'));
    EXPECT_EQ (result.standardError, std::string (40 * 65536, 'e'));
    EXPECT_FALSE (result.outputTruncated);
    EXPECT_FALSE (result.errorTruncated);
}

TEST (ProcessRunner, KeepsOnlyTheOutputLimitButLetsTheChildFinish)
{
    // The runner has to go on reading after its limit is reached and drop the rest. If it stopped,
    // the pipe would fill up, tr would block and the shell would not get to exit 4.
    auto request =
        shell ("head -c 3000000 /dev/zero | tr '\\0' o; head -c 10 /dev/zero | tr '\\0' e >&2; exit 4");
    request.outputLimit = 1000;

    const auto result = zav::runProcess (request);

    EXPECT_EQ (result.exitCode(), 4);
    EXPECT_EQ (result.standardOutput, std::string (1000, 'o'));
    EXPECT_TRUE (result.outputTruncated);
    EXPECT_EQ (result.standardError, std::string (10, 'e'));
    // Truncation is recorded for each stream by itself: the 10 bytes of standard error fit, though
    // standard output was cut at 1000.
    EXPECT_FALSE (result.errorTruncated);
}

TEST (ProcessRunner, KeepsTheEndOfStandardErrorWhenAskedForItsTail)
{
    auto request = shell ("head -c 3000000 /dev/zero | tr '\\0' e >&2; echo ' the end' >&2; echo out");
    request.errorTailLimit = 1000;

    const auto result = zav::runProcess (request);

    EXPECT_EQ (result.exitCode(), 0);
    EXPECT_EQ (result.standardOutput, "out\n");
    // The last line, " the end" with its newline, takes 9 bytes, so 991 of the letters before it
    // fill the limit of 1000. Standard output is not touched by this limit.
    EXPECT_EQ (result.standardError, std::string (991, 'e') + " the end\n");
    EXPECT_TRUE (result.errorTruncated);
}

TEST (ProcessRunner, RunsManyChildrenFromSeveralThreadsAtOnce)
{
    // Each child sleeps a little, so the runs overlap; each must see only its own output and status.
    std::vector<std::future<zav::ProcessResult>> runs;

    // std::launch::async gives each run a thread at once. A deferred run would start only at its
    // get(), and the children would follow one another instead of overlapping.
    for (int i = 0; i < 24; ++i)
        runs.push_back (std::async (std::launch::async,
                                    [i]
                                    {
                                        const auto n = std::to_string (i);
                                        return zav::runProcess (shell ("sleep 0.1; echo out" + n +
                                                                       "; echo err" + n + " >&2; exit " +
                                                                       std::to_string (i % 5)));
                                    }));

    for (int i = 0; i < 24; ++i)
    {
        SCOPED_TRACE (i);
        // Results are collected in the order of the starts, whatever order the children end in.
        // The statuses i % 5 go round from 0 to 4, so neighbouring runs differ and a mixed-up
        // status shows.
        const auto result = runs[(size_t)i].get();
        const auto n = std::to_string (i);

        EXPECT_EQ (result.standardOutput, "out" + n + "\n");
        EXPECT_EQ (result.standardError, "err" + n + "\n");
        EXPECT_EQ (result.exitCode(), i % 5);
    }
}

// Run only by the next test, in a process of its own: starts a child from a second thread, then dies at once.
TEST (ProcessRunner, DISABLED_ParentThatDiesWhileItsChildRuns)
{
    if (std::getenv ("ZAV_RUNNER_PID_FILE") == nullptr)
        GTEST_SKIP() << "started only by KillsTheChildWhenTheCallerDiesUnlessAskedNotTo";

    const std::string pidFile = std::getenv ("ZAV_RUNNER_PID_FILE");
    const bool dieWithParent = std::getenv ("ZAV_RUNNER_DIE_WITH_PARENT") != std::string ("0");

    // The thread is detached because the process has to die while runProcess is still waiting in
    // it. Linux ties the parent-death signal to the thread that created the child, and this thread
    // lives as long as the process does. The lambda copies what it uses.
    std::thread (
        [=]
        {
            auto request = shell ("echo $$ > " + pidFile + "; exec sleep 30");
            request.containment.diesWithParent = dieWithParent;
            zav::runProcess (request);
        })
        .detach();

    // Leaves up to 10 s for the child to write its id, so that the caller dies with the child
    // already running.
    for (int i = 0; i < 1000 && readPid (pidFile) == 0; ++i)
        std::this_thread::sleep_for (10ms);

    // _Exit runs no destructors and no exit handlers, so no cleanup in this process can end the
    // child. Status 0 tells the partner test that this point was reached.
    std::_Exit (0);
}

TEST (ProcessRunner, KillsTheChildWhenTheCallerDiesUnlessAskedNotTo)
{
    // The link has to be resolved here. Passed on as it stands, it would name env itself by the
    // time env executes it.
    const auto self = std::filesystem::read_symlink ("/proc/self/exe").string();

    for (const bool dieWithParent : {true, false})
    {
        SCOPED_TRACE (dieWithParent ? "dieWithParent" : "not dieWithParent");
        const TemporaryFolder folder ("zav-process-runner-");
        const auto pidFile = folder / "orphan";
        std::remove (pidFile.c_str());

        zav::ProcessRequest dyingParent;
        dyingParent.arguments = {"/usr/bin/env",
                                 "ZAV_RUNNER_PID_FILE=" + pidFile,
                                 std::string ("ZAV_RUNNER_DIE_WITH_PARENT=") + (dieWithParent ? "1" : "0"),
                                 self,
                                 "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=ProcessRunner.DISABLED_ParentThatDiesWhileItsChildRuns"};
        dyingParent.timeLimit = 20s;

        const auto result = zav::runProcess (dyingParent);
        EXPECT_EQ (result.exitCode(), 0) << result.standardOutput << result.standardError;

        const auto orphan = readPid (pidFile);
        std::remove (pidFile.c_str());
        ASSERT_GT (orphan, 0);

        // The orphan has a process group of its own, so only the parent-death signal can have reached it.
        for (int i = 0; i < 200 && processIsRunning (orphan) == dieWithParent; ++i)
            std::this_thread::sleep_for (10ms);

        // The loop above waits while the state is still the wrong one: up to 2 s for an orphan
        // that should die, and not at all for one that should live and does.
        EXPECT_EQ (processIsRunning (orphan), ! dieWithParent);

        // In the second round this is the expected path, as the orphan would otherwise sleep on
        // for up to 30 s.
        if (processIsRunning (orphan))
            ::kill (orphan, SIGKILL);
    }
}

// Run only by the next test, in a process of its own, which becomes a child subreaper: one child runs on, and
// other threads start short children one after another, while another child leaves a detached process
// behind and ends. The children started meanwhile are fresh, not adopted: none may be killed for it.
TEST (ProcessRunner, DISABLED_SubreaperThatEndsWhatAChildLeftBehind)
{
    if (std::getenv ("ZAV_RUNNER_PID_FILE") == nullptr)
        GTEST_SKIP() << "started only by EndsWhatAChildLeftBehindButNoRunningChild";

    const std::string pidFile = std::getenv ("ZAV_RUNNER_PID_FILE");
    // This has to come before the first run, because an orphan goes to whichever process is its
    // reaper at the moment its parent dies.
    ASSERT_TRUE (zav::adoptWhatChildrenLeave());

    // This child is running while the leaver's remains are ended. Its output after 1 s shows that
    // it was not taken for one of them.
    auto longRun = std::async (std::launch::async,
                               []
                               {
                                   auto request = shell ("sleep 1; echo still here");
                                   request.containment.endsWhatItLeaves = true;
                                   return zav::runProcess (request);
                               });

    std::atomic<bool> leaverDone{false};
    std::vector<std::future<int>> starters;

    for (int thread = 0; thread < 3; ++thread)
        starters.push_back (std::async (std::launch::async,
                                        [&]
                                        {
                                            auto killed = 0;

                                            do
                                            {
                                                // A killed child gives exit code -1, so it counts as
                                                // 1 in the sum. The loop runs at least once, even if
                                                // the leaver is already done.
                                                zav::ProcessRequest request;
                                                request.arguments = {"/bin/true"};
                                                request.containment.endsWhatItLeaves = true;
                                                killed += zav::runProcess (request).exitCode() != 0;
                                            } while (! leaverDone);

                                            return killed;
                                        }));

    // setsid takes the process out of the leaver's group, and the redirections detach it from the
    // runner's pipes. The leaver waits until the pid file has content, so the detached process
    // exists for certain when its parent ends.
    auto leaver = shell ("setsid sh -c 'echo $$ > " + pidFile +
                         "; exec sleep 30' </dev/null >/dev/null 2>&1 & "
                         "while [ ! -s " +
                         pidFile + " ]; do sleep 0.01; done");
    leaver.containment.endsWhatItLeaves = true;
    EXPECT_EQ (zav::runProcess (leaver).exitCode(), 0);
    // Set only after runProcess has returned, so the other threads keep starting children through
    // the whole of the cleanup.
    leaverDone = true;

    for (auto& starter : starters)
        EXPECT_EQ (starter.get(), 0);

    // Reaped before runProcess returned, not just killed.
    const auto detached = readPid (pidFile);
    ASSERT_GT (detached, 0);
    EXPECT_FALSE (processIsRunning (detached));

    const auto stillRunning = longRun.get();
    EXPECT_EQ (stillRunning.exitCode(), 0);
    EXPECT_EQ (stillRunning.standardOutput, "still here\n");
}

TEST (ProcessRunner, EndsWhatAChildLeftBehindButNoRunningChild)
{
    const TemporaryFolder folder ("zav-process-runner-");
    const auto pidFile = folder / "detached";
    std::remove (pidFile.c_str());

    zav::ProcessRequest subreaper;
    subreaper.arguments = {"/usr/bin/env", "ZAV_RUNNER_PID_FILE=" + pidFile,
                           std::filesystem::read_symlink ("/proc/self/exe").string(),
                           "--gtest_also_run_disabled_tests",
                           "--gtest_filter=ProcessRunner.DISABLED_SubreaperThatEndsWhatAChildLeftBehind"};
    subreaper.timeLimit = 20s;

    const auto result = zav::runProcess (subreaper);
    // The checks themselves run in the other process. Its exit status sums them up, and its output
    // is shown if one failed.
    EXPECT_EQ (result.exitCode(), 0) << result.standardOutput << result.standardError;

    // Only a failed run leaves something to kill here. The id must be above 0, since kill with 0
    // signals the caller's own group.
    if (const auto detached = readPid (pidFile); detached > 0 && processIsRunning (detached))
        ::kill (detached, SIGKILL);

    std::remove (pidFile.c_str());
}
