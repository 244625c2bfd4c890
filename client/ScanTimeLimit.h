#pragma once

// Installed with the host library's headers (as zav/client/ScanTimeLimit.h), so it includes nothing of ours.

#include <chrono>

namespace zav
{
/** How long one scan may run before its scanner is stopped, unless the caller sets another limit. */
inline constexpr std::chrono::milliseconds defaultScanTimeLimit{20000};

/** What a parent does with a scan that passes its time limit (or is cancelled): the parents' rules differ,
    and each is named here. */
struct TimeOutPolicy
{
    std::chrono::milliseconds killGrace; // from SIGTERM at the time limit, or at a cancel, to SIGKILL
    bool retryAlone; // scanned once more alone, once the others are done, before the file is blacklisted
};

/** zav-scan's: many scans at once can starve one of them past its limit, so a time-out gets a second try
    alone before it is blacklisted. */
inline constexpr TimeOutPolicy zavScanTimeOuts{std::chrono::milliseconds (500), true};

/** The host library's: a scanner has nothing to save when it is stopped, and a host's cancelled scan must end
    within 100 ms, so a scanner that ignores SIGTERM is killed soon after it. scanInParallel, which runs many
    scans at once, gives a time-out its second try alone as zav-scan does; JUCE's own classes, which ask file
    by file, blacklist it at once. */
inline constexpr TimeOutPolicy hostLibraryTimeOuts{std::chrono::milliseconds (50), true};

/** What the reason of a scan that was tried once more alone ends in. */
inline constexpr const char* secondTryAloneNote = " (on a second try, alone)";
} // namespace zav
