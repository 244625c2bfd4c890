#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>

namespace zav
{
/** Locks the set of running children of runProcess. A child is forked and added under this lock in one step,
    so endAdoptedProcesses, which holds it while it kills, never takes a fresh child for an adopted one. */
std::unique_lock<std::mutex> lockRunningChildren();

/** Adds a child of runProcess to the running ones; the caller holds lockRunningChildren's lock. */
void addRunningChild (pid_t pid);

/** Takes a reaped child of runProcess off the running ones. */
void forgetRunningChild (pid_t pid);

/** Kills and reaps every child of this process that is not a running child of runProcess and whose pid is
    above after (0: every one), waiting a bounded time for what reaches us only once endedGroup (0: none) has
    died. */
void endAdoptedProcessesOf (pid_t endedGroup, pid_t after);

/** Ends what a subreaper adopted while child ran for elapsed, looking only at the processes created since,
    when the kernel's pid allocation cannot have wrapped meanwhile. */
void endAdoptedProcessesAfter (pid_t child, std::chrono::milliseconds elapsed);
} // namespace zav
