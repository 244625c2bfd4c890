#pragma once

// Runs one child program to its end. The request and the result speak of no platform; what runs the child is
// the platform's own (client/posix/ for Linux, client/windows/ for Windows). A caller:
//
//     1. fills a ProcessRequest: the program and its arguments, limits, a StopSource to cancel the run with,
//        and the Containment it wants;
//     2. calls runProcess, which returns once the child has ended and been reaped, and, as the containment
//        asks, what it left behind has been ended too;
//     3. reads the ProcessResult: what the child wrote and its ProcessEnd.
//
// A caller that wants what its children leave behind ended (Containment::endsWhatItLeaves) calls
// adoptWhatChildrenLeave once, before its first run, and endAdoptedProcesses once its runs are done.

#include "client/RunControl.h"
#include "util/Result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zav
{
/** What to start and how long to let it run. */
struct ProcessRequest
{
    /** The program path (run as given, no search of PATH) followed by its arguments. */
    std::vector<std::string> arguments;

    /** The child's working directory; empty keeps the caller's. */
    std::string workingDirectory;

    /** NAME=value entries the child's environment has on top of the caller's, each in place of the caller's
     * entry of that name. */
    std::vector<std::string> environment;

    /** Wall-clock limit (0: none); when it passes, the child and what it started are asked to end (on POSIX
        SIGTERM to its process group), then, after killGrace, killed; on Windows, which has no such request,
        its job object is ended at once. */
    std::chrono::milliseconds timeLimit{0};

    /** How long a stopped child may take to end after being asked before it and its group are killed. */
    std::chrono::milliseconds killGrace{500};

    /** Bytes kept of each output stream; anything past it is still read, so the child never blocks, then
     * dropped. */
    std::size_t outputLimit = SIZE_MAX;

    /** When not 0, standard error keeps its last this many bytes instead of its first outputLimit: the end of
     * a chatty child's stream tells why it ended. */
    std::size_t errorTailLimit = 0;

    /** Once it asks, the child is stopped as a time-out would stop it. */
    StopSource stop;

    /** Called on the calling thread with all that standard output has kept so far, each time more of it has
        arrived (empty: never); for a caller that acts on the first lines before the child has ended. */
    std::function<void (const std::string&)> onOutput;

    Containment containment;
};

/** How a child that ran came to its end. */
struct ProcessEnd
{
    enum class Kind
    {
        exited,  // it called exit or returned from main
        crashed, // the system ended it: on POSIX a signal
        lost     // its end could not be collected
    };

    Kind kind = Kind::lost;

    /** The exit status when it exited, what ended it when it crashed (on POSIX the signal's number, on
        Windows the exception code), else 0. */
    std::uint32_t code = 0;

    /** What ended a crashed child, by name, such as "SIGSEGV" or "EXCEPTION_ACCESS_VIOLATION"; empty
        otherwise. */
    std::string crashName;
};

/** How a child ended and what it wrote. */
struct ProcessResult
{
    std::string standardOutput;
    std::string standardError;
    bool outputTruncated = false;
    bool errorTruncated = false;

    /** How the child ended; meaningful only when started. */
    ProcessEnd end;

    /** Failed, saying why, when the child could not be created or its program could not be executed. */
    Result started = Result::ok();

    /** Failed, saying why, when the child's end could not be collected: then it is lost. */
    Result statusCollected = Result::ok();

    bool timedOut = false;
    bool cancelled = false;
    std::chrono::milliseconds elapsed{0};

    /** True when the program ran and ended by calling exit or returning from main. */
    bool exited() const;

    /** The exit status when exited() is true, otherwise -1. */
    int exitCode() const;

    /** True when the program ran and was ended by the system. */
    bool crashed() const;

    /** What ended the program when crashed() is true (on POSIX the signal's number), otherwise 0. */
    std::uint32_t crashCode() const;
};

/** Runs one child to its end and returns what it wrote on each stream and how it ended. */
// Safe to call from several threads at once: no signal handlers, and the only shared state is the set of
// running children, for endAdoptedProcesses. The time limit and the stop source reach the child's process
// group and the child itself, wherever it moved. Once the child has ended its process group is killed, so
// nothing it started outlives the call unless it left the group. Only this child is reaped (and, with
// endsWhatItLeaves, what it left behind). A caller that ignores SIGCHLD (or sets SA_NOCLDWAIT) or reaps with
// waitpid (-1, ...) elsewhere takes the child's end away; Linux keeps it with the child's process descriptor
// from 6.15 on, where it is read from there, and elsewhere it is lost, statusCollected saying why. The child
// is set up between its start and exec with raw system calls alone, so an interposed sigaction, clone or
// close (a sanitizer's runtime) is never run in it. On Windows the child is created suspended in a job object
// of its own that refuses breakaway, then resumed: all it starts is in the job, which is ended once the child
// has ended, and whose last handle, the runner's, ends it when the caller dies; it inherits only its three
// standard handles, and its arguments and environment go in UTF-16, quoted as the C runtime splits them.
ProcessResult runProcess (const ProcessRequest& request);

/** Makes what the children of this process leave behind come back to it, so that runs with endsWhatItLeaves
    can end it (on Linux, a child subreaper; on Windows nothing, as the child's job holds it); call it once,
    before such runs start. */
Result adoptWhatChildrenLeave();

/** Kills and reaps every child of this process that is not a running child of runProcess: the orphans it
 * adopted from children that have ended, and what those started. */
void endAdoptedProcesses();
} // namespace zav
