// A host that takes its children's ends for itself: it ignores SIGCHLD, sets SA_NOCLDWAIT, or reaps every
// child in its own SIGCHLD handler. Each test sets the host's way in this process and puts it back after.

#include "client/ProcessRunner.h"
#include "tests/SystemLimits.h"
#include "zav/HostScan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

using namespace std::chrono_literals;

namespace
{
// With the first two ways the kernel discards a child's status and leaves nothing to wait for.
// With the third, the status goes to whichever wait comes first, so the tests must accept that it
// is either known or lost.
enum class HostReaping
{
    ignoresSigchld,
    setsNoChildWait,
    reapsEveryChild
};

// Atomic because the handler can interrupt any code, on any thread that does not block the signal.
std::atomic<int> reapedByTheHost{0};

void reapEveryChild (int)
{
    // The handler may run between a failed call and the reading of its errno, and the last waitpid
    // of the loop can set ECHILD.
    const auto savedError = errno;

    // Signals of one kind merge while pending, so one SIGCHLD may stand for several ended
    // children. WNOHANG ends the loop at children that still run instead of blocking in the
    // handler.
    while (::waitpid (-1, nullptr, WNOHANG) > 0)
        reapedByTheHost.fetch_add (1);

    errno = savedError;
}

// The host's SIGCHLD disposition while it lives; the one before comes back after.
class HostSigchld
{
public:
    explicit HostSigchld (HostReaping hostReaping) : reaping (hostReaping)
    {
        struct sigaction action
        {
        };
        sigemptyset (&action.sa_mask);
        // SA_NOCLDWAIT works by its flag alone, so the default handler stays in place for it.
        action.sa_handler = reaping == HostReaping::ignoresSigchld    ? SIG_IGN
                            : reaping == HostReaping::setsNoChildWait ? SIG_DFL
                                                                      : reapEveryChild;
        // SA_RESTART lets the kernel resume restartable calls that the handler interrupts, so the
        // code under test sees fewer EINTR failures.
        action.sa_flags = reaping == HostReaping::setsNoChildWait ? SA_NOCLDWAIT : SA_RESTART;
        reapedByTheHost = 0;
        ::sigaction (SIGCHLD, &action, &before);
    }

    // A handler that took no end would show nothing.
    ~HostSigchld()
    {
        ::sigaction (SIGCHLD, &before, nullptr);

        // Every test that uses this way must therefore start at least one child while the object
        // lives.
        if (reaping == HostReaping::reapsEveryChild)
        {
            EXPECT_GT (reapedByTheHost.load(), 0) << "the host's handler took no end";
        }
    }

    HostSigchld (const HostSigchld&) = delete;
    HostSigchld& operator= (const HostSigchld&) = delete;

private:
    const HostReaping reaping;
    struct sigaction before
    {
    };
};

// Becomes the last part of each test's name, where GoogleTest takes only letters, digits and
// underscores.
const char* nameOf (HostReaping reaping)
{
    switch (reaping)
    {
    case HostReaping::ignoresSigchld:
        return "IgnoresSigchld";
    case HostReaping::setsNoChildWait:
        return "SetsNoChildWait";
    case HostReaping::reapsEveryChild:
        return "ReapsEveryChild";
    }

    return "";
}

// What a lost end must name: the host's way of taking it.
const char* causeOf (HostReaping reaping)
{
    // These are searched for in the runner's error messages, so a change of wording there must be
    // made here too.
    return reaping == HostReaping::ignoresSigchld    ? "ignores SIGCHLD"
           : reaping == HostReaping::setsNoChildWait ? "SA_NOCLDWAIT"
                                                     : "wait for any child";
}

zav::HostScanRequest scanOf (const std::string& fixture)
{
    zav::HostScanRequest request;
    request.scanner = zav::locateScanner (ZAV_SCANNER_PATH);
    request.formatName = "VST";
    request.fileOrIdentifier = std::string (ZAV_FIXTURE_DIR) + "/" + fixture + ".so";
    request.timeLimit = 60s;
    return request;
}

// Makes this process and its children see a kernel before 6.15, which keeps no exit status with a process
// descriptor: the request for it (PIDFD_GET_INFO) fails as one the kernel does not know.
bool forgetExitStatusInfo()
{
    // Only the size counts: _IOWR encodes it in the request number, and the filter compares that
    // whole number.
    struct ProcessInfo
    {
        unsigned char bytes[64];
    };
    constexpr auto getInfo = (std::uint32_t)_IOWR (0xFF, 11, ProcessInfo);
    // The request is ioctl's second argument, and each argument takes eight bytes while the filter
    // loads four. With args at offset 16, the low half lies at 24 on a little-endian machine and
    // at 28 on a big-endian one.
    constexpr auto requestOffset =
        (std::uint32_t) (offsetof (seccomp_data, args) + sizeof (std::uint64_t) +
                         (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : sizeof (std::uint32_t)));
    // Jumps count the instructions to skip: a call other than ioctl skips three and an ioctl with
    // another request skips one, both landing on ALLOW. Only the matching request reaches ENOTTY,
    // and the kernel never carries it out.
    sock_filter filter[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (std::uint32_t)offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 0, 3),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, requestOffset),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, getInfo, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOTTY),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{(unsigned short)(sizeof (filter) / sizeof (filter[0])), filter};
    // Without no_new_privs an unprivileged process may not install a filter. Neither setting can
    // be undone, and children inherit both, so this belongs in a process that is about to end.
    return ::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// What run says in a forked child of this process with the host's way of reaping, on a kernel that keeps no
// exit status.
std::string saidWithoutExitStatusInfo (HostReaping reaping, const std::function<std::string()>& run)
{
    return saidInForkedChild (
        [&]
        {
            // Made inside the child, so the parent's disposition and its count of reaped children
            // stay as they are.
            const HostSigchld host (reaping);
            // Where the filter is refused, this text fails the caller's expectations, so the test
            // cannot pass without having simulated the older kernel.
            return forgetExitStatusInfo() ? run() : std::string ("no seccomp filter");
        });
}

class ChildProcessUnderAHostThatReaps : public testing::TestWithParam<HostReaping>
{
};
} // namespace

// The end is read from the child's process descriptor where the kernel keeps it there; elsewhere it is lost,
// and says how.
TEST_P (ChildProcessUnderAHostThatReaps, ReadsTheChildsEndOrSaysWhoTookIt)
{
    // The code is the exit status of a process that exited and the signal number of one that
    // crashed. The shell sends the signal to itself through $$, so the direct child is the one
    // that dies.
    const struct
    {
        const char* script;
        zav::ProcessEnd::Kind kind;
        std::uint32_t code;
    } cases[] = {{"exit 7", zav::ProcessEnd::Kind::exited, 7},
                 {"exit 0", zav::ProcessEnd::Kind::exited, 0},
                 {"kill -SEGV $$", zav::ProcessEnd::Kind::crashed, SIGSEGV}};

    const HostSigchld host (GetParam());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.script);
        zav::ProcessRequest request;
        request.arguments = {"/bin/sh", "-c", c.script};
        request.timeLimit = 20s;
        const auto result = zav::runProcess (request);

        ASSERT_TRUE (result.started) << result.started.getErrorMessage();
        EXPECT_FALSE (result.timedOut);

        // A lost end passes only if the message names this host's way of taking it; there is then
        // no kind or code to compare.
        if (result.end.kind == zav::ProcessEnd::Kind::lost)
        {
            EXPECT_THAT (result.statusCollected.getErrorMessage(), testing::HasSubstr (causeOf (GetParam())));
            continue;
        }

        EXPECT_TRUE (result.statusCollected) << result.statusCollected.getErrorMessage();
        EXPECT_EQ (result.end.kind, c.kind);
        EXPECT_EQ (result.end.code, c.code);
    }
}

TEST_P (ChildProcessUnderAHostThatReaps, NeverBlacklistsAHealthyPlugin)
{
    const HostSigchld host (GetParam());

    for (const auto* fixture : {"plain_effect", "shell_three_members"})
    {
        SCOPED_TRACE (fixture);
        const auto result = zav::runHostScan (scanOf (fixture));
        // Holds even where the end was lost: a healthy plug-in must come out as described, with
        // its elements.
        EXPECT_EQ (result.end, zav::HostScanEnd::described) << result.reason;
        EXPECT_FALSE (result.pluginElements.empty()) << result.reason;
    }
}

TEST_P (ChildProcessUnderAHostThatReaps, ChecksTheScannerOrSaysWhyItCannot)
{
    const HostSigchld host (GetParam());
    const auto check = zav::checkScanner (zav::locateScanner (ZAV_SCANNER_PATH), "VST");

    // Both results are allowed, since the kernel and the timing decide whether the end is known;
    // only a failure has to name its cause.
    if (! check)
    {
        EXPECT_THAT (check.getErrorMessage(), testing::HasSubstr (causeOf (GetParam())));
    }
}

TEST_P (ChildProcessUnderAHostThatReaps, StillBlacklistsACrashOnceItsEndIsKnown)
{
    const HostSigchld host (GetParam());
    const auto result = zav::runHostScan (scanOf ("crashes_in_entry"));

    // A crash whose end was lost counts as not scanned, which holds nothing against the plug-in. A
    // known end must give the exact signal.
    if (result.reason.rfind ("end lost", 0) == 0)
    {
        EXPECT_EQ (result.end, zav::HostScanEnd::notScanned);
    }
    else
    {
        EXPECT_EQ (result.reason, "crashed (SIGSEGV)");
    }
}

// Before Linux 6.15 the end is lost: said so, and judged by the scanner's output where that tells it.
TEST_P (ChildProcessUnderAHostThatReaps, JudgesByTheOutputWhereTheKernelKeepsNoEnd)
{
    // The child can hand back only text, so it writes its findings line by line and the parent
    // checks them.
    const auto said = saidWithoutExitStatusInfo (
        GetParam(),
        []
        {
            zav::ProcessRequest request;
            request.arguments = {"/bin/sh", "-c", "exit 7"};
            request.timeLimit = 20s;
            const auto exit7 = zav::runProcess (request);
            const auto healthy = zav::runHostScan (scanOf ("plain_effect"));
            const auto crash = zav::runHostScan (scanOf ("crashes_in_entry"));
            const auto check = zav::checkScanner (zav::locateScanner (ZAV_SCANNER_PATH), "VST");
            const auto unknown = zav::checkScanner (zav::locateScanner (ZAV_SCANNER_PATH), "NONE");
            // Folds the remaining ends, notScanned among them, into one word.
            auto endOf = [] (zav::HostScanEnd end)
            {
                return end == zav::HostScanEnd::described ? "described"
                       : end == zav::HostScanEnd::failed  ? "failed"
                                                          : "other";
            };
            // The order of these lines matters: the expectations below use the line breaks to tell
            // the healthy scan's line from the crash's.
            return std::string (exit7.end.kind == zav::ProcessEnd::Kind::lost ? "lost" : "known") + "\n" +
                   exit7.statusCollected.getErrorMessage() + "\n" + endOf (healthy.end) + " " +
                   healthy.reason + "\n" + endOf (crash.end) + " " + crash.reason + "\n" +
                   (check ? "checked" : check.getErrorMessage()) + "\n" + unknown.getErrorMessage() + "\n" +
                   std::to_string (reapedByTheHost.load() > 0);
        });

    using testing::HasSubstr;
    EXPECT_THAT (said,
                 testing::StartsWith ("lost\nthe exit status was taken by another part of this process"));
    EXPECT_THAT (said, HasSubstr (causeOf (GetParam())));
    EXPECT_THAT (said, HasSubstr ("\ndescribed scanned (the exit status was taken"));
    EXPECT_THAT (said, HasSubstr ("judged by its document)\n"));
    // A crash leaves no finished document to judge by, so its end stays lost, unlike the healthy
    // scan's above.
    EXPECT_THAT (said, HasSubstr ("\nother end lost: the exit status was taken"));
    EXPECT_THAT (said, HasSubstr ("\nchecked\n"));
    EXPECT_THAT (said, HasSubstr (" cannot be checked: the exit status was taken"));

    // The destructor's own check fails only inside the forked child, so the count travels in the
    // text: a last line of 1 means the handler took at least one end.
    if (GetParam() == HostReaping::reapsEveryChild)
    {
        EXPECT_THAT (said, testing::EndsWith ("\n1"));
    }
}

INSTANTIATE_TEST_SUITE_P (Hosts, ChildProcessUnderAHostThatReaps,
                          testing::Values (HostReaping::ignoresSigchld, HostReaping::setsNoChildWait,
                                           HostReaping::reapsEveryChild),
                          [] (const testing::TestParamInfo<HostReaping>& host)
                          { return nameOf (host.param); });
