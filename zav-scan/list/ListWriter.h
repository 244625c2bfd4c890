#pragma once

#include "zav-scan/PluginList.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zav
{
/** Returns the list as the XML document JUCE's KnownPluginList::createXml writes, root KNOWNPLUGINS, with
    zav-scan's extensions that JUCE ignores when it loads the list.

    PLUGIN elements come first, by file and then in the scanner's order, each with uniqueId and uid and named
    under its key's file; then a NOPLUGINS element per file without plug-ins, a BLACKLISTED element per failed
    identifier and a SCANTIME element per file whose scan time is known.
*/
std::string writePluginList (const PluginList& list);

/** Writes the same document piece by piece to write, which returns false to stop; holds one element's text at
    a time, so that a large list is not in memory twice. Returns the number of PLUGIN elements written, or
    nothing when write stopped it. */
std::optional<std::size_t> writePluginList (const PluginList& list,
                                            const std::function<bool (std::string_view)>& write);
} // namespace zav
