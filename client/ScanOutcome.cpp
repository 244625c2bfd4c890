#include "client/ScanOutcome.h"

namespace zav
{
namespace
{
constexpr std::size_t errorTailLines = 8;
constexpr std::size_t errorLineLength = 300;
} // namespace

const char* outcomeName (Outcome outcome)
{
    switch (outcome)
    {
    case Outcome::scanned:
        return "scanned";
    case Outcome::noPlugin:
        return "no plug-in found";
    case Outcome::rejected:
        return "rejected";
    case Outcome::crashed:
        return "crashed";
    case Outcome::timedOut:
        return "timed out";
    case Outcome::quit:
        return "quit";
    case Outcome::unreadable:
        return "unreadable result";
    case Outcome::notStarted:
        return "not started";
    case Outcome::blacklisted:
        return "failed earlier";
    case Outcome::interrupted:
        return "interrupted";
    }

    return "";
}

const char* outcomeKey (Outcome outcome)
{
    switch (outcome)
    {
    case Outcome::scanned:
        return "scanned";
    case Outcome::noPlugin:
        return "no-plugin";
    case Outcome::rejected:
        return "rejected";
    case Outcome::crashed:
        return "crashed";
    case Outcome::timedOut:
        return "timed-out";
    case Outcome::quit:
        return "quit";
    case Outcome::unreadable:
        return "unreadable";
    case Outcome::notStarted:
        return "not-started";
    case Outcome::blacklisted:
        return "blacklisted";
    case Outcome::interrupted:
        return "interrupted";
    }

    return "";
}

bool isFailure (Outcome outcome)
{
    return outcome != Outcome::scanned && outcome != Outcome::noPlugin && outcome != Outcome::interrupted;
}

bool isBlacklisted (Outcome outcome)
{
    return outcome == Outcome::crashed || outcome == Outcome::timedOut || outcome == Outcome::quit ||
           outcome == Outcome::unreadable || outcome == Outcome::blacklisted;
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

CandidateOutcome judgeScan (const std::string& file, const ProcessResult& result)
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

    if (result.startFailed)
        return decide (Outcome::notStarted, "not started: " + result.errorText);

    if (result.cancelled)
        return decide (Outcome::interrupted, "interrupted");

    if (result.timedOut)
        return decide (Outcome::timedOut, "timed out");

    if (result.signalled())
    {
        judged.signalName = describeSignal (result.signalNumber());
        return decide (Outcome::crashed, "crashed (" + judged.signalName + ")");
    }

    judged.exitStatus = result.exitCode();

    if (judged.exitStatus == 1 || judged.exitStatus == 2)
    {
        // The scanner prints nothing on standard output when it refuses a request.
        if (! result.standardOutput.empty())
            return decide (Outcome::unreadable, "unreadable result: status " +
                                                    std::to_string (judged.exitStatus) +
                                                    " after output on standard output");

        return decide (Outcome::rejected,
                       judged.exitStatus == 2
                           ? "rejected (status 2: not a file the scanner can load)"
                           : "rejected (status 1: the scanner does not know the format VST)");
    }

    if (judged.exitStatus != 0)
        return decide (Outcome::quit, "quit (status " + std::to_string (judged.exitStatus) + ")");

    if (result.outputTruncated)
        return decide (Outcome::unreadable, "unreadable result: standard output is too long");

    auto reading = readScannerOutput (result.standardOutput, file);

    if (! reading.result)
        return decide (Outcome::unreadable, "unreadable result: " + reading.result.getErrorMessage());

    judged.plugins = std::move (reading.plugins);

    if (judged.plugins.empty())
        return decide (Outcome::noPlugin, "no plug-in found");

    return decide (Outcome::scanned, "scanned");
}
} // namespace zav
