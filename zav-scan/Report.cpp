/*
 * Turns a finished run into text: a summary for people, a JSON document for tools, and the lines
 * that tell of a search. The functions build and return strings and print nothing themselves. Both
 * reports walk the outcomes in their given order and tally them by Outcome, but they treat reused
 * files differently: the summary takes them out of the outcome counts, blacklisted ones excepted,
 * while the JSON leaves them in. Paths, reasons and lines of standard error pass through printable
 * or jsonString before they are joined in.
 */
#include "zav-scan/Report.h"

#include "client/XmlText.h"
#include "util/Text.h"
#include "zav-scan/Progress.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace zav
{
namespace
{
std::string duration (std::chrono::milliseconds elapsed)
{
    if (elapsed.count() < 1000)
        return std::to_string (elapsed.count()) + " ms";

    char text[32];
    std::snprintf (text, sizeof (text), "%.1f s", (double)elapsed.count() / 1000.0);
    return text;
}

// Zero takes the plural, as in "0 files".
std::string plural (std::size_t count, const char* one, const char* many)
{
    return std::to_string (count) + " " + (count == 1 ? one : many);
}
} // namespace

std::string plainReason (const CandidateOutcome& outcome)
{
    const auto* plain = plainReasonOf (outcome.outcome);

    // An outcome without a plain sentence falls back on the technical reason of the scan itself.
    if (plain == nullptr)
        return outcome.reason;

    // A file scanned once more alone that ended the same way says so, before what follows from it.
    std::string reason = plain;

    // The note goes in before the first semicolon, so "A; B" becomes "A, even alone; B". The plain
    // text of each outcome that isRetriedAlone accepts must therefore hold a semicolon: without
    // one, find returns npos and insert throws std::out_of_range.
    if (outcome.retried && isRetriedAlone (outcome.outcome))
        reason.insert (reason.find (';'), ", even alone");

    return reason;
}

std::string describeSearch (const PluginSearch& search, const FoldersSearched& folders)
{
    std::string text;

    for (const auto& [format, searched] : folders)
    {
        text += "zav-scan: " + format + " folders:";

        for (const auto& folder : searched)
            text += " " + printable (folder);

        text += "\n";
    }

    text += "zav-scan: candidates found:";

    for (const auto& [format, found] : search.byFormat)
        text += " " + format + " " + std::to_string (found.candidates.size()) + ",";

    // Overwrites the comma that the loop left after the last format. With no formats it is the
    // colon that goes; the text is never empty here, so back() is valid.
    text.back() = '\n';

    for (const auto& passed : search.passedOver)
        text += printable ("zav-scan: passed over " + passed) + "\n";

    return text;
}

std::string formatSummary (const RunReport& report, bool verbose)
{
    // Each file counts once: as reused, or by how its scan in this run ended. A file that failed earlier is
    // reused too, and counted as such.
    std::map<Outcome, std::size_t> counts;
    std::size_t reused = 0;

    for (const auto& outcome : report.outcomes)
    {
        // A blacklisted file is kept out of the reused tally even when it is marked as reused,
        // because the closing line about files not scanned again takes its number from
        // counts[blacklisted].
        if (outcome.reused && outcome.outcome != Outcome::blacklisted)
            ++reused;
        else
            ++counts[outcome.outcome];
    }

    std::string text = "zav-scan: " + plural (report.outcomes.size(), "file", "files") + " in " +
                       duration (report.elapsed) + (report.interrupted ? ", interrupted" : "");

    // Tests whether a number is set, not its value: a list written with no plug-ins still reads "0
    // plug-ins", and without a list the clause is left out.
    if (report.pluginsListed)
        text += "; the list holds " + plural (*report.pluginsListed, "plug-in", "plug-ins");

    // Each row starts with its own line break, which ends the line before it. The single "\n"
    // after the rows then closes the last row, or the heading line when there are no rows.
    const auto row = [&text] (const char* name, std::size_t count)
    {
        char line[96];
        std::snprintf (line, sizeof (line), "\n  %-20s %5zu", name, count);
        text += line;
    };

    if (reused > 0)
        row ("reused from the list", reused);

    // Going through allOutcomes rather than the map fixes the order of the rows. The lookup adds a
    // zero entry for an outcome that did not occur, which the count test then skips.
    for (const auto outcome : allOutcomes)
        if (const auto count = counts[outcome]; count > 0)
            row (outcomeName (outcome), count);

    text += "\n";

    std::string failures;

    for (const auto& outcome : report.outcomes)
    {
        // Only the outcome decides, so a reused file whose outcome is a failure is listed here
        // too, although the table counts it as reused.
        if (! isFailure (outcome.outcome))
            continue;

        failures += "  " + printable (outcome.file) + ": " + printable (plainReason (outcome)) + "\n";

        if (verbose)
            failures += "      (" + printable (outcome.reason) + ")\n";

        for (const auto& line : outcome.errorTail)
            failures += "      " + printable (line) + "\n";
    }

    if (! failures.empty())
        text += "Failures:\n" + failures;

    // Counts the flag that retryTimedOutAlone sets, so a file whose second scan succeeded is
    // included.
    const auto retried = (std::size_t)std::count_if (report.outcomes.begin(), report.outcomes.end(),
                                                     [] (const auto& outcome) { return outcome.retried; });

    if (retried > 0)
        text += "(" + plural (retried, "file", "files") + " that timed out " +
                (retried == 1 ? "was" : "were") + " scanned once more, alone, at the end)\n";

    // Reused files were not tallied by outcome above, so this number covers only those that were
    // not reused.
    if (const auto notLoaded = counts[Outcome::notLoaded]; notLoaded > 0)
        text += "(" + plural (notLoaded, "file", "files") + " that could not be loaded " +
                (notLoaded == 1 ? "is" : "are") + " scanned again on every run)\n";

    if (const auto skipped = counts[Outcome::blacklisted]; skipped > 0)
        text += "(" + plural (skipped, "file", "files") + " that failed earlier " +
                (skipped == 1 ? "was" : "were") + " not scanned again; --retry-failed scans them)\n";

    for (const auto& note : report.notes)
        text += printable (note) + "\n";

    return text;
}

// Escapes quotes, backslashes and control characters, and copies the other bytes as they are, so
// UTF-8 sequences pass through whole.
std::string jsonString (const std::string& text)
{
    std::string out = "\"";
    // Well-formed text skips printable so that its control characters reach the loop and are
    // escaped there, which keeps them readable for the consumer.
    const auto safe = isWellFormedUtf8 (text) ? text : printable (text);

    for (const auto c : safe)
    {
        // Where char is signed, the bytes of a multi-byte character are negative and would pass
        // the test for being below 0x20; as unsigned values they do not.
        const auto byte = (unsigned char)c;

        if (c == '"' || c == '\\')
            out += std::string ("\\") + c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7f)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", byte);
            out += escaped;
        }
        else
            out += c;
    }

    return out + "\"";
}

// Builds the document by hand, so each string value has to go through jsonString, and the commas
// depend on the position in each loop.
std::string formatJson (const RunReport& report, const std::string& version)
{
    std::map<Outcome, std::size_t> counts;
    std::size_t reused = 0;

    for (const auto& outcome : report.outcomes)
    {
        // Unlike in the summary, a reused file is counted under its outcome as well: with 10 files
        // of which 4 are reused, all 10 are tallied by outcome and "reused" says 4 on top.
        ++counts[outcome.outcome];
        reused += outcome.reused ? 1 : 0;
    }

    std::string json = "{\n  \"version\": " + jsonString (version) +
                       ",\n  \"elapsedMs\": " + std::to_string (report.elapsed.count()) +
                       ",\n  \"interrupted\": " + (report.interrupted ? "true" : "false") +
                       ",\n  \"reused\": " + std::to_string (reused) + ",\n  \"counts\": {";

    // Outcomes that did not occur are written with 0, so a reader finds the same keys in each
    // document.
    for (const auto outcome : allOutcomes)
        json += std::string (outcome == allOutcomes[0] ? " " : ", ") + jsonString (outcomeKey (outcome)) +
                ": " + std::to_string (counts[outcome]);

    json += " },\n  \"files\": [";

    for (std::size_t i = 0; i < report.outcomes.size(); ++i)
    {
        const auto& outcome = report.outcomes[i];
        // The reason is the technical one, not plainReason's wording. A negative exit status and
        // an empty signal name mean that there is none, and both become null.
        json += std::string (i == 0 ? "\n" : ",\n") + "    { \"file\": " + jsonString (outcome.file) +
                ", \"outcome\": " + jsonString (outcomeKey (outcome.outcome)) +
                ", \"reason\": " + jsonString (outcome.reason) +
                ", \"reused\": " + (outcome.reused ? "true" : "false") +
                ", \"retried\": " + (outcome.retried ? "true" : "false") +
                ", \"plugins\": " + std::to_string (outcome.plugins.size()) + ", \"exitStatus\": " +
                (outcome.exitStatus >= 0 ? std::to_string (outcome.exitStatus) : "null") +
                ", \"signal\": " + (outcome.signalName.empty() ? "null" : jsonString (outcome.signalName)) +
                ", \"elapsedMs\": " + std::to_string (outcome.elapsed.count()) + ", \"standardError\": [";

        for (std::size_t j = 0; j < outcome.errorTail.size(); ++j)
            json += (j == 0 ? "" : ", ") + jsonString (outcome.errorTail[j]);

        json += std::string ("], \"standardErrorShortened\": ") +
                (outcome.errorTailShortened ? "true" : "false") +
                ", \"format\": " + jsonString (outcome.format) + " }";
    }

    // Without files the array closes on the line that opened it, as "files": [].
    return json + (report.outcomes.empty() ? "]\n}\n" : "\n  ]\n}\n");
}
} // namespace zav
