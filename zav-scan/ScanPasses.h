#pragma once

#include "zav-scan/PluginSearch.h"
#include "zav-scan/ScanBatch.h"

#include <string>
#include <vector>

namespace zav
{
/** Runs one pass of scans, with progress on standard error unless quiet; a pass after the first batch says
    first what it scans (announcement). */
std::vector<CandidateOutcome> scanShowingProgress (const ScanSettings& settings,
                                                   const std::vector<ScanTarget>& targets, bool quiet,
                                                   const std::string& announcement = {});

/** When the settings' time-out rules say so, scans each target that timed out once more, alone, and puts
    what that gives in its place. */
void retryTimedOutAlone (const ScanSettings& settings, std::vector<CandidateOutcome>& outcomes, bool quiet);

/** Scans each piece of a candidate that failed as a whole alone (an LV2 bundle's plug-ins): the candidate
    then holds the pieces' descriptions, and the pieces that failed alone are added to the outcomes, to be
    blacklisted by themselves. Returns a note on what was split, empty when nothing was. */
std::string splitFailedCandidates (const ScanSettings& settings, const PluginSearch& search,
                                   std::vector<CandidateOutcome>& outcomes, bool quiet);
} // namespace zav
