// The exit guard's hold on the ends of the process that run none of our code. exit reaches the guard through
// the C runtime's exit handlers (app/windows/ResultChannel.cpp), but _exit, ExitProcess and a C runtime
// loaded later end in ntdll's RtlExitUserProcess, and TerminateProcess in its NtTerminateProcess, whatever
// module calls them and however it found them. Each gets a jump to ours, which ends an armed scan with the
// guard's status, and otherwise puts the original instructions back and goes on as the caller asked.

#include "app/windows/ExitGuard.h"

#include "app/windows/CodeJump.h"
#include "app/windows/ProcessEnd.h"
#include "scan/ScanGuards.h"

#include <windows.h>

namespace
{
zav::CodeJump exitJump;
zav::CodeJump terminateJump;

// The original back in place, for an end that goes on as asked: the process is ending, so nothing else of
// ours needs the jump again.
template <typename Function> Function restored (zav::CodeJump& jump)
{
    return (Function)jump.restore();
}

using ExitFunction = void (NTAPI*) (DWORD);
using TerminateFunction = LONG (NTAPI*) (HANDLE, LONG);

[[noreturn]] void NTAPI guardedExit (DWORD status)
{
    zav::endRunIfExitGuardArmed();
    restored<ExitFunction> (exitJump) (status);
    zav::endThisProcess (status);
}

// A handle that names this process, for a comparison with one that has too little access to be asked its id.
HANDLE ownHandle = nullptr;

using CompareFunction = BOOL (WINAPI*) (HANDLE, HANDLE);
CompareFunction compareObjects = nullptr;

bool isThisProcess (HANDLE process)
{
    if (process == ::GetCurrentProcess() || ::GetProcessId (process) == ::GetCurrentProcessId())
        return true;

    return compareObjects != nullptr && ownHandle != nullptr && compareObjects (process, ownHandle);
}

// A null handle ends the other threads of this process, as RtlExitUserProcess asks before its own end; that
// and the end of another process go through the original and keep the jump.
LONG NTAPI guardedTerminate (HANDLE process, LONG status)
{
    if (process == nullptr || ! isThisProcess (process))
    {
        const auto result = restored<TerminateFunction> (terminateJump) (process, status);
        terminateJump.reinstate();
        return result;
    }

    if (! zav::isOwnEnd())
        zav::endRunIfExitGuardArmed();

    return restored<TerminateFunction> (terminateJump) (process, status);
}
} // namespace

namespace zav
{
void installExitGuard() noexcept
{
    const auto process = ::GetCurrentProcess();
    ::DuplicateHandle (process, process, process, &ownHandle, 0, FALSE, DUPLICATE_SAME_ACCESS);

    if (const auto kernelBase = ::GetModuleHandleW (L"kernelbase.dll"))
        compareObjects = (CompareFunction)(void*)::GetProcAddress (kernelBase, "CompareObjectHandles");

    if (const auto ntdll = ::GetModuleHandleW (L"ntdll.dll"))
    {
        exitJump.install ((void*)::GetProcAddress (ntdll, "RtlExitUserProcess"), (void*)&guardedExit);
        terminateJump.install ((void*)::GetProcAddress (ntdll, "NtTerminateProcess"),
                               (void*)&guardedTerminate);
    }
}
} // namespace zav
