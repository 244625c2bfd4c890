#include "zav-scan/ScanPlan.h"

#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"
#include "zav-scan/BundleList.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

namespace zav
{
namespace
{
// What the list knows of the candidate under one of its paths: its blacklisting, or what is current (of
// the candidate's time, and not out of date by its format's judgement).
const KnownFile* knownUnderAny (const PluginList& list, const ScanFormat& format,
                                const std::vector<std::string>& paths, const std::string& fileTime,
                                bool blacklisted)
{
    for (const auto& path : paths)
        if (const auto* known = findKnown (list, format.getName(), path))
            if (blacklisted ? known->kind == KnownFile::Kind::blacklisted
                            : known->kind != KnownFile::Kind::blacklisted && ! known->fileTime.empty() &&
                                  known->fileTime == fileTime &&
                                  ! format.pluginNeedsRescanning (paths.front(), *known))
                return known;

    return nullptr;
}

long long knownScanTime (const PluginList& list, const std::string& format,
                         const std::vector<std::string>& paths)
{
    long long longest = -1;

    for (const auto& path : paths)
        if (const auto* known = findKnown (list, format, path))
            longest = std::max (longest, known->scanMilliseconds);

    return longest;
}

// A reused entry's outcome: what its scan ended with when the list was written.
Outcome outcomeOf (KnownFile::Kind kind)
{
    return kind == KnownFile::Kind::blacklisted ? Outcome::blacklisted
           : kind == KnownFile::Kind::noPlugins ? Outcome::noPlugin
                                                : Outcome::scanned;
}

// What the list keeps of a file scanned to this outcome, if anything but what it held before: the types found
// when the scan describes the file (none only when the file's time is known), or its blacklisting.
std::optional<KnownFile::Kind> kindOf (const CandidateOutcome& outcome)
{
    if (isBlacklisted (outcome.outcome))
        return KnownFile::Kind::blacklisted;

    if (! describesFile (outcome.outcome))
        return std::nullopt;

    if (! outcome.plugins.empty())
        return KnownFile::Kind::plugins;

    return outcome.fileTime.empty() ? std::nullopt : std::optional (KnownFile::Kind::noPlugins);
}

long long sizeOf (const std::string& path)
{
    return (long long)statusOf (path).size;
}

} // namespace

ScanPlan planScans (const ScanFormat& scanFormat, const CandidatePaths& search, const PluginList& earlier,
                    bool retryFailed)
{
    const std::string format = scanFormat.getName();
    ScanPlan plan;
    std::vector<std::tuple<bool, long long, long long, std::string>> order; // unknown, -time, -size, path

    for (const auto& file : search.candidates)
    {
        const auto paths = pathsOf (search, file);
        const auto fileTime = fileTimeOf (file);
        const auto* failed = knownUnderAny (earlier, scanFormat, paths, fileTime, true);
        const auto* current =
            failed != nullptr ? nullptr : knownUnderAny (earlier, scanFormat, paths, fileTime, false);

        if ((failed != nullptr && retryFailed) || (failed == nullptr && current == nullptr))
        {
            const auto time = knownScanTime (earlier, format, paths);
            order.emplace_back (time < 0, -time, time < 0 ? -sizeOf (file) : 0, file);
            continue;
        }

        CandidateOutcome outcome;
        outcome.file = file;
        outcome.reused = true;
        outcome.outcome = failed != nullptr ? Outcome::blacklisted : outcomeOf (current->kind);
        outcome.reason = failed != nullptr ? "failed earlier (blacklisted)" : outcomeName (outcome.outcome);

        if (failed == nullptr)
            outcome.fileTime = current->fileTime;

        if (outcome.outcome == Outcome::scanned)
            for (const auto& element : current->elements)
                outcome.plugins.push_back ({element, file, current->fileTime});

        plan.reused.push_back (std::move (outcome));
    }

    std::sort (order.begin(), order.end());

    for (auto& entry : order)
        plan.toScan.push_back (std::move (std::get<3> (entry)));

    return plan;
}

MergedList mergeList (const ScanFormat& scanFormat, const PluginList& earlier, const CandidatePaths& search,
                      const std::vector<CandidateOutcome>& outcomes)
{
    const std::string format = scanFormat.getName();
    MergedList merged;
    std::set<PluginFileKey> lookedAt;

    for (const auto& outcome : outcomes)
    {
        const auto paths = pathsOf (search, outcome.file);
        const KnownFile* previous = nullptr;

        for (const auto& path : paths)
        {
            lookedAt.insert ({format, path});
            lookedAt.insert ({{}, path});

            // Of the entries under its paths, the current one, which the plan reused.
            if (const auto* known = findKnown (earlier, format, path))
                if (previous == nullptr ||
                    (known->fileTime == outcome.fileTime && previous->fileTime != outcome.fileTime))
                    previous = known;
        }

        const auto scannedNow = ! outcome.reused;
        KnownFile known;

        if (outcome.reused && outcome.outcome != Outcome::blacklisted && previous != nullptr)
            known = *previous; // current, so it stays as it is
        else if (const auto kind = kindOf (outcome))
        {
            known.kind = *kind;

            if (*kind == KnownFile::Kind::noPlugins)
                known.fileTime = outcome.fileTime;

            if (*kind == KnownFile::Kind::plugins)
            {
                known.fileTime = outcome.plugins.front().fileTime;

                for (const auto& plugin : outcome.plugins)
                    known.elements.push_back (plugin.text);
            }
        }
        else if (outcome.outcome != Outcome::rejected && previous != nullptr)
            known = *previous; // not scanned to its end
        else
            continue; // rejected: the scanner could not open it, so nothing about it holds

        const auto finished = scannedNow && ranToAnEnd (outcome.outcome);

        if (finished)
            known.scanMilliseconds = outcome.elapsed.count();
        else if (previous != nullptr)
            known.scanMilliseconds = previous->scanMilliseconds;

        for (const auto& path : paths)
            merged.list[{format, path}] = known;
    }

    std::set<std::string> kept;

    for (const auto& [key, known] : earlier)
    {
        // Another format's entries, which a host may have added, are that format's to keep up to date.
        const auto otherFormat = ! key.format.empty() && key.format != format;

        if (otherFormat)
            merged.list[key] = known;
        else if (lookedAt.count (key) == 0 && scanFormat.doesPluginStillExist (key.file))
        {
            merged.list[key] = known;
            kept.insert (key.file);
        }
    }

    merged.keptUnsearched = kept.size();
    return merged;
}

RunPlan planRun (const PluginSearch& search, const PluginList& grouped, bool retryFailed)
{
    RunPlan plan;

    for (const auto& [format, found] : search.byFormat)
    {
        auto formatPlan = planScans (*findScanFormat (format), found, grouped, retryFailed);

        for (auto& file : formatPlan.toScan)
            plan.toScan.push_back ({format, std::move (file)});

        for (auto& outcome : formatPlan.reused)
        {
            outcome.format = format;
            plan.reused.push_back (std::move (outcome));
        }
    }

    reuseSplitBundles (plan.reused, plan.toScan, grouped, search, retryFailed);
    startLargestBundlesFirst (plan.toScan, search);
    return plan;
}

MergedList mergeRun (PluginList grouped, const PluginSearch& search, std::vector<CandidateOutcome>& outcomes)
{
    // Nothing about a file that could not be loaded holds, not even what the earlier list says.
    for (const auto& outcome : outcomes)
        if (outcome.outcome == Outcome::notLoaded)
            for (const auto& format : {outcome.format, std::string()}) // its entry, and its blacklisting
                grouped.erase ({format, outcome.file});

    MergedList merged{std::move (grouped), 0};

    // Each step keeps what the list knows of the other formats. A format's outcomes are lent to its step, not
    // copied, since a reused outcome holds an entry per description.
    for (const auto& [format, found] : search.byFormat)
    {
        std::vector<CandidateOutcome> ofFormat;
        std::vector<std::size_t> lent;

        for (std::size_t index = 0; index < outcomes.size(); ++index)
            if (outcomes[index].format == format)
            {
                lent.push_back (index);
                ofFormat.push_back (std::move (outcomes[index]));
            }

        auto step = mergeList (*findScanFormat (format), merged.list, found, ofFormat);

        for (std::size_t index = 0; index < lent.size(); ++index)
            outcomes[lent[index]] = std::move (ofFormat[index]);

        merged.list = std::move (step.list);
        merged.keptUnsearched += step.keptUnsearched;
    }

    ungroupBundles (merged.list, search);
    return merged;
}
} // namespace zav
