#pragma once

#include "client/ProcessRunner.h"

#include <cstdint>
#include <string>

namespace zav
{
/** What a child's 32-bit exit code says: an exception code (an error's severity, 0xC0000000 and above, or
    one of the named warnings such as a breakpoint) is a crash, named; any other code an exit. */
ProcessEnd processEndOf (std::uint32_t exitCode);

/** The name of an exception code, such as "EXCEPTION_ACCESS_VIOLATION", or "exception 0x..." for one without
    a name. */
std::string describeException (std::uint32_t code);

/** The code that the runner ends a child and all it started with when the time limit passes or the run is
    cancelled; it reads as a crash named "terminated". */
constexpr std::uint32_t terminatedByRunner = 0xE0000001;
} // namespace zav
