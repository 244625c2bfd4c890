#pragma once

#include "client/ProcessRunner.h"
#include "util/FileDescriptor.h"
#include "util/Result.h"

#include <sys/types.h>

namespace zav
{
/** A child that has reached exec, with its process descriptor (where the kernel gives one) and the read ends
    of its two output pipes. */
struct StartedChild
{
    pid_t pid = -1;
    FileDescriptor processDescriptor;
    FileDescriptor outputRead;
    FileDescriptor errorRead;
};

/** Starts the request's program in a process group of its own, standard input on /dev/null and its output on
    two non-blocking pipes, and adds it to the running children; fails, saying why, when the child cannot get
    as far as exec (it is then reaped already). */
Result startChild (const ProcessRequest& request, StartedChild& child);

/** Waits for the child to end and takes how it ended, from its process descriptor when another part of this
    process took it first (SIGCHLD ignored, or a wait for any child) and the kernel keeps it there; fails,
    saying why, when its status cannot be collected, and the end is then lost. */
Result reapChild (const StartedChild& child, ProcessEnd& end);
} // namespace zav
