#include "scan/ScanGuards.h"

#include "util/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace
{
// The process that armed the guard, or 0. A child that a plug-in forks shares the flag's value (or, after
// vfork, its memory), and must still be free to exit or exec as it likes.
std::atomic<pid_t> guardedProcess{0};

// Runs inside exit (or quick_exit), on whichever thread called it.
void endRunThatDidNotFinish()
{
    zav::endRunIfExitGuardArmed();
}

void flushStandardStreams()
{
    std::cout.flush();
    std::fflush (stdout);
}
} // namespace

namespace zav
{
// Only async-signal-safe calls, because the main thread may be anywhere, even inside the write of the
// document. The end is a raw exit_group: the program's own _exit is guarded, and exit handlers must not run.
void endRunIfExitGuardArmed() noexcept
{
    const auto armedBy = guardedProcess.load();

    if (armedBy == 0 || armedBy != ::getpid())
        return;

    static const char message[] = ZAV_MESSAGE_PLUGIN_QUIT "\n";
    zav::writeAll (STDERR_FILENO, {message, sizeof (message) - 1});

    for (;;)
        ::syscall (SYS_exit_group, ZAV_STATUS_PLUGIN_QUIT);
}
} // namespace zav

ResultChannel::ResultChannel()
{
    // Anything already buffered belongs to the real standard output, which is still descriptor 1.
    flushStandardStreams();

    const auto resultDescriptor = ::fcntl (STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);

    // Remembered so that a descriptor the plug-in closed and something else reopened, or replaced with
    // dup2, is never taken for standard output.
    struct stat info;

    if (resultDescriptor >= 0 && ::fstat (resultDescriptor, &info) == 0)
    {
        resultHandle = resultDescriptor;
        resultDevice = (std::uint64_t)info.st_dev;
        resultFile = (std::uint64_t)info.st_ino;
    }
    else if (resultDescriptor >= 0)
    {
        ::close (resultDescriptor);
    }

    if (::dup2 (STDERR_FILENO, STDOUT_FILENO) < 0)
    {
        const auto nowhere = ::open ("/dev/null", O_WRONLY);

        if (nowhere >= 0)
        {
            ::dup2 (nowhere, STDOUT_FILENO);
            ::close (nowhere);
        }
    }

    static const bool registered =
        std::atexit (endRunThatDidNotFinish) == 0 && std::at_quick_exit (endRunThatDidNotFinish) == 0;
    juce::ignoreUnused (registered);
}

ResultChannel::~ResultChannel()
{
    disarmExitGuard();

    // What the plug-in left in the C and C++ buffers goes out now, to standard error, not after the document.
    flushStandardStreams();

    // A descriptor the plug-in closed may since have been given to someone else.
    if (isStillStandardOutput())
        ::close ((int)resultHandle);
}

bool ResultChannel::isStillStandardOutput() const
{
    struct stat info;
    return resultHandle >= 0 && ::fstat ((int)resultHandle, &info) == 0 &&
           (std::uint64_t)info.st_dev == resultDevice && (std::uint64_t)info.st_ino == resultFile;
}

bool ResultChannel::writeLine (const juce::String& text)
{
    flushStandardStreams();

    if (! isStillStandardOutput())
        return false;

    const auto line = (text + "\n").toStdString();
    return zav::writeAll ((int)resultHandle, line);
}

void ResultChannel::armExitGuard()
{
    guardedProcess.store (::getpid());
}

void ResultChannel::disarmExitGuard()
{
    guardedProcess.store (0);
}
