/*
 * Wraps the platform's runChild in the steps that are the same everywhere: it turns away a request
 * that names no program, then times the run. The queries on ProcessResult check started first,
 * because end means nothing for a child that never ran.
 */
#include "client/ProcessRunner.h"

#include "client/PlatformRun.h"

#include <utility>

namespace zav
{
StopSource::StopSource (std::function<bool()> callback, std::intptr_t waitable)
    : whenAsked (std::move (callback)), waitableObject (waitable)
{
}

StopSource StopSource::whenSignalled (std::intptr_t waitable)
{
    return StopSource ({}, waitable);
}

bool ProcessResult::exited() const
{
    return started && end.kind == ProcessEnd::Kind::exited;
}

int ProcessResult::exitCode() const
{
    return exited() ? (int)end.code : -1;
}

bool ProcessResult::crashed() const
{
    return started && end.kind == ProcessEnd::Kind::crashed;
}

std::uint32_t ProcessResult::crashCode() const
{
    return crashed() ? end.code : 0;
}

ProcessResult runProcess (const ProcessRequest& request)
{
    const auto startTime = std::chrono::steady_clock::now();
    ProcessResult result;

    // runChild needs a named program, so this returns before it, with elapsed still 0 and end
    // still lost.
    if (request.arguments.empty() || request.arguments[0].empty())
    {
        result.started = Result::fail ("no program given");
        return result;
    }

    runChild (request, result, startTime);
    result.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - startTime);
    return result;
}
} // namespace zav
