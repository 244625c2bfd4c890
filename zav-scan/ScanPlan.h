#pragma once

#include "client/ScanOutcome.h"
#include "zav-scan/PluginList.h"

#include <string>
#include <vector>

namespace zav
{
/** Which candidates need a scanner, and the outcomes that the earlier list already holds for the others. */
struct ScanPlan
{
    std::vector<std::string> toScan;
    std::vector<CandidateOutcome> reused;
};

/** Reuses what the earlier list knows of a candidate while its modification time is the one the list holds;
    a blacklisted candidate is reused unless retryFailed. */
ScanPlan planScans (const std::vector<std::string>& candidates, const PluginList& earlier, bool retryFailed);

/** Builds the new list from this run's outcomes. A file that was not scanned to its end keeps what the
   earlier list says of it; a file the run did not look at keeps it too while it still exists. */
PluginList mergeList (const PluginList& earlier, const std::vector<CandidateOutcome>& outcomes);
} // namespace zav
