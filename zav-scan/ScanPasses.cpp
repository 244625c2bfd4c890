#include "zav-scan/ScanPasses.h"

#include "zav-scan/Progress.h"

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

// The pieces' outcomes come in the order of their candidates; a candidate's pieces follow one another.
void takeOverPieces (CandidateOutcome& whole, std::vector<CandidateOutcome>::iterator pieces,
                     std::vector<CandidateOutcome>::iterator end, std::vector<CandidateOutcome>& failedAlone)
{
    const auto count = end - pieces;

    // Cut short, the candidate keeps what the earlier list says of it.
    if (std::any_of (pieces, end, [] (const auto& piece) { return ! ranToAnEnd (piece.outcome); }))
    {
        whole.outcome = Outcome::interrupted;
        whole.reason += "; interrupted while its plug-ins were scanned alone";
        return;
    }

    std::vector<PluginElement> plugins;
    std::size_t described = 0;

    for (; pieces != end; ++pieces)
    {
        if (pieces->outcome == Outcome::scanned)
        {
            for (auto& plugin : pieces->plugins)
                plugins.push_back ({std::move (plugin.text), std::move (plugin.file), whole.fileTime});

            ++described;
            continue;
        }

        // Only a failure stays on the list under the piece's identifier: the whole's entry stands for the
        // rest.
        pieces->fileTime.clear();
        pieces->plugins.clear();
        failedAlone.push_back (std::move (*pieces));
    }

    whole.reason += "; split into per-plug-in scans, which described " + std::to_string (described) + " of " +
                    std::to_string (count) + " plug-ins";
    whole.outcome = plugins.empty() ? Outcome::noPlugin : Outcome::scanned;
    whole.plugins = std::move (plugins);
}
} // namespace

std::vector<CandidateOutcome> scanShowingProgress (const ScanSettings& settings,
                                                   const std::vector<ScanTarget>& targets, bool quiet,
                                                   const std::string& announcement)
{
    ProgressDisplay display (STDERR_FILENO, canRedrawLine (STDERR_FILENO));
    ScanObserver observe;

    if (! quiet)
    {
        if (! announcement.empty())
            std::cerr << "zav-scan: " << announcement << std::endl;

        observe = [&display] (const ScanProgress& progress, const CandidateOutcome* finished)
        { display.show (progress, finished); };
    }

    auto outcomes = scanTargets (settings, targets, observe);
    display.finish();
    return outcomes;
}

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
    alone.jobs = 1;
    auto retries = scanShowingProgress (alone, timedOut, quiet,
                                        "scanning " + counted (timedOut.size(), "file", "files") +
                                            " that timed out once more, alone");

    // Both lists keep the order of the batch's outcomes.
    auto retry = retries.begin();

    for (auto& outcome : outcomes)
    {
        if (retry == retries.end() || ! isRetriedAlone (outcome.outcome) || outcome.file != retry->file)
            continue;

        outcome = std::move (*retry++);
        outcome.retried = true;
        outcome.reason += " (on a second try, alone)";
    }
}

std::string splitFailedCandidates (const ScanSettings& settings, const PluginSearch& search,
                                   std::vector<CandidateOutcome>& outcomes, bool quiet)
{
    std::vector<ScanTarget> pieces;
    std::vector<std::pair<std::size_t, std::size_t>> split; // the outcome's index and its number of pieces
    std::set<std::string> formats;

    for (std::size_t i = 0; i < outcomes.size(); ++i)
    {
        const auto* format = findScanFormat (outcomes[i].format);

        if (format == nullptr || ! isBlacklisted (outcomes[i].outcome))
            continue;

        const auto identifiers = format->piecesOfFailedCandidate (outcomes[i].file, search);

        if (identifiers.empty())
            continue;

        split.emplace_back (i, identifiers.size());
        formats.insert (outcomes[i].format);

        for (const auto& identifier : identifiers)
            pieces.push_back ({outcomes[i].format, identifier});
    }

    if (pieces.empty())
        return {};

    // The pieces' scanners get what each format's pieces need on top of the run's own entries.
    auto pieceSettings = settings;

    for (const auto& name : formats)
    {
        std::vector<std::string> candidates;

        for (const auto& [index, count] : split)
            if (outcomes[index].format == name)
                candidates.push_back (outcomes[index].file);

        for (auto& entry : findScanFormat (name)->environmentForPieces (candidates, std::getenv))
            pieceSettings.environment.push_back (std::move (entry));
    }

    const auto wholes = formats.size() == 1 ? *formats.begin() + " bundle" : std::string ("bundle");
    auto results =
        scanShowingProgress (pieceSettings, pieces, quiet,
                             "scanning the " + std::to_string (pieces.size()) + " plug-ins of " +
                                 counted (split.size(), wholes, wholes + "s") + " that failed, each alone");

    auto result = results.begin();
    std::vector<CandidateOutcome> failedAlone;

    for (const auto& [index, count] : split)
    {
        const auto end = result + (std::ptrdiff_t)count;
        takeOverPieces (outcomes[index], result, end, failedAlone);
        result = end;
    }

    outcomes.insert (outcomes.end(), std::make_move_iterator (failedAlone.begin()),
                     std::make_move_iterator (failedAlone.end()));
    return "split " + counted (split.size(), wholes, wholes + "s") +
           " whose scan failed into per-plug-in scans";
}
} // namespace zav
