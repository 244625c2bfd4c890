#pragma once

#include "client/ScanOutcome.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/PluginSearch.h"

#include <string>
#include <vector>

namespace zav
{
// The list keeps the descriptions of a candidate made of pieces (CandidatePieces: an LV2 bundle's plug-ins)
// under its pieces, as a JUCE host asks for them; a run reads them under the candidate. Grouping and
// ungrouping are exact inverses, so a list that a run does not change is written back as it was read.

/** The earlier list as this run's plan reads it: the descriptions of each candidate made of pieces, which
    the list holds under the pieces (an LV2 bundle's under its plug-ins' URIs), under the candidate, when
    they agree (all described, at one time); the plan decides which candidates are scanned again. */
PluginList groupBundles (const PluginList& earlier, const PluginSearch& search);

/** Undoes groupBundles on the new list: each description under a candidate of the search that is made of
    pieces goes under its piece (the element's file: an LV2 plug-in's URI), as a JUCE host keeps it, with the
    candidate's modification time and scan time, in place of what the list held there; a piece that several
    candidates describe gets the description of the one that holds it (its piecesOf), else the first
    candidate's. Entries under other identifiers stay. */
void ungroupBundles (PluginList& list, const PluginSearch& search);

/** Keeps blacklisted, as outcomes after it, the pieces that failed alone of a reused candidate that was
    split; with retryFailed the whole candidate is scanned again instead, which splits it again if it still
    fails. */
void reuseSplitBundles (std::vector<CandidateOutcome>& reused, std::vector<ScanTarget>& toScan,
                        const PluginList& grouped, const PluginSearch& search, bool retryFailed);

/** Drops what the list says of a rescanned candidate's pieces under their own identifiers, which this scan's
    outcome of the candidate replaces. */
void forgetPluginsOfRescannedBundles (PluginList& grouped, const PluginSearch& search,
                                      const std::vector<CandidateOutcome>& outcomes);

/** True when the bundle holds something changed after the earliest of its descriptions was made: JUCE's own
    check reads the folder's time alone, which an update of a file inside does not change. */
bool bundleChangedSinceDescribed (const std::string& bundle, const KnownFile& known);

/** The newest modification time of a folder and everything in it, in milliseconds since the epoch, leaving
    out those after notAfter; -1 if it has none. */
long long newestModificationTime (const std::string& folder, long long notAfter);
} // namespace zav
