#include "client/ProcessRunner.h"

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
} // namespace zav
