/*
 * Divides the large LV2 bundles of a batch into parts and merges the outcomes of those parts into
 * one per bundle. planBatch lists the scans and keeps, under each candidate's index, the URIs and
 * file time that joinBundleParts takes once the parts have run. A described bundle is joined only
 * after its parts are shown to cover it; otherwise the caller gets nothing and has to scan it
 * whole.
 */
#include "zav-scan/BundleParts.h"

#include "client/Lv2BundlePolicy.h"
#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"

#include <algorithm>
#include <map>

namespace zav
{
BatchPlan planBatch (const std::vector<ScanTarget>& candidates, const PiecesOfTarget& piecesOf,
                     unsigned int threads)
{
    BatchPlan plan;
    plan.itemsOf.assign (candidates.size(), 1);
    plan.urisOf.resize (candidates.size());
    plan.fileTimeOf.resize (candidates.size());
    std::size_t pluginsToScan = 0;

    for (std::size_t i = 0; i < candidates.size(); ++i)
    {
        if (piecesOf && candidates[i].format == lv2Format)
            plan.urisOf[i] = piecesOf (candidates[i]);

        // A candidate without URIs weighs as one plug-in: two such candidates and a bundle of 10
        // make 12.
        pluginsToScan += std::max<std::size_t> (1, plan.urisOf[i].size());
    }

    plan.partSize = lv2BundlePartSize (threads, pluginsToScan);

    for (std::size_t i = 0; i < candidates.size(); ++i)
    {
        auto& uris = plan.urisOf[i];

        // Testing for 0 first also keeps the division below from dividing by zero. An emptied list
        // marks a candidate scanned whole.
        if (plan.partSize == 0 || uris.size() <= plan.partSize)
        {
            uris.clear();
            plan.items.push_back ({i, 0, {}});
            continue;
        }

        // Read before the scans, as a whole scan reads it: a bundle changed meanwhile is scanned again.
        plan.fileTimeOf[i] = fileTimeOf (candidates[i].identifier);
        // Rounded up: 10 URIs at 4 a part give (10 + 3) / 4 = 3 items, asked for by URIs 0 to 2.
        // There are never more parts than URIs, so the index below stays in range.
        plan.itemsOf[i] = (uris.size() + plan.partSize - 1) / plan.partSize;

        for (std::size_t part = 0; part < plan.itemsOf[i]; ++part)
            plan.items.push_back ({i, part, uris[part]});
    }

    if (std::all_of (plan.urisOf.begin(), plan.urisOf.end(), [] (const auto& uris) { return uris.empty(); }))
        plan.partSize = 0;

    return plan;
}

namespace
{
// True when the parts' lines name the bundle's URIs, each once, and each part this bundle's folder.
bool partsCoverBundle (const ScanTarget& bundle, const std::vector<std::string>& uris,
                       const std::vector<Lv2BundleScanOutcome>& parts)
{
    const auto folder = statusOf (bundle.identifier);
    std::vector<std::string> named;

    for (const auto& part : parts)
    {
        if (part.lines.kind != Lv2BundleLines::Kind::complete)
            return false;

        // Compared by identity, as one folder can be reached by differently written paths.
        if (const auto partFolder = statusOf (part.lines.folder);
            ! folder.isFolder() || ! partFolder.isFolder() || partFolder.identity != folder.identity)
            return false;

        named.insert (named.end(), part.lines.uris.begin(), part.lines.uris.end());
    }

    auto expected = uris;
    // Sorting leaves order out but keeps repeats: for A, B, C the parts {A, C} and {B} match,
    // while {A, C} and {B, C} do not.
    std::sort (named.begin(), named.end());
    std::sort (expected.begin(), expected.end());
    return named == expected;
}

void joinPlugins (CandidateOutcome& joined, const std::vector<std::string>& uris,
                  std::vector<Lv2BundleScanOutcome>& parts)
{
    std::map<std::string, std::size_t> order;

    for (std::size_t i = 0; i < uris.size(); ++i)
        order.emplace (uris[i], i);

    joined.plugins.clear();

    for (auto& part : parts)
        for (auto& plugin : part.outcome.plugins)
            joined.plugins.push_back (std::move (plugin));

    // An element of a URI the bundle does not name stays after those it names, as its part wrote it.
    const auto rank = [&order] (const PluginElement& plugin)
    {
        const auto at = order.find (plugin.file);
        return at != order.end() ? at->second : order.size();
    };
    // Stable, so that several elements of one URI keep the order their part gave them.
    std::stable_sort (joined.plugins.begin(), joined.plugins.end(),
                      [&rank] (const auto& a, const auto& b) { return rank (a) < rank (b); });

    // Decided anew, since the outcome copied from the first part may be noPlugin though another
    // part found some.
    joined.outcome = joined.plugins.empty() ? Outcome::noPlugin : Outcome::scanned;
    joined.reason = joined.plugins.empty() ? "no plug-in found" : "scanned";
}
void joinErrorTails (CandidateOutcome& joined, const std::vector<Lv2BundleScanOutcome>& parts)
{
    joined.errorTail.clear();

    for (const auto& part : parts)
    {
        joined.errorTail.insert (joined.errorTail.end(), part.outcome.errorTail.begin(),
                                 part.outcome.errorTail.end());
        joined.errorTailShortened = joined.errorTailShortened || part.outcome.errorTailShortened;
    }
}
} // namespace

std::optional<CandidateOutcome> joinBundleParts (const ScanTarget& bundle,
                                                 const std::vector<std::string>& uris,
                                                 std::vector<Lv2BundleScanOutcome> parts,
                                                 const std::string& fileTime)
{
    if (parts.empty())
        return std::nullopt;

    const auto first = [&parts] (bool (*ends) (Outcome))
    {
        return std::find_if (parts.begin(), parts.end(),
                             [ends] (const auto& part) { return ends (part.outcome.outcome); });
    };
    // Looked for before the coverage check, which would reject a part without complete lines and
    // so lose its outcome.
    auto telling = first ([] (Outcome outcome) { return ! ranToAnEnd (outcome); });

    if (telling == parts.end())
    {
        if (! partsCoverBundle (bundle, uris, parts))
            return std::nullopt;

        telling = first (isFailure);
    }

    // Copied, not moved, because the parts are read again below.
    auto joined = (telling != parts.end() ? telling : parts.begin())->outcome;
    joined.file = bundle.identifier;
    joined.format = bundle.format;
    joined.fileTime = fileTime;
    // The copy already carries its own part's time: without this, parts of 2 s and 3 s could sum
    // to 7 s.
    joined.elapsed = {};

    for (const auto& part : parts)
        joined.elapsed += part.outcome.elapsed;

    // A failure shows what its own scanner said; a described bundle the last lines of all its parts.
    if (telling == parts.end())
    {
        joinPlugins (joined, uris, parts);
        joinErrorTails (joined, parts);
    }

    return joined;
}
} // namespace zav
