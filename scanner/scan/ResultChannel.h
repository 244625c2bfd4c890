#pragma once

#include <juce_core/juce_core.h>

#include "protocol/ScanProtocol.h"

#include <sys/types.h>

namespace zav
{
/** When the exit guard is armed in this process, writes the plug-in-quit error line and ends the process
    with ZAV_STATUS_PLUGIN_QUIT; otherwise returns. Async-signal-safe, callable from any thread. */
void endRunIfExitGuardArmed() noexcept;
} // namespace zav

/**
    Keeps the process's standard output for the scanner while plug-in code runs in the process.

    On creation it keeps a private duplicate of standard output for the scanner's own lines and points
    descriptor 1 at standard error, so whatever a plug-in prints, by any means and from any thread,
    reaches standard error. It also guards the results: while armed, a call of exit (or _exit, _Exit or
    exec, which the program defines itself) from anywhere ends the process with ZAV_STATUS_PLUGIN_QUIT instead
   of the status the caller asked for, so that a host never takes a scan that did not finish for one that did.
   Descriptor 1 stays on standard error for the rest of the run, because a plug-in's threads may outlive the
   scan.
*/
class ResultChannel
{
public:
    ResultChannel();
    ~ResultChannel();

    ResultChannel (const ResultChannel&) = delete;
    ResultChannel& operator= (const ResultChannel&) = delete;

    /** Writes the text and a line feed to the real standard output in one complete write; false when the
        private duplicate is missing, no longer the file it was made from, or takes less than all of it. */
    bool writeLine (const juce::String& text);

    /** From now on, this process's calls of exit, _exit, _Exit or exec end it with ZAV_STATUS_PLUGIN_QUIT. */
    void armExitGuard();

    /** Lets exit end the process normally again. */
    void disarmExitGuard();

private:
    bool isStillStandardOutput() const;

    int resultDescriptor = -1;
    dev_t resultDevice = 0;
    ino_t resultInode = 0;
};
