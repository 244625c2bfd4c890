/*
 * Runs batches of scans with their progress on standard error, and refines a list of outcomes by
 * further passes. Both passes pick entries from the list, build new targets from them, scan these
 * through scanShowingProgress and match the results back by order, so they depend on scanTargets
 * keeping the order of its targets. retryTimedOutAlone replaces entries in place;
 * splitFailedCandidates lets each format merge the results of its pieces, and appends further
 * outcomes at the end.
 */
#include "zav-scan/ScanPasses.h"

#include "client/ScanTimeLimit.h"
#include "zav-scan/Platform.h"
#include "zav-scan/Progress.h"
#include "zav-scan/formats/CandidatePieces.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <set>

namespace zav
{
namespace
{
std::string counted (std::size_t count, const std::string& one, const std::string& many)
{
    return std::to_string (count) + " " + (count == 1 ? one : many);
}
} // namespace

std::vector<CandidateOutcome> scanShowingProgress (const ScanSettings& settings,
                                                   const std::vector<ScanTarget>& targets, bool quiet,
                                                   const std::string& announcement)
{
    // Made even for a quiet run, where it shows nothing and finish has no line to remove.
    ProgressDisplay display (STDERR_FILENO, takesLineRedraw (STDERR_FILENO));
    ScanObserver observe;

    if (! quiet)
    {
        if (! announcement.empty())
            std::cerr << "zav-scan: " << announcement << std::endl;

        // The display is captured by reference, which holds because scanTargets returns before it
        // goes out of scope. In a quiet run the observer stays empty, and scanTargets checks for
        // that.
        observe = [&display] (const ScanProgress& progress, const CandidateOutcome* finished)
        { display.show (progress, finished); };
    }

    auto outcomes = scanTargets (settings, targets, observe);
    display.finish();
    return outcomes;
}

// Leaves the list as it is when the settings turn retries off or nothing timed out; otherwise each
// retried entry is replaced by its second outcome, whether better or not.
void retryTimedOutAlone (const ScanSettings& settings, std::vector<CandidateOutcome>& outcomes, bool quiet)
{
    std::vector<ScanTarget> timedOut;

    if (! settings.timeOuts.retryAlone)
        return;

    for (const auto& outcome : outcomes)
        if (isRetriedAlone (outcome.outcome))
            timedOut.push_back ({outcome.format, outcome.file});

    if (timedOut.empty())
        return;

    auto alone = settings;
    // One scanner at a time, so that the retried files do not compete with each other for the
    // machine.
    alone.jobs = 1;
    auto retries = scanShowingProgress (alone, timedOut, quiet,
                                        "scanning " + counted (timedOut.size(), "file", "files") +
                                            " that timed out once more, alone");

    // Both lists keep the order of the batch's outcomes.
    auto retry = retries.begin();

    // Walks both lists in step. With outcomes A done, B timed out, C done and D timed out, the
    // retries are B and D: A and C are passed over, B takes the first retry and D the second.
    for (auto& outcome : outcomes)
    {
        if (retry == retries.end() || ! isRetriedAlone (outcome.outcome) || outcome.file != retry->file)
            continue;

        // The move replaces the whole entry, so the flag and the note have to be set after it.
        outcome = std::move (*retry++);
        outcome.retried = true;
        outcome.reason += secondTryAloneNote;
    }
}

// Returns a sentence on what was split, or an empty string when nothing was.
std::string splitFailedCandidates (const ScanSettings& settings, const PluginSearch& search,
                                   std::vector<CandidateOutcome>& outcomes, bool quiet)
{
    std::vector<ScanTarget> pieces;
    std::vector<std::pair<std::size_t, std::size_t>> split; // the outcome's index and its number of pieces
    std::set<std::string> formats;

    for (std::size_t i = 0; i < outcomes.size(); ++i)
    {
        const auto* ofFormat = piecesOfFormat (outcomes[i].format);

        // A format without pieces, or an outcome that its format does not split after, keeps its
        // entry as it is.
        if (ofFormat == nullptr || ! ofFormat->splitsAfter (outcomes[i].outcome))
            continue;

        const auto identifiers = ofFormat->piecesOf (outcomes[i].file, search);

        if (identifiers.empty())
            continue;

        // Remembers which results belong to which outcome: entries (2, 3) and (5, 2) mean that
        // results 0 to 2 are for outcome 2, and results 3 and 4 for outcome 5.
        split.emplace_back (i, identifiers.size());
        formats.insert (outcomes[i].format);

        for (const auto& identifier : identifiers)
            pieces.push_back ({outcomes[i].format, identifier});
    }

    if (pieces.empty())
        return {};

    // The pieces' scanners get what each format's pieces need on top of the run's own entries.
    auto pieceSettings = settings;

    // Asks once per format, with all its split candidates together. The batch has a single
    // environment, so each piece's scanner gets the entries of all these formats.
    for (const auto& name : formats)
    {
        std::vector<std::string> candidates;

        for (const auto& [index, count] : split)
            if (outcomes[index].format == name)
                candidates.push_back (outcomes[index].file);

        for (auto& entry : piecesOfFormat (name)->environmentForPieces (candidates, environmentValue))
            pieceSettings.environment.push_back (std::move (entry));
    }

    // The format is named only when all the split bundles share it.
    const auto wholes = formats.size() == 1 ? *formats.begin() + " bundle" : std::string ("bundle");
    auto results =
        scanShowingProgress (pieceSettings, pieces, quiet,
                             "scanning the " + std::to_string (pieces.size()) + " plug-ins of " +
                                 counted (split.size(), wholes, wholes + "s") + " that failed, each alone");

    auto result = results.begin();
    std::vector<CandidateOutcome> failedAlone;

    // The pieces' outcomes come in the order of their candidates; a candidate's pieces follow one another.
    for (const auto& [index, count] : split)
    {
        // Relies on one result per piece: a missing or extra one would shift the ranges of all
        // later candidates.
        const auto end = result + (std::ptrdiff_t)count;
        piecesOfFormat (outcomes[index].format)->takeOverPieces (outcomes[index], result, end, failedAlone);
        result = end;
    }

    // Appended only after the loop, since growing the list earlier could move its entries while
    // takeOverPieces holds a reference to one.
    outcomes.insert (outcomes.end(), std::make_move_iterator (failedAlone.begin()),
                     std::make_move_iterator (failedAlone.end()));
    return "split " + counted (split.size(), wholes, wholes + "s") +
           " whose scan failed into per-plug-in scans";
}
} // namespace zav
