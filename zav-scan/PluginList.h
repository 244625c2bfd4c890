#pragma once

#include "client/ScannerOutputParser.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zav
{
/** What a list knows about one plug-in file. */
struct KnownFile
{
    enum class Kind
    {
        plugins,    // PLUGIN elements, as the scanner wrote them
        noPlugins,  // scanned, and the scanner found no plug-in in it
        blacklisted // a scan of it failed
    };

    Kind kind = Kind::plugins;
    std::string fileTime; // the modification time the knowledge holds for; empty when blacklisted
    std::vector<std::string> elements; // the PLUGIN elements' text, in the scanner's order
};

/** A plug-in list: what is known per file, ordered by path. */
using PluginList = std::map<std::string, KnownFile>;

/** The outcome of reading a list file. */
struct PluginListReading
{
    Result result = Result::ok(); // failed when the text is not such a list
    PluginList list;
};

/** Reads a list in the layout writePluginList gives, strictly: anything else is unreadable. */
PluginListReading readPluginList (std::string_view text);

/** Returns the list as an XML document in the scanner's layout, root KNOWNPLUGINS.

    PLUGIN elements come first, by path and then in the scanner's order, then a NOPLUGINS element per file
   without plug-ins, then a BLACKLISTED element per failed file, each by path.
*/
std::string writePluginList (const PluginList& list);

} // namespace zav
