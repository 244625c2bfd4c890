#include "client/ScanOutcome.h"

#include "protocol/ScanProtocol.h"

namespace zav
{
namespace
{
constexpr std::size_t errorTailLines = 8;
constexpr std::size_t errorLineLength = 300;

struct OutcomeTraits
{
    Outcome outcome;
    const char* name;  // what a person reads
    const char* key;   // what a tool reads
    bool failure;      // makes zav-scan end with status 1
    bool ranToAnEnd;   // the scanner was started and not interrupted
    bool blacklisted;  // puts the file on the list's blacklist
    bool retriedAlone; // a scan alone may end otherwise
    const char* plainReason;
};

constexpr OutcomeTraits outcomeTraits[] = {
#define ZAV_OUTCOME_TRAITS(enumerator, name, key, failure, ranToAnEnd, blacklisted, retriedAlone,            \
                           plainReason)                                                                      \
    {Outcome::enumerator, name, key, failure, ranToAnEnd, blacklisted, retriedAlone, plainReason},
    ZAV_SCAN_OUTCOMES (ZAV_OUTCOME_TRAITS)
#undef ZAV_OUTCOME_TRAITS
};

const OutcomeTraits& traitsOf (Outcome outcome)
{
    // Both the enum and the table come from the one list, in its order.
    return outcomeTraits[(std::size_t)outcome];
}
} // namespace

const char* outcomeName (Outcome outcome)
{
    return traitsOf (outcome).name;
}

const char* outcomeKey (Outcome outcome)
{
    return traitsOf (outcome).key;
}

bool isFailure (Outcome outcome)
{
    return traitsOf (outcome).failure;
}

bool ranToAnEnd (Outcome outcome)
{
    return traitsOf (outcome).ranToAnEnd;
}

bool isBlacklisted (Outcome outcome)
{
    return traitsOf (outcome).blacklisted;
}

bool describesFile (Outcome outcome)
{
    return ranToAnEnd (outcome) && ! isFailure (outcome);
}

bool isRetriedAlone (Outcome outcome)
{
    return traitsOf (outcome).retriedAlone;
}

const char* plainReasonOf (Outcome outcome)
{
    return traitsOf (outcome).plainReason;
}

std::vector<std::string> lastLines (const std::string& text, std::size_t lineCount, bool& shortened)
{
    std::vector<std::string> lines;
    auto end = text.size();

    if (end > 0 && text[end - 1] == '\n')
        --end;

    while (end > 0 && lines.size() < lineCount)
    {
        const auto newline = text.rfind ('\n', end - 1);
        const auto start = newline == std::string::npos ? 0 : newline + 1;
        auto line = text.substr (start, end - start);

        if (line.size() > errorLineLength)
        {
            line.resize (errorLineLength);
            line += "...";
            shortened = true;
        }

        lines.insert (lines.begin(), std::move (line));

        if (newline == std::string::npos)
            return lines;

        end = newline;
    }

    if (end > 0)
        shortened = true;

    return lines;
}

namespace
{
// Judges the document of a scanner that ended as a finished scan ends, or whose end is lost.
CandidateOutcome judgeDocument (CandidateOutcome judged, const ProcessResult& result,
                                const std::string& format)
{
    auto decide = [&] (Outcome outcome, std::string reason)
    {
        judged.outcome = outcome;
        judged.reason = std::move (reason);
        return judged;
    };

    if (result.outputTruncated)
        return decide (Outcome::unreadable, "unreadable result: standard output is too long");

    auto reading = readScannerOutput (result.standardOutput, judged.file, format);

    if (! reading.result)
        return decide (Outcome::unreadable, "unreadable result: " + reading.result.getErrorMessage());

    judged.plugins = std::move (reading.plugins);

    // A module that the dynamic loader refused (a missing library, say) may load once that is mended, so its
    // empty result holds only for this run; one that loaded and holds no plug-in (no entry point, a helper
    // library beside the plug-ins) holds it for good. The scanner names the loader's refusal, in any format.
    if (judged.plugins.empty() &&
        (result.standardError.rfind (ZAV_MESSAGE_NOT_LOADED, 0) == 0 ||
         result.standardError.find ("\n" ZAV_MESSAGE_NOT_LOADED) != std::string::npos))
        return decide (Outcome::notLoaded, "could not load");

    if (judged.plugins.empty())
        return decide (Outcome::noPlugin, "no plug-in found");

    return decide (Outcome::scanned, "scanned");
}

// A scanner whose exit status another part of the program took ran to no end that can be judged, unless its
// output says so itself: a whole document comes only once the scan has ended, so it is judged as status 0
// would have it; what the scanner did after writing it (a crash as it exits) is not known.
CandidateOutcome judgeLostEnd (CandidateOutcome judged, const ProcessResult& result,
                               const std::string& format)
{
    auto fromDocument = judgeDocument (judged, result, format);

    if (fromDocument.outcome != Outcome::unreadable)
    {
        fromDocument.reason += " (" + result.statusCollected.getErrorMessage() + "; judged by its document)";
        return fromDocument;
    }

    judged.outcome = Outcome::lost;
    judged.reason = "end lost: " + result.statusCollected.getErrorMessage();
    return judged;
}
} // namespace

CandidateOutcome judgeScan (const std::string& file, const ProcessResult& result, const std::string& format)
{
    CandidateOutcome judged;
    judged.file = file;
    judged.elapsed = result.elapsed;
    judged.errorTail = lastLines (result.standardError, errorTailLines, judged.errorTailShortened);
    judged.errorTailShortened = judged.errorTailShortened || result.errorTruncated;

    auto decide = [&] (Outcome outcome, std::string reason)
    {
        judged.outcome = outcome;
        judged.reason = std::move (reason);
        return judged;
    };

    if (! result.started)
        return decide (Outcome::notStarted, "not started: " + result.started.getErrorMessage());

    if (result.cancelled)
        return decide (Outcome::interrupted, "interrupted");

    if (result.timedOut)
        return decide (Outcome::timedOut, "timed out");

    if (result.crashed())
    {
        judged.signalName = result.end.crashName;
        return decide (Outcome::crashed, "crashed (" + judged.signalName + ")");
    }

    if (result.end.kind == ProcessEnd::Kind::lost)
        return judgeLostEnd (judged, result, format);

    judged.exitStatus = result.exitCode();

    if (judged.exitStatus == ZAV_STATUS_UNKNOWN_FORMAT ||
        judged.exitStatus == ZAV_STATUS_INVALID_FILE_OR_IDENTIFIER)
    {
        // The scanner prints nothing on standard output when it refuses a request.
        if (! result.standardOutput.empty())
            return decide (Outcome::unreadable, "unreadable result: status " +
                                                    std::to_string (judged.exitStatus) +
                                                    " after output on standard output");

        return decide (Outcome::rejected,
                       judged.exitStatus == ZAV_STATUS_INVALID_FILE_OR_IDENTIFIER
                           ? "rejected (status 2: not a file the scanner can load)"
                           : "rejected (status 1: the scanner does not know the format " + format + ")");
    }

    if (judged.exitStatus != ZAV_STATUS_SCANNED)
        return decide (Outcome::quit, "quit (status " + std::to_string (judged.exitStatus) + ")");

    return judgeDocument (judged, result, format);
}
} // namespace zav
