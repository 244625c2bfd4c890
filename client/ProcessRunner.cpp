#include "client/ProcessRunner.h"
#include "util/FileDescriptor.h"
#include "util/WriteAll.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace zav
{
namespace
{
using Clock = std::chrono::steady_clock;

// Once the child has ended and its group is killed, only a process that left the group can still hold a
// pipe open; this bounds how long we keep reading for it.
constexpr auto drainLimit = std::chrono::milliseconds (200);

// Without a pollable process descriptor (kernels before 5.3) the child's end is noticed by checking this
// often.
constexpr auto exitCheckInterval = std::chrono::milliseconds (10);

// How often ProcessRequest::shouldCancel is asked; small against the 100 ms a cancelled host scan may take.
constexpr auto cancelCheckInterval = std::chrono::milliseconds (20);

// A child that writes many short lines (a shell plug-in's progress, one line per member) would wake us once
// per line. After a wake-up that brought less than half a pipe, the pipes rest this long while the child's
// end, the cancel descriptor and the limits are still watched at once, so a scan ends no later for it.
constexpr auto outputRestInterval = std::chrono::milliseconds (2);
constexpr std::size_t busyWakeUpBytes = 32 * 1024;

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

int openProcessDescriptor (pid_t pid)
{
#ifdef SYS_pidfd_open
    return (int)::syscall (SYS_pidfd_open, pid, 0);
#else
    (void)pid;
    return -1;
#endif
}

bool sendThroughProcessDescriptor (int processDescriptor, int signalNumber)
{
#ifdef SYS_pidfd_send_signal
    return processDescriptor >= 0 &&
           ::syscall (SYS_pidfd_send_signal, processDescriptor, signalNumber, nullptr, 0) == 0;
#else
    (void)processDescriptor;
    (void)signalNumber;
    return false;
#endif
}

// The children of running runProcess calls. A child is added under the lock in the same step as the fork, so
// endAdoptedProcesses, which holds the lock while it kills, never takes a fresh child for an adopted one.
std::mutex runningChildrenLock;
std::set<pid_t> runningChildren;

void forgetRunningChild (pid_t pid)
{
    const std::lock_guard<std::mutex> guard (runningChildrenLock);
    runningChildren.erase (pid);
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

// How much of a stream is kept: its first limit bytes, or with keepTail its last ones.
struct StreamLimit
{
    std::size_t limit;
    bool keepTail;
};

// Drops all but the last limit bytes; done once the text holds twice that, so each byte moves only once.
void keepTailOf (std::string& text, std::size_t limit, bool& truncated, std::size_t slack)
{
    if (text.size() <= limit + slack)
        return;

    text.erase (0, text.size() - limit);
    truncated = true;
}

// Reads what one pipe holds right now, adding the bytes read to bytesRead; returns false once the pipe is
// at its end or broken.
bool readAvailable (int fd, std::string& text, bool& truncated, StreamLimit kept, std::size_t& bytesRead)
{
    char buffer[65536];

    for (;;)
    {
        const auto count = ::read (fd, buffer, sizeof (buffer));

        if (count > 0)
        {
            bytesRead += (std::size_t)count;

            if (kept.keepTail)
            {
                text.append (buffer, (std::size_t)count);
                keepTailOf (text, kept.limit, truncated, kept.limit);
                continue;
            }

            const auto room = kept.limit - std::min (kept.limit, text.size());
            const auto taken = std::min (room, (std::size_t)count);
            text.append (buffer, taken);

            if (taken < (std::size_t)count)
                truncated = true;

            continue;
        }

        if (count == 0)
            return false;

        if (errno == EINTR)
            continue;

        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

bool childHasEnded (pid_t pid)
{
    siginfo_t info;
    std::memset (&info, 0, sizeof (info));

    // WNOWAIT leaves the child a zombie, so its process group id cannot be reused before we kill the group.
    while (::waitid (P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        if (errno != EINTR)
            return true;

    return info.si_pid == pid;
}

// A status that reads as neither exited nor signalled, for a child whose real status could not be collected.
constexpr int lostStatus = 0x7f;

int reap (pid_t pid, std::string& errorText)
{
    int status = 0;

    while (::waitpid (pid, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            // For example when the caller set SIGCHLD to SIG_IGN, so the kernel reaped the child itself.
            errorText = "cannot collect the child's status: " + errorMessage (errno);
            return lostStatus;
        }
    }

    return status;
}

int millisecondsUntil (Clock::time_point when, Clock::time_point now)
{
    if (when <= now)
        return 0;

    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds> (when - now).count() + 1;
    return (int)std::min<long long> (wait, INT_MAX);
}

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

ProcessResult startFailedResult (const std::string& why)
{
    ProcessResult result;
    result.startFailed = true;
    result.errorText = why;
    return result;
}

std::chrono::milliseconds millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start);
}

// The parent's pid from /proc/<pid>/stat, or 0 when the process is gone.
pid_t parentOf (pid_t pid)
{
    const auto path = "/proc/" + std::to_string (pid) + "/stat";
    const FileDescriptor fd (::open (path.c_str(), O_RDONLY | O_CLOEXEC));
    char text[512];
    const auto count = fd.isOpen() ? ::read (fd.get(), text, sizeof (text) - 1) : -1;

    if (count <= 0)
        return 0;

    // The name in parentheses may hold anything, ")" too; after its last ")" come the state and the parent.
    const std::string line (text, (std::size_t)count);
    const auto nameEnd = line.rfind (')');
    return nameEnd == std::string::npos
               ? 0
               : (pid_t)std::atol (line.c_str() + std::min (nameEnd + 4, line.size()));
}

// The pid the kernel gave out last, or 0 when it does not say.
pid_t lastPidGivenOut()
{
    const FileDescriptor fd (::open ("/proc/sys/kernel/ns_last_pid", O_RDONLY | O_CLOEXEC));
    char text[32]{};
    return fd.isOpen() && ::read (fd.get(), text, sizeof (text) - 1) > 0 ? (pid_t)std::atol (text) : 0;
}

// Our children among the processes whose pid is above after, found in /proc; each is checked again under the
// lock, and sent SIGKILL unless a runProcess call runs it. Returns the pids killed, still unreaped.
std::vector<pid_t> killAdoptedChildren (pid_t after)
{
    const auto self = ::getpid();
    std::vector<pid_t> children;
    auto* proc = ::opendir ("/proc");

    while (const auto* entry = proc != nullptr ? ::readdir (proc) : nullptr)
    {
        char* end = nullptr;
        const auto pid = (pid_t)std::strtol (entry->d_name, &end, 10);

        if (pid > after && *end == '\0' && parentOf (pid) == self)
            children.push_back (pid);
    }

    if (proc != nullptr)
        ::closedir (proc);

    // Our running children are registered in the same step as their fork, so under the lock a child that is
    // not registered is adopted; checked again, since a child of ours reaped meanwhile frees its pid.
    std::vector<pid_t> killed;
    const std::lock_guard<std::mutex> guard (runningChildrenLock);

    for (const auto pid : children)
    {
        if (runningChildren.count (pid) != 0 || parentOf (pid) != self)
            continue;

        ::kill (pid, SIGKILL);
        killed.push_back (pid);
    }

    return killed;
}

// True when the caller has no child at all, running or ended: then nothing was adopted, and the walk through
// every process can be left out (a scan at a time finds it so almost always).
bool hasNoChildren()
{
    siginfo_t info;
    return ::waitid (P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// Ends what the caller adopted, including what comes to it only as the ended child's group dies: a process
// reaches us when its parent has died, a moment after the group's SIGKILL. Bounded, for a member that never
// goes. Only processes above after are looked at.
void endAdoptedProcessesOf (pid_t endedGroup, pid_t after)
{
    for (int pass = 0; pass < 200; ++pass)
    {
        const auto groupGone = endedGroup <= 0 || ::kill (-endedGroup, 0) != 0;

        if (groupGone && hasNoChildren())
            return;

        const auto killed = killAdoptedChildren (after);

        for (const auto pid : killed)
        {
            int status;

            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        }

        if (killed.empty() && groupGone)
            return;

        if (killed.empty())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

// Reading every process costs far more than a short scan, so after one only the processes created since the
// child started are looked at: the kernel gives out pids in rising order until it wraps around, and what the
// child's subtree started came after it. When the allocation wrapped, or the child ran long enough to wrap it
// unseen, every process is looked at.
void endAdoptedProcessesAfter (pid_t child, std::chrono::milliseconds elapsed)
{
    const auto noWrap = elapsed < std::chrono::seconds (1) && lastPidGivenOut() >= child;
    endAdoptedProcessesOf (child, noWrap ? child : 0);
}

// A child that has reached exec, with the read ends of its two output pipes.
struct StartedChild
{
    pid_t pid = -1;
    FileDescriptor outputRead;
    FileDescriptor errorRead;
};

// Starts the child; when it cannot get as far as exec, returns false and fills the result.
bool startChild (const ProcessRequest& request, StartedChild& child, ProcessResult& result)
{
    FileDescriptor outputWrite, errorWrite, failureRead, failureWrite;
    FileDescriptor nullInput (::open ("/dev/null", O_RDONLY | O_CLOEXEC));

    if (! nullInput.isOpen() || ! moveAboveStandardStreams (nullInput) ||
        ! makePipe (child.outputRead, outputWrite) || ! makePipe (child.errorRead, errorWrite) ||
        ! makePipe (failureRead, failureWrite) || ! setNonBlocking (child.outputRead.get()) ||
        ! setNonBlocking (child.errorRead.get()))
    {
        result = startFailedResult ("cannot create pipes: " + errorMessage (errno));
        return false;
    }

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
        const std::lock_guard<std::mutex> guard (runningChildrenLock);
        pid = ::fork();

        if (pid == 0)
            runChild (plan);

        forkError = errno;

        if (pid > 0)
            runningChildren.insert (pid);
    }

    ::pthread_sigmask (SIG_SETMASK, &callerMask, nullptr);

    if (pid < 0)
    {
        result = startFailedResult ("cannot create a process: " + errorMessage (forkError));
        return false;
    }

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
        return true;

    result.startFailed = true;
    result.errorText = failureBytes == (ssize_t)sizeof (failure) ? describeStartFailure (failure, request)
                                                                 : "the child process failed to start";
    std::string ignored;
    result.waitStatus = reap (pid, ignored);
    forgetRunningChild (pid);
    return false;
}

// Watches a started child to its end: reads both pipes as data arrives, applies the time limit and the cancel
// request, and once the child has ended kills its process group and drains what is left.
class ChildWatch
{
public:
    ChildWatch (const ProcessRequest& requestToApply, StartedChild& childToWatch, ProcessResult& resultToFill,
                Clock::time_point startTime)
        : request (requestToApply), child (childToWatch), result (resultToFill),
          processDescriptor (openProcessDescriptor (childToWatch.pid)), cancelFd (requestToApply.cancelFd),
          timeLimitEnd (startTime + requestToApply.timeLimit)
    {
    }

    void watchToTheEnd()
    {
        for (;;)
        {
            const auto now = Clock::now();

            if (! childEnded)
                applyLimits (now);
            else if ((! child.outputRead.isOpen() && ! child.errorRead.isOpen()) || now >= drainEnd)
                return;

            watchOnce (now);
        }
    }

private:
    enum
    {
        outputSlot,
        errorSlot,
        cancelSlot,
        processSlot,
        slotCount
    };

    void applyLimits (Clock::time_point now)
    {
        if (! stopping && request.shouldCancel && request.shouldCancel())
        {
            result.cancelled = true;
            stop (now);
        }

        if (! stopping && hasTimeLimit() && now >= timeLimitEnd)
        {
            result.timedOut = true;
            stop (now);
        }

        if (stopping && ! killed && now >= killTime)
            kill();
    }

    void watchOnce (Clock::time_point now)
    {
        pollfd fds[slotCount];
        int slots[slotCount];
        nfds_t count = 0;

        auto watch = [&] (int slot, int fd, bool wanted)
        {
            slots[slot] = wanted ? (int)count : -1;

            if (wanted)
                fds[count++] = {fd, POLLIN, 0};
        };

        const auto resting = ! childEnded && now < restEnd;
        watch (outputSlot, child.outputRead.get(), child.outputRead.isOpen() && ! resting);
        watch (errorSlot, child.errorRead.get(), child.errorRead.isOpen() && ! resting);
        watch (cancelSlot, cancelFd, ! childEnded && ! stopping && cancelFd >= 0);
        watch (processSlot, processDescriptor.get(), ! childEnded && processDescriptor.isOpen());

        const auto ready = ::poll (fds, count, pollTimeout (now));

        if (ready < 0 && errno != EINTR)
        {
            // Only a lack of kernel memory gets here; stop the child, and look for its end without the poll.
            if (! childEnded)
                kill();

            processDescriptor.reset();
            std::this_thread::sleep_for (exitCheckInterval);
        }

        auto eventsOf = [&] (int slot)
        { return ready > 0 && slots[slot] >= 0 ? fds[slots[slot]].revents : 0; };

        std::size_t bytesRead = 0;

        if (eventsOf (outputSlot) != 0 &&
            ! readAvailable (child.outputRead.get(), result.standardOutput, result.outputTruncated,
                             {request.outputLimit, false}, bytesRead))
            child.outputRead.reset();

        if (eventsOf (errorSlot) != 0 && ! readAvailable (child.errorRead.get(), result.standardError,
                                                          result.errorTruncated, errorLimit(), bytesRead))
            child.errorRead.reset();

        if (bytesRead > 0 && bytesRead < busyWakeUpBytes)
            restEnd = Clock::now() + outputRestInterval;

        if (const auto cancelEvents = eventsOf (cancelSlot); cancelEvents != 0)
        {
            // A descriptor the caller closed (POLLNVAL) asks for nothing; it is just no longer watched.
            if ((cancelEvents & POLLNVAL) != 0)
            {
                cancelFd = -1;
            }
            else
            {
                result.cancelled = true;
                stop (Clock::now());
            }
        }

        if (! childEnded && (eventsOf (processSlot) != 0 || ! processDescriptor.isOpen()) &&
            childHasEnded (child.pid))
        {
            childEnded = true;
            drainEnd = Clock::now() + drainLimit;
            processDescriptor.reset();

            // The child is still a zombie, so the group id is still ours: nothing it started may outlive it.
            ::kill (-child.pid, SIGKILL);
        }
    }

    int pollTimeout (Clock::time_point now) const
    {
        int timeout = -1;

        auto waitUntil = [&] (Clock::time_point when)
        {
            const auto wait = millisecondsUntil (when, now);
            timeout = timeout < 0 ? wait : std::min (timeout, wait);
        };

        if (childEnded)
        {
            waitUntil (drainEnd);
            return timeout;
        }

        if (! stopping && hasTimeLimit())
            waitUntil (timeLimitEnd);

        if (now < restEnd)
            waitUntil (restEnd);

        if (stopping && ! killed)
            waitUntil (killTime);

        if (! stopping && request.shouldCancel)
            waitUntil (now + cancelCheckInterval);

        if (! processDescriptor.isOpen())
            waitUntil (now + exitCheckInterval);

        return timeout;
    }

    bool hasTimeLimit() const { return request.timeLimit.count() > 0; }

    StreamLimit errorLimit() const
    {
        return request.errorTailLimit > 0 ? StreamLimit{request.errorTailLimit, true}
                                          : StreamLimit{request.outputLimit, false};
    }

    void stop (Clock::time_point now)
    {
        stopping = true;
        killTime = now + request.killGrace;
        signalChild (SIGTERM);
    }

    void kill()
    {
        stopping = killed = true;
        signalChild (SIGKILL);
    }

    // The group, and the child itself: it may have left its group, even for the caller's own, and the group
    // signal then misses it. Until it is reaped its pid cannot name another process; the process descriptor
    // says so even without that.
    void signalChild (int signalNumber)
    {
        ::kill (-child.pid, signalNumber);

        if (! sendThroughProcessDescriptor (processDescriptor.get(), signalNumber))
            ::kill (child.pid, signalNumber);
    }

    const ProcessRequest& request;
    StartedChild& child;
    ProcessResult& result;
    FileDescriptor processDescriptor;
    int cancelFd;
    const Clock::time_point timeLimitEnd;
    bool stopping = false;
    bool killed = false;
    Clock::time_point killTime;
    bool childEnded = false;
    Clock::time_point drainEnd;
    Clock::time_point restEnd;
};
} // namespace

bool ProcessResult::exited() const
{
    return ! startFailed && WIFEXITED (waitStatus);
}

int ProcessResult::exitCode() const
{
    return exited() ? WEXITSTATUS (waitStatus) : -1;
}

bool ProcessResult::signalled() const
{
    return ! startFailed && WIFSIGNALED (waitStatus);
}

int ProcessResult::signalNumber() const
{
    return signalled() ? WTERMSIG (waitStatus) : 0;
}

ProcessResult runProcess (const ProcessRequest& request)
{
    const auto startTime = Clock::now();

    if (request.arguments.empty() || request.arguments[0].empty())
        return startFailedResult ("no program given");

    ProcessResult result;
    StartedChild child;

    if (startChild (request, child, result))
    {
        ChildWatch (request, child, result, startTime).watchToTheEnd();
        result.waitStatus = reap (child.pid, result.errorText);
        forgetRunningChild (child.pid);

        if (request.errorTailLimit > 0)
            keepTailOf (result.standardError, request.errorTailLimit, result.errorTruncated, 0);

        if (request.callerIsSubreaper)
            endAdoptedProcessesAfter (child.pid, millisecondsSince (startTime));
    }

    result.elapsed = millisecondsSince (startTime);
    return result;
}

void endAdoptedProcesses()
{
    endAdoptedProcessesOf (0, 0);
}

std::string describeSignal (int signalNumber)
{
    static const struct
    {
        int number;
        const char* name;
    } names[] = {{SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},
                 {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},     {SIGFPE, "SIGFPE"},
                 {SIGKILL, "SIGKILL"},     {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"},   {SIGUSR2, "SIGUSR2"},
                 {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},   {SIGCHLD, "SIGCHLD"},
                 {SIGCONT, "SIGCONT"},     {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"},   {SIGTTIN, "SIGTTIN"},
                 {SIGTTOU, "SIGTTOU"},     {SIGURG, "SIGURG"},   {SIGXCPU, "SIGXCPU"},   {SIGXFSZ, "SIGXFSZ"},
                 {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"}, {SIGIO, "SIGIO"},
                 {SIGPWR, "SIGPWR"},       {SIGSYS, "SIGSYS"}};

    for (const auto& entry : names)
        if (entry.number == signalNumber)
            return entry.name;

    if (signalNumber >= SIGRTMIN && signalNumber <= SIGRTMAX)
        return signalNumber == SIGRTMIN ? std::string ("SIGRTMIN")
                                        : "SIGRTMIN+" + std::to_string (signalNumber - SIGRTMIN);

    return "signal " + std::to_string (signalNumber);
}
} // namespace zav
