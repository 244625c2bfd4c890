#pragma once

#include <cstddef>

namespace zav
{
/** A jump to a function of ours written over the first instructions of a system function, so that every
    caller reaches ours, whatever module calls it and however it found it. */
class CodeJump
{
public:
    /** Writes the jump to replacement over the function at target; nothing when target is null. */
    void install (void* target, void* replacement) noexcept;

    /** The function's own instructions back in place; returns the function, or null when no jump was
        installed. */
    void* restore() noexcept;

    /** The jump in place again, after restore. */
    void reinstate() noexcept;

private:
    // movabs rax, replacement; jmp rax
    static constexpr std::size_t size = 12;

    void* at = nullptr;
    unsigned char original[size] = {};
    unsigned char jump[size] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
};
} // namespace zav
