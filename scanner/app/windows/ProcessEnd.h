#pragma once

#include <windows.h>

namespace zav
{
/** Ends this process at once with the code, as the scanner's own end: the exit guard lets it through. */
[[noreturn]] void endThisProcess (UINT code) noexcept;

/** True once endThisProcess has begun the scanner's own end. */
bool isOwnEnd() noexcept;
} // namespace zav
