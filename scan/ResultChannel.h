#pragma once

#include <juce_core/juce_core.h>

#include "protocol/ScanProtocol.h"

/**
    Keeps the process's standard output for the scanner while plug-in code runs in the process.

    On creation it keeps a private duplicate of standard output for the scanner's own lines and points
    descriptor 1 at standard error, so whatever a plug-in prints, by any means and from any thread,
    reaches standard error. It also guards the results: while armed, a call of exit from anywhere ends
    the process with ZAV_STATUS_PLUGIN_QUIT instead of the status the caller asked for, so that a host
    never takes a scan that did not finish for one that did. Descriptor 1 stays on standard error for
    the rest of the run, because a plug-in's threads may outlive the scan.
*/
class ResultChannel
{
public:
    ResultChannel();
    ~ResultChannel();

    ResultChannel (const ResultChannel&) = delete;
    ResultChannel& operator= (const ResultChannel&) = delete;

    /** Writes the text and a line feed to the real standard output in one complete write. */
    bool writeLine (const juce::String& text);

    /** From now on, a call of exit ends the process with ZAV_STATUS_PLUGIN_QUIT. */
    void armExitGuard();

    /** Lets exit end the process normally again. */
    void disarmExitGuard();

private:
    int resultDescriptor = -1;
};
