#pragma once

#include "client/ScanOutcome.h"
#include "zav-scan/PluginFileSearch.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/PluginSearch.h"
#include "zav-scan/formats/ScanFormat.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zav
{
/** Which candidates need a scanner, in the order to start them, and the outcomes that the earlier list
   already holds for the others. */
struct ScanPlan
{
    std::vector<std::string> toScan;
    std::vector<CandidateOutcome> reused;
};

/** Reuses what the earlier list knows of a candidate, under any of its paths, while its modification time is
    the one the list holds; a blacklisted candidate is reused unless retryFailed. The files to scan come
    longest-known scan first, so that the slowest do not start last; then those of unknown time, largest
    first. */
ScanPlan planScans (const ScanFormat& format, const CandidatePaths& search, const PluginList& earlier,
                    bool retryFailed);

/** The new list, and how many files of the earlier one it keeps without having looked at them. */
struct MergedList
{
    PluginList list;
    std::size_t keptUnsearched = 0;
};

/** Builds the new list from this run's outcomes, each under every path of its candidate. A file that was not
    scanned to its end keeps what the earlier list says of it; a file the run did not look at keeps it too
    unless its format says it is gone (a folder that could not be read says nothing of its files); entries of
   other formats stay as they are. */
MergedList mergeList (const ScanFormat& format, const PluginList& earlier, const CandidatePaths& search,
                      const std::vector<CandidateOutcome>& outcomes);

/** Which candidates of every format of a run to scan, in the order to start them, and what the earlier list
    already says of the others. */
struct RunPlan
{
    std::vector<ScanTarget> toScan;
    std::vector<CandidateOutcome> reused;
};

/** Plans every format of the search over the earlier list as groupBundles gives it, the split candidates'
    pieces that failed alone included (reuseSplitBundles); the largest bundles start first. */
RunPlan planRun (const PluginSearch& search, const PluginList& grouped, bool retryFailed);

/** A run's new list: mergeList format by format over the grouped earlier list, which loses what it said of a
    file that could not be loaded, then ungroupBundles. Each format's outcomes are lent to its step and given
    back, in their order. */
MergedList mergeRun (PluginList grouped, const PluginSearch& search, std::vector<CandidateOutcome>& outcomes);
} // namespace zav
