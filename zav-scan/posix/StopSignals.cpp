#include "zav-scan/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zav
{
namespace
{
// Written by the signal handler, read by every running scan: once it holds a byte, all of them stop.
int cancelPipe[2] = {-1, -1};
volatile sig_atomic_t stopSignal = 0;

extern "C" void requestStop (int signalNumber)
{
    const auto savedErrno = errno;
    stopSignal = signalNumber;
    [[maybe_unused]] const auto ignored = ::write (cancelPipe[1], "x", 1);
    errno = savedErrno;
}
} // namespace

Result installStopHandlers()
{
    if (::pipe2 (cancelPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return Result::fail (std::string ("cannot set up the interrupt handling: ") + std::strerror (errno));

    struct sigaction action;
    std::memset (&action, 0, sizeof (action));
    action.sa_handler = requestStop;
    action.sa_flags = SA_RESTART;
    sigemptyset (&action.sa_mask);

    for (const auto signalNumber : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction (signalNumber, &action, nullptr);

    return Result::ok();
}

std::intptr_t stopWaitable()
{
    return cancelPipe[0];
}

int stopSignalNumber()
{
    return stopSignal;
}
} // namespace zav
