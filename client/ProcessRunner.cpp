#include "client/ProcessRunner.h"

#include "client/AdoptedProcesses.h"
#include "client/ChildProcess.h"
#include "client/ChildWatch.h"

#include <sys/wait.h>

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

bool ProcessResult::exited() const
{
    return started && WIFEXITED (waitStatus);
}

int ProcessResult::exitCode() const
{
    return exited() ? WEXITSTATUS (waitStatus) : -1;
}

bool ProcessResult::signalled() const
{
    return started && WIFSIGNALED (waitStatus);
}

int ProcessResult::signalNumber() const
{
    return signalled() ? WTERMSIG (waitStatus) : 0;
}

ProcessResult runProcess (const ProcessRequest& request)
{
    const auto startTime = Clock::now();
    ProcessResult result;

    if (request.arguments.empty() || request.arguments[0].empty())
    {
        result.started = Result::fail ("no program given");
        return result;
    }

    StartedChild child;
    result.started = startChild (request, child);

    if (result.started)
    {
        watchChild (request, child, result, startTime);
        result.statusCollected = reapChild (child.pid, result.waitStatus);
        forgetRunningChild (child.pid);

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
} // namespace zav
