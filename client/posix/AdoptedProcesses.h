#pragma once

#include <sys/types.h>

#include <chrono>

namespace zav
{
/** Marks the start of a child of runProcess as under way. Until endChildStart, a child of ours that is not
    registered may be that one, so endAdoptedProcesses leaves every unregistered child alone meanwhile; the
    start itself runs without a lock. */
void beginChildStart();

/** Ends a start begun by beginChildStart, adding the child to the running ones when pid is above 0. */
void endChildStart (pid_t pid);

/** Takes a reaped child of runProcess off the running ones. */
void forgetRunningChild (pid_t pid);

/** Kills and reaps every child of this process that is not a running child of runProcess and whose pid is
    above after (0: every one), waiting a bounded time for what reaches us only once endedGroup (0: none) has
    died. */
void endAdoptedProcessesOf (pid_t endedGroup, pid_t after);

/** Ends what a subreaper adopted while child ran for elapsed. */
void endAdoptedProcessesAfter (pid_t child, std::chrono::milliseconds elapsed);
} // namespace zav
