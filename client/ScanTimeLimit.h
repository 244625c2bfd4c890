#pragma once

// Installed with the host library's headers (as zav/client/ScanTimeLimit.h), so it includes nothing of ours.

#include <chrono>

namespace zav
{
/** How long one scan may run before its scanner is stopped, unless the caller sets another limit. */
inline constexpr std::chrono::milliseconds defaultScanTimeLimit{20000};
} // namespace zav
