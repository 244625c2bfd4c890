#pragma once

#include "client/ProcessRunner.h"
#include "client/ScannerOutputParser.h"

#include <chrono>
#include <string>
#include <vector>

namespace zav
{
// Every outcome, once, with what it means: its enumerator; the name a person reads; the key a tool reads;
// whether it makes zav-scan end with status 1; whether the scanner ran to an end (what it said holds for
// this run); whether it puts the file on the list's blacklist; whether a scan alone may end otherwise (many
// scans at once can starve one past its limit); and the plain reason a report gives, or null for the
// outcome's own reason.
#define ZAV_SCAN_OUTCOMES(X)                                                                                 \
    /* the scanner described one or more plug-in types */                                                    \
    X (scanned, "scanned", "scanned", false, true, false, false, nullptr)                                    \
    /* the scanner finished and found none */                                                                \
    X (noPlugin, "no plug-in found", "no-plugin", false, true, false, false, nullptr)                        \
    /* the scanner finished, but could not load the file (a missing library, no entry point) */              \
    X (notLoaded, "could not load", "not-loaded", true, true, false, false,                                  \
       "could not be loaded; it is scanned again on every run")                                              \
    /* the scanner refused the request without loading the file (status 2, or 1) */                          \
    X (rejected, "rejected", "rejected", true, true, false, false,                                           \
       "the scanner refused it as no plug-in it can load; it is not listed")                                 \
    /* the scanner was ended by a signal */                                                                  \
    X (crashed, "crashed", "crashed", true, true, true, false,                                               \
       "the plug-in crashed the scanner; it is blacklisted")                                                 \
    /* the scanner passed its time limit and was killed */                                                   \
    X (timedOut, "timed out", "timed-out", true, true, true, true,                                           \
       "the plug-in did not finish in time; it is blacklisted")                                              \
    /* the scanner exited with a status outside 0-2 */                                                       \
    X (quit, "quit", "quit", true, true, true, false,                                                        \
       "the plug-in ended the scanner before the scan was done; it is blacklisted")                          \
    /* the scanner's output is not what a finished scan prints */                                            \
    X (unreadable, "unreadable result", "unreadable", true, true, true, false,                               \
       "the scan ended without a description zav-scan could read; it is blacklisted")                        \
    /* the scanner could not be started */                                                                   \
    X (notStarted, "not started", "not-started", true, false, false, false,                                  \
       "the scanner could not be started; it is scanned on the next run")                                    \
    /* not scanned: an earlier scan failed */                                                                \
    X (blacklisted, "failed earlier", "blacklisted", true, true, true, false,                                \
       "failed on an earlier run; it stays blacklisted")                                                     \
    /* not scanned to its end: interrupted */                                                                \
    X (interrupted, "interrupted", "interrupted", false, false, false, false, nullptr)                       \
    /* the scanner's exit status was taken by another part of the program (SIGCHLD ignored, a wait for any   \
       child) */                                                                                             \
    X (lost, "end lost", "lost", true, false, false, false,                                                  \
       "the scanner's exit status was taken by another part of the program; it is scanned again next time")

/** How the scan of one candidate file ended. */
enum class Outcome
{
#define ZAV_OUTCOME_ENUMERATOR(enumerator, ...) enumerator,
    ZAV_SCAN_OUTCOMES (ZAV_OUTCOME_ENUMERATOR)
#undef ZAV_OUTCOME_ENUMERATOR
};

/** Every outcome, in the order of the enum, as reports list them. */
inline constexpr Outcome allOutcomes[] = {
#define ZAV_OUTCOME_VALUE(enumerator, ...) Outcome::enumerator,
    ZAV_SCAN_OUTCOMES (ZAV_OUTCOME_VALUE)
#undef ZAV_OUTCOME_VALUE
};

/** Everything known about one candidate at the end of a run. */
struct CandidateOutcome
{
    std::string file;
    Outcome outcome = Outcome::interrupted;
    std::string reason;  // e.g. "crashed (SIGSEGV)" or "unreadable result: the document ends early"
    bool reused = false; // taken from the earlier list instead of being scanned
    std::vector<PluginElement> plugins;
    std::string fileTime; // the file's modification time before the scan, as in fileTime
    int exitStatus = -1;
    std::string signalName;
    std::chrono::milliseconds elapsed{0};
    std::vector<std::string> errorTail; // the last lines the scanner wrote on standard error
    bool errorTailShortened = false;
    std::string format;   // the format the candidate was scanned in, as the protocol names it
    bool retried = false; // timed out among the others, then scanned once more alone
};

/** The name a person reads for an outcome, such as "timed out". */
const char* outcomeName (Outcome outcome);

/** The stable key a tool reads for an outcome, such as "timed-out". */
const char* outcomeKey (Outcome outcome);

/** True for the outcomes that make the run end with status 1. */
bool isFailure (Outcome outcome);

/** True when the scanner ran to an end: false only when it was not started, was interrupted or its end was
    lost. */
bool ranToAnEnd (Outcome outcome);

/** True for the outcomes that put the file on the list's blacklist. */
bool isBlacklisted (Outcome outcome);

/** True when the scanner ran to an end without a failure, so that the plug-in types it found, maybe none,
    describe the file. */
bool describesFile (Outcome outcome);

/** True for the outcomes that a scan alone, once the others are done, may end otherwise (a time-out). */
bool isRetriedAlone (Outcome outcome);

/** The reason a report gives a person for an outcome, such as "the plug-in crashed the scanner; it is
    blacklisted"; null for the outcomes whose own reason says it (scanned, no plug-in, interrupted). Static
    text. */
const char* plainReasonOf (Outcome outcome);

/** Judges a scanner run on file in format from how it ended and its output, strictly. */
CandidateOutcome judgeScan (const std::string& file, const ProcessResult& result, const std::string& format);

/** Returns at most the last lineCount lines of text, each shortened to a reasonable length. */
std::vector<std::string> lastLines (const std::string& text, std::size_t lineCount, bool& shortened);
} // namespace zav
