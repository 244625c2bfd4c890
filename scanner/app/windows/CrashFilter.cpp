#include "app/windows/CrashFilter.h"

#include "app/windows/CodeJump.h"
#include "app/windows/ProcessEnd.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace
{
// What GCC's runtime raises a C++ exception as: 'GCC' with bit 29, the customer bit, and in the bits above it
// which step of the unwinding raised it (libgcc's unwind-seh.c).
constexpr DWORD gccExceptionMask = 0x20ffffff;
constexpr DWORD gccException = 0x20474343;

// A crash ends the process at once with the exception's code, as an unhandled exception does on a system
// with no debugger: no error dialog waits for a click, and wine's debugger writes no dump into standard
// output. A C++ exception of GCC's runtime that no frame catches goes on, as MinGW's own start-up filter lets
// it: its runtime then calls std::terminate, which names the exception on standard error and aborts, as on
// Linux and as Microsoft's runtime ends an uncaught exception.
LONG WINAPI endWithExceptionCode (EXCEPTION_POINTERS* exception)
{
    const auto& record = *exception->ExceptionRecord;

    if ((record.ExceptionCode & gccExceptionMask) == gccException &&
        (record.ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0)
        return EXCEPTION_CONTINUE_EXECUTION;

    zav::endThisProcess (record.ExceptionCode);
}

// The C runtime's abort ends the process with 3, the status of a plug-in that quit; an abort is a crash, so
// it ends with the code Windows' own runtime gives a failed process.
void endAbortedRun (int)
{
    std::fflush (stderr);
    zav::endThisProcess ((UINT)STATUS_STACK_BUFFER_OVERRUN);
}

// The filter a plug-in set last, which it is told of as the one in place; the system never calls it.
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> pluginFilter{endWithExceptionCode};

// A plug-in's crash reporter would otherwise take the crash: write a report, wait on a dialog, or let wine's
// debugger dump into standard output. A vectored handler would not do: it sees every exception first, those
// that a plug-in's own frames would catch too, before they can.
LPTOP_LEVEL_EXCEPTION_FILTER WINAPI keepOurFilter (LPTOP_LEVEL_EXCEPTION_FILTER filter)
{
    return pluginFilter.exchange (filter);
}

zav::CodeJump filterJump;
} // namespace

namespace zav
{
void installCrashFilter() noexcept
{
    static std::atomic<bool> installed{false};

    if (installed.exchange (true))
        return;

    ::SetErrorMode (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter (endWithExceptionCode);
    std::signal (SIGABRT, endAbortedRun);

    // kernel32's SetUnhandledExceptionFilter is kernelbase's, on Windows and under wine.
    auto system = ::GetModuleHandleW (L"kernelbase.dll");

    if (system == nullptr)
        system = ::GetModuleHandleW (L"kernel32.dll");

    if (system != nullptr)
        filterJump.install ((void*)::GetProcAddress (system, "SetUnhandledExceptionFilter"),
                            (void*)&keepOurFilter);
}
} // namespace zav
