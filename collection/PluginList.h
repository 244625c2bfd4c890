#pragma once

#include "collection/ScannerOutputParser.h"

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
    bool readable = false;
    std::string problem;
    PluginList list;
};

/** Reads a list in the layout writePluginList gives, strictly: anything else is unreadable. */
PluginListReading readPluginList (std::string_view text);

/** Returns the list as an XML document in the scanner's layout, root KNOWNPLUGINS.

    PLUGIN elements come first, by path and then in the scanner's order, then a NOPLUGINS element per file
   without plug-ins, then a BLACKLISTED element per failed file, each by path.
*/
std::string writePluginList (const PluginList& list);

/** Reads the whole file into text; false when it cannot be read. */
bool readWholeFile (const std::string& path, std::string& text);

/** Replaces the file at path by text so that readers see the old or the new content, never a part; a path
   that names a device or a pipe is written to directly. */
bool writeFileAtomically (const std::string& path, std::string_view text, std::string& problem);

/** Returns a file's modification time as the scanner writes it in fileTime, or an empty string if it has
 * none. */
std::string fileTimeOf (const std::string& path);
} // namespace zav
