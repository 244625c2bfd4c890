#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/** The id of a process that has ended and been reaped, which no process has until the system gives it out
    again: what a file named after a killed process names. */
inline pid_t endedProcessId()
{
    const auto pid = ::fork();

    if (pid == 0)
        ::_exit (0);

    int status = 0;
    ::waitpid (pid, &status, 0);
    return pid;
}
