#include "client/posix/ChildProcess.h"

#include "client/posix/AdoptedProcesses.h"
#include "client/posix/WaitStatus.h"
#include "util/WriteAll.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gnu/lib-names.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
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

enum StartStage
{
    stageWorkingDirectory = 1,
    stageExecute = 2,
    stageSetUp = 3
};

// Everything the child needs, prepared before the start: the child shares our memory and runs while other
// threads of ours may hold locks, so it must not allocate; it makes plain system calls only.
struct ChildPlan
{
    std::vector<char*> argv;
    std::vector<char*> environment;
    const char* workingDirectory = nullptr;
    int nullInput = -1;
    int outputWrite = -1;
    int errorWrite = -1;
    unsigned int highestDescriptor = 0;
    bool dieWithParent = true;
    bool subreaper = false;
    pid_t parent = 0;

    // Written by the child when it cannot reach exec; read once the start has returned.
    int failedStage = 0;
    int failedError = 0;
};

// The child runs on a stack of its own in our memory, as glibc's posix_spawn runs it; posix_spawn itself
// cannot set the parent-death signal or the subreaper flag. Little more than the system calls below runs
// there, and execve, unlike execvp, needs no room for a path search.
constexpr std::size_t childStackSize = 16 * 1024;

// The kernel's signal set, which rt_sigaction and rt_sigprocmask take by size.
#if defined(__mips__)
constexpr std::size_t kernelSignalSetSize = 16;
#else
constexpr std::size_t kernelSignalSetSize = 8;
#endif

// The kernel's struct sigaction holds at most a handler, flags, a restorer and the mask; all zero is SIG_DFL
// with no flags on every architecture.
struct KernelSignalAction
{
    unsigned long words[3 + kernelSignalSetSize / sizeof (unsigned long)];
};

// Everything in the child is a raw system call: the C library's wrappers of sigaction, signal, close, dup2,
// _exit and clone are what a sanitizer's runtime (ThreadSanitizer's) or the host itself interposes, and the
// interposer's bookkeeping lives in the memory the child shares with the caller, so the caller would lose
// its own handlers or take itself for a forked child. Only errno is written, on the caller's thread that
// waits meanwhile and reads it only when the start failed.
#define ZAV_CHILD_CODE __attribute__ ((no_sanitize ("address", "undefined", "thread")))

[[noreturn]] ZAV_CHILD_CODE void exitChild()
{
    for (;;)
        ::syscall (SYS_exit_group, 127);
}

ZAV_CHILD_CODE int failInChild (ChildPlan& plan, int stage)
{
    plan.failedError = errno;
    plan.failedStage = stage;
    exitChild();
}

ZAV_CHILD_CODE void closeDescriptorsFrom (unsigned int first, unsigned int highestDescriptor)
{
#ifdef SYS_close_range
    if (::syscall (SYS_close_range, first, UINT_MAX, 0) == 0)
        return;
#endif

    for (auto fd = first; fd <= highestDescriptor; ++fd)
        ::syscall (SYS_close, fd);
}

// The handler table is the child's own copy. Handlers would be reset by exec anyway, but ignored signals
// would stay ignored; and until exec none of the caller's handlers may run here, in its memory. This fails,
// harmlessly, for SIGKILL and SIGSTOP.
ZAV_CHILD_CODE void resetSignals()
{
    const KernelSignalAction defaultAction{};

    for (long signalNumber = 1; signalNumber <= (long)kernelSignalSetSize * 8; ++signalNumber)
        ::syscall (SYS_rt_sigaction, signalNumber, &defaultAction, nullptr, kernelSignalSetSize);
}

// Runs in the child, which shares our memory while we wait for its exec (CLONE_VM | CLONE_VFORK): no
// allocation, no locks, nothing that another of our threads could be holding.
ZAV_CHILD_CODE int runChild (void* data)
{
    auto& plan = *static_cast<ChildPlan*> (data);

    if (::syscall (SYS_setpgid, 0, 0) != 0)
        return failInChild (plan, stageSetUp);

    if (plan.dieWithParent)
    {
        if (::syscall (SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
            return failInChild (plan, stageSetUp);

        // The parent may have died before the request above took effect, which would go unnoticed.
        if (::syscall (SYS_getppid) != plan.parent)
            exitChild();
    }

    // Kept across exec: orphans of what the program starts come back to it, not to the caller, while it runs.
    if (plan.subreaper && ::syscall (SYS_prctl, PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        return failInChild (plan, stageSetUp);

    resetSignals();

    // Our descriptors are above 0-2, so dup3 never meets a descriptor duplicated onto itself.
    if (::syscall (SYS_dup3, plan.nullInput, STDIN_FILENO, 0) < 0 ||
        ::syscall (SYS_dup3, plan.outputWrite, STDOUT_FILENO, 0) < 0 ||
        ::syscall (SYS_dup3, plan.errorWrite, STDERR_FILENO, 0) < 0)
        return failInChild (plan, stageSetUp);

    // Descriptors that other threads opened without close-on-exec must not leak into the program.
    closeDescriptorsFrom (STDERR_FILENO + 1, plan.highestDescriptor);

    if (plan.workingDirectory != nullptr && ::syscall (SYS_chdir, plan.workingDirectory) != 0)
        return failInChild (plan, stageWorkingDirectory);

    const unsigned long noSignals[kernelSignalSetSize / sizeof (unsigned long)]{};
    ::syscall (SYS_rt_sigprocmask, SIG_SETMASK, noSignals, nullptr, kernelSignalSetSize);

    ::syscall (SYS_execve, plan.argv[0], plan.argv.data(), plan.environment.data());
    return failInChild (plan, stageExecute);
}

using CloneFunction = int (*) (int (*) (void*), void*, int, void*, ...);

// The C library's own clone, found in the library itself: the one the program links may be an interposer's,
// which would run code of its own in the child.
CloneFunction cloneOfTheCLibrary()
{
    static const auto function = []
    {
        auto* library = ::dlopen (LIBC_SO, RTLD_LAZY | RTLD_NOLOAD);
        auto* found = library != nullptr ? ::dlsym (library, "clone") : nullptr;
        return found != nullptr ? reinterpret_cast<CloneFunction> (found) : &::clone;
    }();

    return function;
}

// Starts runChild in a process that shares our memory until it calls exec or exits, which is when this
// returns: nothing of the caller's memory is copied, however large it is. The child's stack is a buffer on
// the caller's, which waits meanwhile: mapping one for each start would cost every thread of ours a TLB flush
// when it is unmapped. The process descriptor comes with the child, so it names the child even when another
// part of the caller reaps it at once.
pid_t cloneChild (ChildPlan& plan, FileDescriptor& processDescriptor, int& error)
{
    alignas (64) char stack[childStackSize];
    const auto flags = CLONE_VM | CLONE_VFORK | SIGCHLD;
    int descriptor = -1;
    auto pid =
        cloneOfTheCLibrary() (runChild, stack + sizeof (stack), flags | CLONE_PIDFD, &plan, &descriptor);

    // Kernels before 5.2 know no CLONE_PIDFD.
    if (pid < 0 && errno == EINVAL)
        pid = cloneOfTheCLibrary() (runChild, stack + sizeof (stack), flags, &plan);

    error = errno;

    if (pid > 0 && descriptor >= 0)
        processDescriptor.reset (descriptor);

    return pid;
}

// The caller's environment with the request's entries in place of those of the same name.
std::vector<char*> childEnvironment (const std::vector<std::string>& entries)
{
    std::vector<char*> environment;

    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const auto replaced = std::any_of (entries.begin(), entries.end(),
                                           [entry] (const std::string& own)
                                           {
                                               const auto nameLength = own.find ('=') + 1;
                                               return std::strncmp (*entry, own.c_str(), nameLength) == 0;
                                           });

        if (! replaced)
            environment.push_back (*entry);
    }

    for (const auto& entry : entries)
        environment.push_back (const_cast<char*> (entry.c_str()));

    environment.push_back (nullptr);
    return environment;
}

unsigned int highestPossibleDescriptor()
{
    rlimit limit{};

    if (::getrlimit (RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 65535;

    return (unsigned int)std::min<rlim_t> (limit.rlim_cur, UINT_MAX) - 1;
}

std::string describeStartFailure (const ChildPlan& plan, const ProcessRequest& request)
{
    switch (plan.failedStage)
    {
    case stageWorkingDirectory:
        return "cannot change to directory " + request.workingDirectory + ": " +
               errorMessage (plan.failedError);
    case stageExecute:
        return "cannot execute " + request.arguments[0] + ": " + errorMessage (plan.failedError);
    case stageSetUp:
        return "cannot set up the child process: " + errorMessage (plan.failedError);
    default:
        return "the child process failed to start";
    }
}

// The first 64 bytes of the kernel's answer to PIDFD_GET_INFO (Linux 6.13; the exit status from 6.15 on), as
// linux/pidfd.h declares them; a kernel that knows more fills only what was asked for.
struct ProcessDescriptorInfo
{
    std::uint64_t mask;
    std::uint64_t cgroupId;
    std::uint32_t ids[11];
    std::int32_t exitCode;
};

static_assert (sizeof (ProcessDescriptorInfo) == 64);

constexpr std::uint64_t processInfoExit = 1u << 3;
constexpr unsigned long processGetInfo = _IOWR (0xFF, 11, ProcessDescriptorInfo);

// Why a child of ours could not be waited for: the caller ignores SIGCHLD (the kernel then reaps its children
// itself) or reaped it elsewhere.
std::string whyTheEndWasTaken()
{
    struct sigaction action
    {
    };
    ::sigaction (SIGCHLD, nullptr, &action);

    if (action.sa_handler == SIG_IGN)
        return "it ignores SIGCHLD, so the system reaped the child itself";

    if ((action.sa_flags & SA_NOCLDWAIT) != 0)
        return "it sets SA_NOCLDWAIT for SIGCHLD, so the system reaped the child itself";

    return "it reaped the child itself, with a wait for any child (waitpid (-1, ...))";
}

// The end of a child that another part of the caller, or the kernel for it, has reaped: the kernel keeps it
// with the child's process descriptor from Linux 6.15 on, else it is lost. The reaper may still be releasing
// the child when our wait finds it gone, so the kernel is asked a few times.
Result endTakenElsewhere (const StartedChild& child, ProcessEnd& end)
{
    for (int attempt = 0; child.processDescriptor.isOpen() && attempt < 100; ++attempt)
    {
        ProcessDescriptorInfo info{};
        info.mask = processInfoExit;

        const auto asked = ::ioctl (child.processDescriptor.get(), processGetInfo, &info);

        if (asked == 0 && (info.mask & processInfoExit) != 0)
        {
            end = processEndOf (info.exitCode);
            return Result::ok();
        }

        // An older kernel does not know the request, or keeps no exit status.
        if (asked != 0 && errno != EINTR && errno != ESRCH)
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    end = ProcessEnd{};
    return Result::fail ("the exit status was taken by another part of this process: " + whyTheEndWasTaken());
}
} // namespace

Result reapChild (const StartedChild& child, ProcessEnd& end)
{
    int waitStatus = 0;

    while (::waitpid (child.pid, &waitStatus, 0) < 0)
    {
        if (errno == ECHILD)
            return endTakenElsewhere (child, end);

        if (errno != EINTR)
        {
            end = ProcessEnd{};
            return Result::fail ("cannot collect the child's status: " + errorMessage (errno));
        }
    }

    end = processEndOf (waitStatus);
    return Result::ok();
}

Result startChild (const ProcessRequest& request, StartedChild& child)
{
    FileDescriptor outputWrite, errorWrite;
    FileDescriptor nullInput (::open ("/dev/null", O_RDONLY | O_CLOEXEC));

    if (! nullInput.isOpen() || ! moveAboveStandardStreams (nullInput) ||
        ! makePipe (child.outputRead, outputWrite) || ! makePipe (child.errorRead, errorWrite) ||
        ! setNonBlocking (child.outputRead.get()) || ! setNonBlocking (child.errorRead.get()))
        return Result::fail ("cannot create pipes: " + errorMessage (errno));

    ChildPlan plan;

    for (const auto& argument : request.arguments)
        plan.argv.push_back (const_cast<char*> (argument.c_str()));

    plan.argv.push_back (nullptr);
    plan.environment = childEnvironment (request.environment);
    plan.workingDirectory = request.workingDirectory.empty() ? nullptr : request.workingDirectory.c_str();
    plan.nullInput = nullInput.get();
    plan.outputWrite = outputWrite.get();
    plan.errorWrite = errorWrite.get();
    plan.highestDescriptor = highestPossibleDescriptor();
    plan.dieWithParent = request.containment.diesWithParent;
    plan.subreaper = request.containment.endsWhatItLeaves;
    plan.parent = ::getpid();

    // Blocked across the start so that no handler of the caller's runs in the child before it resets them
    // all.
    sigset_t allSignals, callerMask;
    sigfillset (&allSignals);
    ::pthread_sigmask (SIG_SETMASK, &allSignals, &callerMask);

    int startError = 0;
    beginChildStart();
    const auto pid = cloneChild (plan, child.processDescriptor, startError);
    endChildStart (pid);

    ::pthread_sigmask (SIG_SETMASK, &callerMask, nullptr);

    if (pid < 0)
        return Result::fail ("cannot create a process: " + errorMessage (startError));

    child.pid = pid;

    // Our copies of the child's ends must go, or the pipes would never reach their end.
    outputWrite.reset();
    errorWrite.reset();

    // The child has called exec, or exited having said why it could not.
    if (plan.failedStage == 0)
        return Result::ok();

    ProcessEnd ignored;
    (void)reapChild (child, ignored);
    forgetRunningChild (pid);
    return Result::fail (describeStartFailure (plan, request));
}
} // namespace zav
