#include "zav-scan/ScanPlan.h"

#include "protocol/ScanProtocol.h"
#include "util/Files.h"

#include <set>

namespace zav
{
ScanPlan planScans (const std::vector<std::string>& candidates, const PluginList& earlier, bool retryFailed)
{
    ScanPlan plan;

    for (const auto& file : candidates)
    {
        const auto known = earlier.find (file);

        if (known == earlier.end())
        {
            plan.toScan.push_back (file);
            continue;
        }

        CandidateOutcome outcome;
        outcome.file = file;
        outcome.reused = true;
        outcome.fileTime = known->second.fileTime;

        if (known->second.kind == KnownFile::Kind::blacklisted)
        {
            if (retryFailed)
            {
                plan.toScan.push_back (file);
                continue;
            }

            outcome.outcome = Outcome::blacklisted;
            outcome.reason = "failed earlier (blacklisted)";
            plan.reused.push_back (std::move (outcome));
            continue;
        }

        if (known->second.fileTime.empty() || known->second.fileTime != fileTimeOf (file))
        {
            plan.toScan.push_back (file);
            continue;
        }

        if (known->second.kind == KnownFile::Kind::noPlugins)
        {
            outcome.outcome = Outcome::noPlugin;
            outcome.reason = "no plug-in found";
        }
        else
        {
            outcome.outcome = Outcome::scanned;
            outcome.reason = "scanned";

            for (const auto& element : known->second.elements)
                outcome.plugins.push_back ({element, file, known->second.fileTime});
        }

        plan.reused.push_back (std::move (outcome));
    }

    return plan;
}

PluginList mergeList (const PluginList& earlier, const std::vector<CandidateOutcome>& outcomes)
{
    PluginList list;
    std::set<std::string> lookedAt;

    for (const auto& outcome : outcomes)
    {
        lookedAt.insert (outcome.file);
        KnownFile known;

        if (outcome.outcome == Outcome::scanned)
        {
            known.fileTime = outcome.plugins.front().fileTime;

            for (const auto& plugin : outcome.plugins)
                known.elements.push_back (plugin.text);
        }
        else if (outcome.outcome == Outcome::noPlugin && ! outcome.fileTime.empty())
        {
            known.kind = KnownFile::Kind::noPlugins;
            known.fileTime = outcome.fileTime;
        }
        else if (isBlacklisted (outcome.outcome))
            known.kind = KnownFile::Kind::blacklisted;
        else
        {
            // Rejected: the scanner could not open it, so nothing about it holds; otherwise it was not
            // scanned.
            const auto previous = earlier.find (outcome.file);

            if (outcome.outcome != Outcome::rejected && previous != earlier.end())
                list[outcome.file] = previous->second;

            continue;
        }

        list[outcome.file] = std::move (known);
    }

    for (const auto& [file, known] : earlier)
        if (lookedAt.count (file) == 0 && isRegularFile (file))
            list[file] = known;

    return list;
}
} // namespace zav
