#pragma once

#include "client/ScanCandidate.h"
#include "zav-scan/PluginSearch.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zav
{
/** One scan of a batch: a candidate whole, or the part of an LV2 bundle that holds the URI asked. */
struct BatchItem
{
    std::size_t candidate = 0;
    std::size_t part = 0;
    std::string asked; // empty for the candidate whole
};

/** The pieces of a candidate by what the run's search found (an LV2 bundle's plug-in URIs, in their order).
 */
using PiecesOfTarget = std::function<std::vector<std::string> (const ScanTarget&)>;

/** The scans of a batch, in the order of its candidates. */
struct BatchPlan
{
    std::size_t partSize = 0;         // the most plug-ins one part describes; 0 when none is parted
    std::vector<BatchItem> items;     // each candidate's items follow one another
    std::vector<std::size_t> itemsOf; // by candidate: how many items scan it
    std::vector<std::vector<std::string>> urisOf; // by candidate: a parted bundle's URIs, else none
    std::vector<std::string> fileTimeOf; // by candidate: a parted bundle's file time before its scans
};

/** Plans each candidate as one scan, but an LV2 bundle of more plug-ins than threads sharing the batch take
    in one scan (lv2BundlePartSize) as its parts, part k asked for by the bundle's URI k, which
    lv2BundlePartOf deals to part k. */
BatchPlan planBatch (const std::vector<ScanTarget>& candidates, const PiecesOfTarget& piecesOf,
                     unsigned int threads);

/** The outcome of one scan of the bundle that its parts' scans (in part order) give: the first part that did
    not run to an end, else the first that failed, gives the bundle its outcome; else the bundle is described
    by the parts' plug-ins in the order of its URIs. Either way it has the file time read before the parts
    and their summed time. Nothing when the parts' lines do not name the bundle's URIs, each once and from
    this bundle: the bundle is then to be scanned whole. */
std::optional<CandidateOutcome> joinBundleParts (const ScanTarget& bundle,
                                                 const std::vector<std::string>& uris,
                                                 std::vector<Lv2BundleScanOutcome> parts,
                                                 const std::string& fileTime);
} // namespace zav
