#pragma once

#include "client/ProcessRunner.h"
#include "client/ScannerOutputParser.h"

#include <chrono>
#include <string>
#include <vector>

namespace zav
{
/** How the scan of one candidate file ended. */
enum class Outcome
{
    scanned,     // the scanner described one or more plug-in types
    noPlugin,    // the scanner finished and found none
    notLoaded,   // the scanner finished, but could not load the file (a missing library, no entry point)
    rejected,    // the scanner refused the request without loading the file (status 2, or 1)
    crashed,     // the scanner was ended by a signal
    timedOut,    // the scanner passed its time limit and was killed
    quit,        // the scanner exited with a status outside 0-2
    unreadable,  // the scanner's output is not what a finished scan prints
    notStarted,  // the scanner could not be started
    blacklisted, // not scanned: an earlier scan of it failed
    interrupted  // not scanned to its end: zav-scan was interrupted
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
    std::string format = "VST"; // the format the candidate was scanned in, as JUCE names it
    bool retried = false;       // timed out among the others, then scanned once more alone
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
CandidateOutcome judgeScan (const std::string& file, const ProcessResult& result,
                            const std::string& format = "VST");

/** Returns at most the last lineCount lines of text, each shortened to a reasonable length. */
std::vector<std::string> lastLines (const std::string& text, std::size_t lineCount, bool& shortened);
} // namespace zav
