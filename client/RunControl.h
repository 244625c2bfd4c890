#pragma once

// Installed with the host library's headers (as zav/client/RunControl.h), so it includes nothing of ours.
//
// What a caller says of a child's run besides what to run: what stops it, and what of it is contained. The
// terms are the same on every platform; how they are carried out is the platform's (client/posix/,
// client/windows/).

#include <cstdint>
#include <functional>

namespace zav
{
/** What cancels a run: once it asks, the running child is stopped as its time limit would stop it. */
class StopSource
{
public:
    /** A source that never asks. */
    StopSource() = default;

    /** Asks once whenAsked (when not empty) returns true, and once the platform's waitable object (when not
        -1) is signalled. runProcess calls whenAsked on the calling thread every few milliseconds while the
        child runs, for callers that have a flag; it waits on the waitable object together with the child: on
        POSIX a descriptor that turns readable (it is polled, never read, and one closed meanwhile asks
        nothing), on Windows a handle that is signalled, such as an event (waited on, never reset), which the
        caller keeps open while runs may use it. */
    explicit StopSource (std::function<bool()> whenAsked, std::intptr_t waitable = -1);

    /** Asks once the platform's waitable object is signalled, as above. */
    static StopSource whenSignalled (std::intptr_t waitable);

    /** True once the source asks for a stop; never waits. */
    bool stopRequested() const;

    /** True when the callback must be asked from time to time. */
    bool isPolled() const { return static_cast<bool> (whenAsked); }

    /** What the callback says now; false without one. */
    bool callbackAsks() const { return whenAsked && whenAsked(); }

    /** The waitable object, -1 for none. */
    std::intptr_t waitable() const { return waitableObject; }

private:
    std::function<bool()> whenAsked;
    std::intptr_t waitableObject = -1;
};

/** What of a child is kept within its run. */
struct Containment
{
    /** Whether the child is killed when the thread that runs it ends, which cannot happen during
        runProcess. */
    bool diesWithParent = true;

    /** Whether what the child starts stays below it while it runs, comes back to the caller once the child
        has ended, and is then ended too. The caller must have called adoptWhatChildrenLeave
        (client/ProcessRunner.h). */
    bool endsWhatItLeaves = false;
};
} // namespace zav
