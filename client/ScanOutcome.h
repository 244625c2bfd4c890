#pragma once

#include "client/ProcessRunner.h"
#include "client/ScannerOutputParser.h"

#include <chrono>
#include <string>
#include <vector>

namespace zav
{
// Every outcome, once: its enumerator, the name a person reads, the key a tool reads, whether it makes
// zav-scan end with status 1, and whether it puts the file on the list's blacklist.
#define ZAV_SCAN_OUTCOMES(X)                                                                                 \
    X (scanned, "scanned", "scanned", false, false) /* the scanner described one or more plug-in types */    \
    X (noPlugin, "no plug-in found", "no-plugin", false, false) /* the scanner finished and found none */    \
    /* the scanner finished, but could not load the file (a missing library, no entry point) */              \
    X (notLoaded, "could not load", "not-loaded", true, false)                                               \
    /* the scanner refused the request without loading the file (status 2, or 1) */                          \
    X (rejected, "rejected", "rejected", true, false)                                                        \
    X (crashed, "crashed", "crashed", true, true) /* the scanner was ended by a signal */                    \
    X (timedOut, "timed out", "timed-out", true,                                                             \
       true)                             /* the scanner passed its time limit and was killed */              \
    X (quit, "quit", "quit", true, true) /* the scanner exited with a status outside 0-2 */                  \
    /* the scanner's output is not what a finished scan prints */                                            \
    X (unreadable, "unreadable result", "unreadable", true, true)                                            \
    X (notStarted, "not started", "not-started", true, false)    /* the scanner could not be started */      \
    X (blacklisted, "failed earlier", "blacklisted", true, true) /* not scanned: an earlier scan failed */   \
    X (interrupted, "interrupted", "interrupted", false, false)  /* not scanned to its end: interrupted */

/** How the scan of one candidate file ended. */
enum class Outcome
{
#define ZAV_OUTCOME_ENUMERATOR(enumerator, name, key, failure, blacklisted) enumerator,
    ZAV_SCAN_OUTCOMES (ZAV_OUTCOME_ENUMERATOR)
#undef ZAV_OUTCOME_ENUMERATOR
};

/** Every outcome, in the order of the enum, as reports list them. */
inline constexpr Outcome allOutcomes[] = {
#define ZAV_OUTCOME_VALUE(enumerator, name, key, failure, blacklisted) Outcome::enumerator,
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

/** True for the outcomes that put the file on the list's blacklist. */
bool isBlacklisted (Outcome outcome);

/** The symbolic name of a signal, such as "SIGSEGV", or "signal N" for one without a name. */
std::string describeSignal (int signalNumber);

/** Judges a scanner run on file in format from its wait status and its output, strictly. */
CandidateOutcome judgeScan (const std::string& file, const ProcessResult& result, const std::string& format);

/** Returns at most the last lineCount lines of text, each shortened to a reasonable length. */
std::vector<std::string> lastLines (const std::string& text, std::size_t lineCount, bool& shortened);
} // namespace zav
