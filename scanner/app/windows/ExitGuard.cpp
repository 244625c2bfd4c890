// The exit guard's hold on ExitProcess. exit reaches the guard through the C runtime's exit handlers
// (app/windows/ResultChannel.cpp), but _exit, ExitProcess and a C runtime loaded later run none of ours: all
// of them end in ntdll's RtlExitUserProcess, whatever module calls it and however it found it. Its first
// instructions become a jump to ours, which ends the run with the guard's status while the guard is armed,
// and otherwise puts the original instructions back and goes on as the caller asked. No library does this
// for a MinGW program, hence the dozen bytes by hand.

#include "app/windows/ExitGuard.h"

#include "scan/ScanGuards.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace
{
using ExitFunction = void (NTAPI*) (DWORD);

// movabs rax, target; jmp rax
constexpr std::size_t jumpSize = 12;

ExitFunction original = nullptr;
unsigned char originalStart[jumpSize] = {};

bool writeCode (void* at, const void* code)
{
    DWORD previous = 0;

    if (! ::VirtualProtect (at, jumpSize, PAGE_EXECUTE_READWRITE, &previous))
        return false;

    std::memcpy (at, code, jumpSize);
    ::VirtualProtect (at, jumpSize, previous, &previous);
    ::FlushInstructionCache (::GetCurrentProcess(), at, jumpSize);
    return true;
}

[[noreturn]] void NTAPI guardedExit (DWORD status)
{
    zav::endRunIfExitGuardArmed();

    // The process is ending: the other threads go first, in the original, so none can come here again.
    writeCode ((void*)original, originalStart);
    original (status);
    ::TerminateProcess (::GetCurrentProcess(), status);

    for (;;)
        ;
}
} // namespace

namespace zav
{
void installExitGuard() noexcept
{
    const auto ntdll = ::GetModuleHandleW (L"ntdll.dll");
    original =
        ntdll != nullptr ? (ExitFunction)(void*)::GetProcAddress (ntdll, "RtlExitUserProcess") : nullptr;

    if (original == nullptr)
        return;

    std::memcpy (originalStart, (const void*)original, jumpSize);

    unsigned char jump[jumpSize] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
    const auto target = (std::uint64_t) (void*)&guardedExit;
    std::memcpy (jump + 2, &target, sizeof (target));
    writeCode ((void*)original, jump);
}
} // namespace zav
