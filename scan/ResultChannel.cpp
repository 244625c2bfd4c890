#include "scan/ResultChannel.h"

#include "util/WriteAll.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace
{
std::atomic<bool> exitGuardArmed{false};

// Runs inside exit (or quick_exit), on whichever thread called it. Only async-signal-safe calls, because
// the main thread may be anywhere, even inside the write of the document.
void endRunThatDidNotFinish()
{
    if (! exitGuardArmed.load())
        return;

    static const char message[] = ZAV_MESSAGE_PLUGIN_QUIT "\n";
    zav::writeAll (STDERR_FILENO, {message, sizeof (message) - 1});
    ::_exit (ZAV_STATUS_PLUGIN_QUIT);
}

void flushStandardStreams()
{
    std::cout.flush();
    std::fflush (stdout);
}
} // namespace

ResultChannel::ResultChannel()
{
    // Anything already buffered belongs to the real standard output, which is still descriptor 1.
    flushStandardStreams();

    resultDescriptor = ::fcntl (STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);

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

    if (resultDescriptor >= 0)
        ::close (resultDescriptor);
}

bool ResultChannel::writeLine (const juce::String& text)
{
    flushStandardStreams();
    const auto line = (text + "\n").toStdString();
    return resultDescriptor >= 0 && zav::writeAll (resultDescriptor, line);
}

void ResultChannel::armExitGuard()
{
    exitGuardArmed.store (true);
}

void ResultChannel::disarmExitGuard()
{
    exitGuardArmed.store (false);
}
