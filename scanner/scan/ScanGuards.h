#pragma once

// What keeps a scan's result the scanner's own while plug-in code runs in its process: the result channel
// with its exit guard, and the loader's reason for refusing a module. scan/ calls only this header; the
// guards themselves are the platform's, and the program links them: app/posix/ for Linux, where the
// program defines exit and exec itself and wraps the loader's calls; app/windows/ for Windows, where the
// program's jumps in front of ntdll's RtlExitUserProcess and NtTerminateProcess guard ExitProcess, _exit
// and TerminateProcess.

#include <juce_core/juce_core.h>

#include "protocol/ScanProtocol.h"

#include <cstdint>
#include <string>

namespace zav
{
/** When the exit guard is armed in this process, writes the plug-in-quit error line and ends the process
    with ZAV_STATUS_PLUGIN_QUIT; otherwise returns. Async-signal-safe, callable from any thread. */
void endRunIfExitGuardArmed() noexcept;

/** Remembers why the dynamic loader refused a module that the scan asked it to load. */
void noteLoaderRefusal (const char* reason) noexcept;

/** The dynamic loader's reason for the last module it refused during the scan, or an empty text. */
std::string lastLoaderRefusal();
} // namespace zav

/**
    Keeps the process's standard output for the scanner while plug-in code runs in the process.

    On creation it keeps a private duplicate of standard output for the scanner's own lines and points
    standard output at standard error, so whatever a plug-in prints, by any means and from any thread,
    reaches standard error. It also guards the results: while armed, a call of exit (or _exit, _Exit or
    exec, which the program defines itself) from anywhere ends the process with ZAV_STATUS_PLUGIN_QUIT instead
   of the status the caller asked for, so that a host never takes a scan that did not finish for one that did.
   Standard output stays on standard error for the rest of the run, because a plug-in's threads may outlive
   the scan.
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

    // The private duplicate (on POSIX a descriptor, on Windows a handle protected from close; -1: none), and
    // which file it was made on (on POSIX its device and inode).
    std::intptr_t resultHandle = -1;
    std::uint64_t resultDevice = 0;
    std::uint64_t resultFile = 0;
};
