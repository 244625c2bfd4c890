#include "zav-scan/ScanPlan.h"

#include "protocol/ScanProtocol.h"
#include "util/Files.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

namespace zav
{
namespace
{
// What the list knows of one of the paths, preferring one of the given kind.
const KnownFile* knownUnderAny (const PluginList& list, const std::string& format,
                                const std::vector<std::string>& paths, const std::string& fileTime,
                                bool blacklisted)
{
    for (const auto& path : paths)
        if (const auto* known = findKnown (list, format, path))
            if (blacklisted ? known->kind == KnownFile::Kind::blacklisted
                            : known->kind != KnownFile::Kind::blacklisted && ! known->fileTime.empty() &&
                                  known->fileTime == fileTime)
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
    struct stat info;
    return ::stat (path.c_str(), &info) == 0 ? (long long)info.st_size : 0;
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
        const auto* failed = knownUnderAny (earlier, format, paths, fileTime, true);
        const auto* current =
            failed != nullptr ? nullptr : knownUnderAny (earlier, format, paths, fileTime, false);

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
} // namespace zav
