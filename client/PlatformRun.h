#pragma once

// The platform's half of runProcess (client/posix/, client/windows/); client/ProcessRunner.cpp checks the
// request and times the run around it.

#include "client/ProcessRunner.h"

#include <chrono>

namespace zav
{
/** Starts the request's program, which is named, watches it to its end and collects how it ended: fills the
    result's started, outputs, flags, end and statusCollected. */
void runChild (const ProcessRequest& request, ProcessResult& result,
               std::chrono::steady_clock::time_point startTime);
} // namespace zav
