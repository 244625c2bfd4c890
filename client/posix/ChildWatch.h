#pragma once

#include "client/ProcessRunner.h"
#include "client/posix/ChildProcess.h"

#include <chrono>

namespace zav
{
/** Watches a started child to its end: reads both pipes into the result as data arrives, applies the time
    limit and the cancel request, and once the child has ended kills its process group and drains what is
    left. The child is left unreaped, a zombie, for the caller to reap. */
void watchChild (const ProcessRequest& request, StartedChild& child, ProcessResult& result,
                 std::chrono::steady_clock::time_point startTime);
} // namespace zav
