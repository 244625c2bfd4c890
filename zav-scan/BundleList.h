#pragma once

#include "client/ScanOutcome.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/PluginSearch.h"

#include <string>
#include <vector>

namespace zav
{
/** The earlier list as this run's plan reads it: the descriptions of each LV2 bundle's plug-ins, which the
    list holds by URI, under the bundle's folder; and without a candidate whose format says it needs
    rescanning, so that it is scanned again. */
PluginList groupBundles (const PluginList& earlier, const PluginSearch& search);

/** Undoes groupBundles on the new list: each description of an LV2 bundle goes under its plug-in's URI, as a
    JUCE host keeps it, with the bundle's modification time and scan time, in place of what the list held
    there; a URI that several bundles describe gets the first bundle's description. */
void ungroupBundles (PluginList& list);

/** The plug-in URIs of an LV2 bundle that the list blacklists: those that failed when scanned alone. */
std::vector<std::string> blacklistedUris (const PluginList& list, const PluginSearch& search,
                                          const std::string& bundle);

/** Keeps blacklisted, as outcomes after it, the plug-ins that failed alone of a reused bundle that was split;
    with retryFailed the whole bundle is scanned again instead, which splits it again if it still fails. */
void reuseSplitBundles (std::vector<CandidateOutcome>& reused, std::vector<ScanTarget>& toScan,
                        const PluginList& grouped, const PluginSearch& search, bool retryFailed);

/** Drops what the list says of a rescanned bundle's plug-ins under their URIs, which this scan's outcome of
    the bundle replaces. */
void forgetPluginsOfRescannedBundles (PluginList& grouped, const PluginSearch& search,
                                      const std::vector<CandidateOutcome>& outcomes);

/** True when the bundle holds something changed after the earliest of its descriptions was made: JUCE's own
    check reads the folder's time alone, which an update of a file inside does not change. */
bool bundleChangedSinceDescribed (const std::string& bundle, const KnownFile& known);

/** The newest modification time of a folder and everything in it, in milliseconds since the epoch, leaving
    out those after notAfter; -1 if it has none. */
long long newestModificationTime (const std::string& folder, long long notAfter);
} // namespace zav
