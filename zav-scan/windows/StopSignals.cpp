#include "zav-scan/StopSignals.h"

#include "util/windows/WideText.h"

#include <windows.h>

#include <csignal>
#include <string>

namespace zav
{
namespace
{
// Set by the console's handler, waited on by every running scan: once it is set, all of them stop. It is
// never reset, so a scan that starts after the stop sees it at once.
HANDLE stopEvent = nullptr;
volatile LONG stopSignal = 0;

BOOL WINAPI requestStop (DWORD event)
{
    const auto signalNumber = event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM;
    ::InterlockedCompareExchange (&stopSignal, signalNumber, 0);
    ::SetEvent (stopEvent);

    // Windows ends the process once the handler of a closed console, a logoff or a shutdown returns: it
    // waits here for the run to write its list and end the process itself, within the time Windows gives.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        ::Sleep (INFINITE);

    return TRUE;
}
} // namespace

Result installStopHandlers()
{
    stopEvent = ::CreateEventW (nullptr, TRUE, FALSE, nullptr);

    if (stopEvent == nullptr || ! ::SetConsoleCtrlHandler (requestStop, TRUE))
        return Result::fail ("cannot set up the interrupt handling: " + systemMessage (::GetLastError()));

    return Result::ok();
}

std::intptr_t stopWaitable()
{
    return stopEvent != nullptr ? (std::intptr_t)stopEvent : -1;
}

int stopSignalNumber()
{
    return (int)stopSignal;
}
} // namespace zav
