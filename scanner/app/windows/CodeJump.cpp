// No library does this for a MinGW program, hence the dozen bytes by hand.

#include "app/windows/CodeJump.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace zav
{
namespace
{
// Swaps a function's first 12 bytes between its own, which install saves before the first write,
// and a jump; when the page cannot be made writable, the code stays as it was.
void writeCode (void* at, const void* code, std::size_t size)
{
    DWORD previous = 0;

    if (! ::VirtualProtect (at, size, PAGE_EXECUTE_READWRITE, &previous))
        return;

    std::memcpy (at, code, size);
    ::VirtualProtect (at, size, previous, &previous);
    ::FlushInstructionCache (::GetCurrentProcess(), at, size);
}
} // namespace

void CodeJump::install (void* target, void* replacement) noexcept
{
    at = target;

    if (at == nullptr)
        return;

    std::memcpy (original, at, size);
    const auto address = (std::uint64_t)replacement;
    // Fills bytes 2 to 9, between the movabs opcode and the jmp that starts at byte 10.
    std::memcpy (jump + 2, &address, sizeof (address));
    writeCode (at, jump, size);
}

void* CodeJump::restore() noexcept
{
    if (at != nullptr)
        writeCode (at, original, size);

    return at;
}

void CodeJump::reinstate() noexcept
{
    // Nothing has to be saved or built again, since restore leaves both at and jump unchanged.
    if (at != nullptr)
        writeCode (at, jump, size);
}
} // namespace zav
