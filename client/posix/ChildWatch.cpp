#include "client/posix/ChildWatch.h"

#include "client/KeptOutput.h"
#include "util/FileDescriptor.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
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

// How often a polled StopSource is asked; small against the 100 ms a cancelled host scan may take.
constexpr auto cancelCheckInterval = std::chrono::milliseconds (20);

// A child that writes many short lines (a shell plug-in's progress, one line per member) would wake us once
// per line. After a wake-up that brought less than half a pipe, the pipes rest this long while the child's
// end, the cancel descriptor and the limits are still watched at once, so a scan ends no later for it.
constexpr auto outputRestInterval = std::chrono::milliseconds (2);
constexpr std::size_t busyWakeUpBytes = 32 * 1024;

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
            keepRead (text, truncated, kept, buffer, (std::size_t)count);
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

int millisecondsUntil (Clock::time_point when, Clock::time_point now)
{
    if (when <= now)
        return 0;

    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds> (when - now).count() + 1;
    return (int)std::min<long long> (wait, INT_MAX);
}

// Watches a started child to its end: reads both pipes as data arrives, applies the time limit and the cancel
// request, and once the child has ended kills its process group and drains what is left.
class ChildWatch
{
public:
    ChildWatch (const ProcessRequest& requestToApply, StartedChild& childToWatch, ProcessResult& resultToFill,
                Clock::time_point startTime)
        : request (requestToApply), child (childToWatch), result (resultToFill),
          watchesProcessDescriptor (childToWatch.processDescriptor.isOpen()),
          cancelFd ((int)requestToApply.stop.waitable()), timeLimitEnd (startTime + requestToApply.timeLimit)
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
        if (! stopping && request.stop.callbackAsks())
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
        watch (processSlot, child.processDescriptor.get(), ! childEnded && watchesProcessDescriptor);

        const auto ready = ::poll (fds, count, pollTimeout (now));

        if (ready < 0 && errno != EINTR)
        {
            // Only a lack of kernel memory gets here; stop the child, and look for its end without the poll.
            if (! childEnded)
                kill();

            watchesProcessDescriptor = false;
            std::this_thread::sleep_for (exitCheckInterval);
        }

        auto eventsOf = [&] (int slot)
        { return ready > 0 && slots[slot] >= 0 ? fds[slots[slot]].revents : 0; };

        std::size_t bytesRead = 0;

        if (eventsOf (outputSlot) != 0)
        {
            const auto before = bytesRead;

            if (! readAvailable (child.outputRead.get(), result.standardOutput, result.outputTruncated,
                                 {request.outputLimit, false}, bytesRead))
                child.outputRead.reset();

            if (bytesRead > before && request.onOutput)
                request.onOutput (result.standardOutput);
        }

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

        const auto processEvents = eventsOf (processSlot);

        if (! childEnded && (processEvents != 0 || ! watchesProcessDescriptor) && childHasEnded (child.pid))
        {
            childEnded = true;
            drainEnd = Clock::now() + drainLimit;

            // The child is still a zombie, so the group id is still ours: nothing it started may outlive it.
            ::kill (-child.pid, SIGKILL);
        }

        // Linux 5.2 gives a process descriptor that it cannot poll, which reads as ready at once.
        if (! childEnded && processEvents != 0)
            watchesProcessDescriptor = false;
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

        if (! stopping && request.stop.isPolled())
            waitUntil (now + cancelCheckInterval);

        if (! watchesProcessDescriptor)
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

        if (! sendThroughProcessDescriptor (child.processDescriptor.get(), signalNumber))
            ::kill (child.pid, signalNumber);
    }

    const ProcessRequest& request;
    StartedChild& child;
    ProcessResult& result;
    bool watchesProcessDescriptor;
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

void watchChild (const ProcessRequest& request, StartedChild& child, ProcessResult& result,
                 std::chrono::steady_clock::time_point startTime)
{
    ChildWatch (request, child, result, startTime).watchToTheEnd();

    if (request.errorTailLimit > 0)
        keepTailOf (result.standardError, request.errorTailLimit, result.errorTruncated, 0);
}
} // namespace zav
