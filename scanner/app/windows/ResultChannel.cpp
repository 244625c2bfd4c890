#include "scan/ScanGuards.h"

#include "app/windows/CrashFilter.h"
#include "app/windows/ProcessEnd.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace
{
// The process that armed the guard, or 0.
std::atomic<DWORD> guardedProcess{0};

std::atomic<bool> endingAsOwn{false};

// Runs inside exit (or quick_exit), on whichever thread called it.
void endRunThatDidNotFinish()
{
    zav::endRunIfExitGuardArmed();
}

void flushStandardStreams()
{
    std::cout.flush();
    std::fflush (stdout);
    std::fflush (stderr);
}

bool writeAll (HANDLE handle, std::string_view bytes)
{
    while (! bytes.empty())
    {
        DWORD written = 0;

        if (! ::WriteFile (handle, bytes.data(), (DWORD)bytes.size(), &written, nullptr) || written == 0)
            return false;

        bytes.remove_prefix (written);
    }

    return true;
}
} // namespace

namespace zav
{
void endThisProcess (UINT code) noexcept
{
    endingAsOwn.store (true);

    for (;;)
        ::TerminateProcess (::GetCurrentProcess(), code);
}

bool isOwnEnd() noexcept
{
    return endingAsOwn.load();
}

// The end is TerminateProcess on the scanner itself: the exit handlers and the DLLs' detach calls that
// ExitProcess would run are plug-in code.
void endRunIfExitGuardArmed() noexcept
{
    const auto armedBy = guardedProcess.load();

    if (armedBy == 0 || armedBy != ::GetCurrentProcessId())
        return;

    static const char message[] = ZAV_MESSAGE_PLUGIN_QUIT "\n";
    writeAll (::GetStdHandle (STD_ERROR_HANDLE), {message, sizeof (message) - 1});

    endThisProcess (ZAV_STATUS_PLUGIN_QUIT);
}
} // namespace zav

ResultChannel::ResultChannel()
{
    // Anything already buffered belongs to the real standard output, which is still the process's.
    flushStandardStreams();
    zav::installCrashFilter();

    // The private copy is inherited by no child and protected from close, so that a plug-in's CloseHandle
    // of every handle it can guess cannot take it; what it writes by any route goes to standard error.
    const auto process = ::GetCurrentProcess();
    const auto output = ::GetStdHandle (STD_OUTPUT_HANDLE);
    HANDLE copy = nullptr;

    if (output != nullptr && output != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle (process, output, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    {
        ::SetHandleInformation (copy, HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE);
        resultHandle = (std::intptr_t)copy;
    }

    // Standard error keeps the bytes it is given, as on POSIX, with no line feed widened.
    ::_setmode (2, _O_BINARY);
    ::_dup2 (2, 1);
    ::_setmode (1, _O_BINARY);
    ::SetStdHandle (STD_OUTPUT_HANDLE, ::GetStdHandle (STD_ERROR_HANDLE));

    // The C runtime that MinGW links has no quick_exit; ExitProcess under it meets app/windows/ExitGuard.cpp.
    static const bool registered = std::atexit (endRunThatDidNotFinish) == 0;
    juce::ignoreUnused (registered);
}

ResultChannel::~ResultChannel()
{
    disarmExitGuard();

    // What the plug-in left in the C and C++ buffers goes out now, to standard error, not after the document.
    flushStandardStreams();

    if (isStillStandardOutput())
    {
        const auto copy = (HANDLE)resultHandle;
        ::SetHandleInformation (copy, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0);
        ::CloseHandle (copy);
    }
}

bool ResultChannel::isStillStandardOutput() const
{
    DWORD flags = 0;
    return resultHandle != -1 && ::GetHandleInformation ((HANDLE)resultHandle, &flags);
}

bool ResultChannel::writeLine (const juce::String& text)
{
    flushStandardStreams();

    if (! isStillStandardOutput())
        return false;

    // Written as bytes on the handle, never through the C runtime's text mode: the document's CR LF stay.
    const auto line = (text + "\n").toStdString();
    return writeAll ((HANDLE)resultHandle, line);
}

void ResultChannel::armExitGuard()
{
    guardedProcess.store (::GetCurrentProcessId());
}

void ResultChannel::disarmExitGuard()
{
    guardedProcess.store (0);
}
