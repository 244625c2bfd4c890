// The exit guard's hold on the ends of the process that run none of our code. exit reaches the guard through
// the C runtime's exit handlers (app/windows/ResultChannel.cpp), but _exit, ExitProcess and a C runtime
// loaded later end in ntdll's RtlExitUserProcess, and TerminateProcess in its NtTerminateProcess, whatever
// module calls them and however it found them. The first instructions of each become a jump to ours, which
// ends an armed scan with the guard's status, and otherwise puts the original instructions back and goes on
// as the caller asked. No library does this for a MinGW program, hence the dozen bytes by hand.

#include "app/windows/ExitGuard.h"

#include "app/windows/ProcessEnd.h"
#include "scan/ScanGuards.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace
{
// movabs rax, target; jmp rax
constexpr std::size_t jumpSize = 12;

struct Patch
{
    void* at = nullptr;
    unsigned char original[jumpSize] = {};
    unsigned char jump[jumpSize] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
};

Patch exitPatch;
Patch terminatePatch;

void writeCode (void* at, const void* code)
{
    DWORD previous = 0;

    if (! ::VirtualProtect (at, jumpSize, PAGE_EXECUTE_READWRITE, &previous))
        return;

    std::memcpy (at, code, jumpSize);
    ::VirtualProtect (at, jumpSize, previous, &previous);
    ::FlushInstructionCache (::GetCurrentProcess(), at, jumpSize);
}

void install (Patch& patch, HMODULE ntdll, const char* name, void* replacement)
{
    patch.at = (void*)::GetProcAddress (ntdll, name);

    if (patch.at == nullptr)
        return;

    std::memcpy (patch.original, patch.at, jumpSize);
    const auto target = (std::uint64_t)replacement;
    std::memcpy (patch.jump + 2, &target, sizeof (target));
    writeCode (patch.at, patch.jump);
}

// The original back in place, for an end that goes on as asked: the process is ending, so nothing else of
// ours needs the jump again.
template <typename Function> Function restored (Patch& patch)
{
    writeCode (patch.at, patch.original);
    return (Function)patch.at;
}

using ExitFunction = void (NTAPI*) (DWORD);
using TerminateFunction = LONG (NTAPI*) (HANDLE, LONG);

[[noreturn]] void NTAPI guardedExit (DWORD status)
{
    zav::endRunIfExitGuardArmed();
    restored<ExitFunction> (exitPatch) (status);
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
        const auto result = restored<TerminateFunction> (terminatePatch) (process, status);
        writeCode (terminatePatch.at, terminatePatch.jump);
        return result;
    }

    if (! zav::isOwnEnd())
        zav::endRunIfExitGuardArmed();

    return restored<TerminateFunction> (terminatePatch) (process, status);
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
        install (exitPatch, ntdll, "RtlExitUserProcess", (void*)&guardedExit);
        install (terminatePatch, ntdll, "NtTerminateProcess", (void*)&guardedTerminate);
    }
}
} // namespace zav
