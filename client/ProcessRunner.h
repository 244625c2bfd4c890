#pragma once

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

    /** Wall-clock limit (0: none); when it passes, the child's process group gets SIGTERM, then SIGKILL. */
    std::chrono::milliseconds timeLimit{0};

    /** How long a stopped child may take to end after SIGTERM before its process group gets SIGKILL. */
    std::chrono::milliseconds killGrace{500};

    /** Bytes kept of each output stream; anything past it is still read, so the child never blocks, then
     * dropped. */
    std::size_t outputLimit = SIZE_MAX;

    /** When not 0, standard error keeps its last this many bytes instead of its first outputLimit: the end of
     * a chatty child's stream tells why it ended. */
    std::size_t errorTailLimit = 0;

    /** A descriptor that, once readable, stops the child as a time-out would (-1: none); it is polled, never
     * read. */
    int cancelFd = -1;

    /** Asked on the calling thread every few milliseconds while the child runs (empty: never); once it
     * returns true the child is stopped as cancelFd would stop it. For callers that have a flag, not a
     * descriptor. */
    std::function<bool()> shouldCancel;

    /** Called on the calling thread with all that standard output has kept so far, each time more of it has
        arrived (empty: never); for a caller that acts on the first lines before the child has ended. */
    std::function<void (const std::string&)> onOutput;

    /** Whether the child is killed (SIGKILL) when the calling thread ends, which cannot happen during
     * runProcess. */
    bool dieWithParent = true;

    /** For a caller that made itself a child subreaper (PR_SET_CHILD_SUBREAPER): the child is made one too,
     * so that what it starts stays below it while it runs, and once it has ended endAdoptedProcesses is
     * called. */
    bool callerIsSubreaper = false;
};

/** How a child ended and what it wrote. */
struct ProcessResult
{
    std::string standardOutput;
    std::string standardError;
    bool outputTruncated = false;
    bool errorTruncated = false;

    /** The raw status from waitpid; meaningful only when started. */
    int waitStatus = 0;

    /** Failed, saying why, when the child could not be created or its program could not be executed. */
    Result started = Result::ok();

    /** Failed, saying why, when the child's status could not be collected: then it neither exited nor was
        signalled. */
    Result statusCollected = Result::ok();

    bool timedOut = false;
    bool cancelled = false;
    std::chrono::milliseconds elapsed{0};

    /** True when the program ran and ended by calling exit or returning from main. */
    bool exited() const;

    /** The exit status when exited() is true, otherwise -1. */
    int exitCode() const;

    /** True when the program ran and was ended by a signal. */
    bool signalled() const;

    /** The signal that ended the program when signalled() is true, otherwise 0. */
    int signalNumber() const;
};

/** Runs one child to its end and returns what it wrote on each stream and how it ended. */
// Safe to call from several threads at once: no signal handlers, and the only shared state is the set of
// running children, for endAdoptedProcesses. The time limit signals the child's process group and the child
// itself, wherever it moved. Once the child has ended its process group is killed, so nothing it started
// outlives the call unless it left the group. Only this child is reaped (and, for a subreaper, what it
// adopted), so the caller must not reap with waitpid (-1, ...) elsewhere.
ProcessResult runProcess (const ProcessRequest& request);

/** Kills and reaps every child of this process that is not a running child of runProcess: for a child
 * subreaper, the orphans it adopted from children that have ended, and what those started. */
void endAdoptedProcesses();
} // namespace zav
