#include "client/ChildProcess.h"

#include "client/AdoptedProcesses.h"
#include "util/WriteAll.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace zav
{
namespace
{
// Room for what a child writes while its pipes rest; the kernel may grant less, which only costs wake-ups.
constexpr int preferredPipeSize = 1024 * 1024;

std::string errorMessage (int error)
{
    char buffer[256]{};
    // The GNU strerror_r, which may return a static string instead of filling the buffer.
    return ::strerror_r (error, buffer, sizeof (buffer));
}

// Keeps our descriptors off 0-2, so that the child's dup2 calls onto 0-2 never overwrite a source they still
// need (this happens when the caller runs with a standard stream closed).
bool moveAboveStandardStreams (FileDescriptor& descriptor)
{
    if (descriptor.get() > STDERR_FILENO)
        return true;

    const auto moved = ::fcntl (descriptor.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);

    if (moved < 0)
        return false;

    descriptor.reset (moved);
    return true;
}

bool makePipe (FileDescriptor& readEnd, FileDescriptor& writeEnd)
{
    int fds[2];

    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return false;

    readEnd.reset (fds[0]);
    writeEnd.reset (fds[1]);
    ::fcntl (readEnd.get(), F_SETPIPE_SZ, preferredPipeSize);
    return moveAboveStandardStreams (readEnd) && moveAboveStandardStreams (writeEnd);
}

bool setNonBlocking (int fd)
{
    const auto flags = ::fcntl (fd, F_GETFL);
    return flags >= 0 && ::fcntl (fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// What the child reports through the error pipe when it cannot reach its program.
struct StartFailure
{
    int stage;
    int error;
};

enum StartStage
{
    stageWorkingDirectory = 1,
    stageExecute = 2,
    stageSetUp = 3
};

// Everything the child needs, prepared before fork: after fork, in a process with other threads, the child
// may only make async-signal-safe calls, so it must not allocate.
struct ChildPlan
{
    std::vector<char*> argv;
    const char* workingDirectory = nullptr;
    int nullInput = -1;
    int outputWrite = -1;
    int errorWrite = -1;
    int failureWrite = -1;
    unsigned int highestDescriptor = 0;
    bool dieWithParent = true;
    bool subreaper = false;
    pid_t parent = 0;
};

[[noreturn]] void failInChild (int failureWrite, int stage)
{
    const StartFailure failure{stage, errno};
    zav::writeAll (failureWrite, {reinterpret_cast<const char*> (&failure), sizeof (failure)});

    ::_exit (127);
}

void closeDescriptorsFrom (unsigned int first, unsigned int last, unsigned int highestDescriptor)
{
    if (first > last)
        return;

#ifdef SYS_close_range
    if (::syscall (SYS_close_range, first, last, 0) == 0)
        return;
#endif

    for (auto fd = first; fd <= last && fd <= highestDescriptor; ++fd)
        ::close ((int)fd);
}

[[noreturn]] void runChild (const ChildPlan& plan)
{
    // Only async-signal-safe calls from here on.
    if (::setpgid (0, 0) != 0)
        failInChild (plan.failureWrite, stageSetUp);

    if (plan.dieWithParent)
    {
        if (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0)
            failInChild (plan.failureWrite, stageSetUp);

        // The parent may have died before the request above took effect, which would go unnoticed.
        if (::getppid() != plan.parent)
            ::_exit (127);
    }

    // Kept across exec: orphans of what the program starts come back to it, not to the caller, while it runs.
    if (plan.subreaper && ::prctl (PR_SET_CHILD_SUBREAPER, 1) != 0)
        failInChild (plan.failureWrite, stageSetUp);

    // Handlers would be reset by exec anyway, but ignored signals would stay ignored.
    struct sigaction defaultAction;
    std::memset (&defaultAction, 0, sizeof (defaultAction));
    defaultAction.sa_handler = SIG_DFL;

    // This fails, harmlessly, for SIGKILL, SIGSTOP and the signals the C library keeps for itself.
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
        ::sigaction (signalNumber, &defaultAction, nullptr);

    if (::dup2 (plan.nullInput, STDIN_FILENO) < 0 || ::dup2 (plan.outputWrite, STDOUT_FILENO) < 0 ||
        ::dup2 (plan.errorWrite, STDERR_FILENO) < 0)
        failInChild (plan.failureWrite, stageSetUp);

    // Descriptors that other threads opened without close-on-exec must not leak into the program; the error
    // pipe stays until exec closes it.
    const auto failureFd = (unsigned int)plan.failureWrite;
    closeDescriptorsFrom (STDERR_FILENO + 1, failureFd - 1, plan.highestDescriptor);
    closeDescriptorsFrom (failureFd + 1, UINT_MAX, plan.highestDescriptor);

    if (plan.workingDirectory != nullptr && ::chdir (plan.workingDirectory) != 0)
        failInChild (plan.failureWrite, stageWorkingDirectory);

    sigset_t noSignals;
    sigemptyset (&noSignals);
    ::sigprocmask (SIG_SETMASK, &noSignals, nullptr);

    ::execv (plan.argv[0], plan.argv.data());
    failInChild (plan.failureWrite, stageExecute);
}

unsigned int highestPossibleDescriptor()
{
    rlimit limit{};

    if (::getrlimit (RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 65535;

    return (unsigned int)std::min<rlim_t> (limit.rlim_cur, UINT_MAX) - 1;
}

// A status that reads as neither exited nor signalled, for a child whose real status could not be collected.
constexpr int lostStatus = 0x7f;

std::string describeStartFailure (const StartFailure& failure, const ProcessRequest& request)
{
    switch (failure.stage)
    {
    case stageWorkingDirectory:
        return "cannot change to directory " + request.workingDirectory + ": " + errorMessage (failure.error);
    case stageExecute:
        return "cannot execute " + request.arguments[0] + ": " + errorMessage (failure.error);
    default:
        return "cannot set up the child process: " + errorMessage (failure.error);
    }
}
} // namespace

Result reapChild (pid_t pid, int& waitStatus)
{
    while (::waitpid (pid, &waitStatus, 0) < 0)
    {
        if (errno != EINTR)
        {
            // For example when the caller set SIGCHLD to SIG_IGN, so the kernel reaped the child itself.
            waitStatus = lostStatus;
            return Result::fail ("cannot collect the child's status: " + errorMessage (errno));
        }
    }

    return Result::ok();
}

Result startChild (const ProcessRequest& request, StartedChild& child)
{
    FileDescriptor outputWrite, errorWrite, failureRead, failureWrite;
    FileDescriptor nullInput (::open ("/dev/null", O_RDONLY | O_CLOEXEC));

    if (! nullInput.isOpen() || ! moveAboveStandardStreams (nullInput) ||
        ! makePipe (child.outputRead, outputWrite) || ! makePipe (child.errorRead, errorWrite) ||
        ! makePipe (failureRead, failureWrite) || ! setNonBlocking (child.outputRead.get()) ||
        ! setNonBlocking (child.errorRead.get()))
        return Result::fail ("cannot create pipes: " + errorMessage (errno));

    ChildPlan plan;

    for (const auto& argument : request.arguments)
        plan.argv.push_back (const_cast<char*> (argument.c_str()));

    plan.argv.push_back (nullptr);
    plan.workingDirectory = request.workingDirectory.empty() ? nullptr : request.workingDirectory.c_str();
    plan.nullInput = nullInput.get();
    plan.outputWrite = outputWrite.get();
    plan.errorWrite = errorWrite.get();
    plan.failureWrite = failureWrite.get();
    plan.highestDescriptor = highestPossibleDescriptor();
    plan.dieWithParent = request.dieWithParent;
    plan.subreaper = request.callerIsSubreaper;
    plan.parent = ::getpid();

    // Blocked across fork so that no handler of the caller's runs in the child before it resets them all.
    sigset_t allSignals, callerMask;
    sigfillset (&allSignals);
    ::pthread_sigmask (SIG_SETMASK, &allSignals, &callerMask);

    pid_t pid;
    int forkError;

    {
        const auto runningChildren = lockRunningChildren();
        pid = ::fork();

        if (pid == 0)
            runChild (plan);

        forkError = errno;

        if (pid > 0)
            addRunningChild (pid);
    }

    ::pthread_sigmask (SIG_SETMASK, &callerMask, nullptr);

    if (pid < 0)
        return Result::fail ("cannot create a process: " + errorMessage (forkError));

    // Also done here, so the group exists before we might signal it, whichever side runs first.
    ::setpgid (pid, pid);
    child.pid = pid;

    // Our copies of the child's ends must go, or the pipes would never reach their end.
    outputWrite.reset();
    errorWrite.reset();
    failureWrite.reset();

    // The error pipe closes at exec, or carries the reason the child could not get there.
    StartFailure failure{};
    ssize_t failureBytes;

    do
        failureBytes = ::read (failureRead.get(), &failure, sizeof (failure));
    while (failureBytes < 0 && errno == EINTR);

    if (failureBytes <= 0)
        return Result::ok();

    int ignored;
    (void)reapChild (pid, ignored);
    forgetRunningChild (pid);
    return Result::fail (failureBytes == (ssize_t)sizeof (failure) ? describeStartFailure (failure, request)
                                                                   : "the child process failed to start");
}
} // namespace zav
