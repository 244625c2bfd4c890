/*
 * Runs one child on POSIX from its start to its collected status, and lets other code ask a stop
 * source whether it wants the run ended. The order in runChild matters: the watch leaves the child
 * a zombie, which keeps its pid from being reused until it is reaped.
 */
#include "client/ProcessRunner.h"

#include "client/PlatformRun.h"
#include "client/posix/AdoptedProcesses.h"
#include "client/posix/ChildProcess.h"
#include "client/posix/ChildWatch.h"

#include <poll.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstring>

namespace zav
{
namespace
{
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start);
}
} // namespace

bool StopSource::stopRequested() const
{
    if (callbackAsks())
        return true;

    if (waitableObject < 0)
        return false;

    // A descriptor the caller closed (POLLNVAL) asks for nothing, as runProcess takes it.
    pollfd fd{(int)waitableObject, POLLIN, 0};
    // The zero timeout makes this a probe that returns at once. A hang-up counts as a request too,
    // so closing a pipe's write end asks for the stop; a failed poll does not.
    return ::poll (&fd, 1, 0) > 0 && (fd.revents & POLLNVAL) == 0;
}

void runChild (const ProcessRequest& request, ProcessResult& result, Clock::time_point startTime)
{
    StartedChild child;
    result.started = startChild (request, child);

    if (! result.started)
        return;

    watchChild (request, child, result, startTime);
    result.statusCollected = reapChild (child, result.end);
    forgetRunningChild (child.pid);

    if (request.containment.endsWhatItLeaves)
        endAdoptedProcessesAfter (child.pid, millisecondsSince (startTime));
}

Result adoptWhatChildrenLeave()
{
    // Orphaned descendants are then reparented to this process instead of init, so it can find and
    // wait for them.
    if (::prctl (PR_SET_CHILD_SUBREAPER, 1) != 0)
        return Result::fail (std::string ("cannot become a child subreaper: ") + std::strerror (errno));

    return Result::ok();
}

void endAdoptedProcesses()
{
    endAdoptedProcessesOf (0, 0);
}
} // namespace zav
