#pragma once

#include "zav-scan/FormatCandidates.h"
#include "zav-scan/PluginList.h"

#include <string>
#include <vector>

namespace zav
{
/** The earlier list as this run's plan reads it: the descriptions of each LV2 bundle's plug-ins, which the
    list holds by URI, under the bundle's folder; and without a bundle (VST3 or LV2) that holds a file or
    folder changed after its descriptions were made, so that it is scanned again. */
PluginList groupBundles (const PluginList& earlier, const FormatSearch& search);

/** Undoes groupBundles on the new list: each description of an LV2 bundle goes under its plug-in's URI, as a
    JUCE host keeps it, with the bundle's modification time and scan time. */
void ungroupBundles (PluginList& list);

/** The plug-in URIs of an LV2 bundle that the list blacklists: those that failed when scanned alone. */
std::vector<std::string> blacklistedUris (const PluginList& list, const FormatSearch& search,
                                          const std::string& bundle);

/** The newest modification time of a folder and everything in it, in milliseconds, or -1 if it has none. */
long long newestModificationTime (const std::string& folder);
} // namespace zav
