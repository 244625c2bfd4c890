#pragma once

#include "util/Result.h"
#include "util/SharedText.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zav
{
/** What a list's knowledge is about: a plug-in file or identifier of one format, as JUCE's PluginDescription
    names it (pluginFormatName, fileOrIdentifier). The format is empty for a BLACKLISTED entry, which JUCE
   keeps by identifier alone. */
struct PluginFileKey
{
    std::string format;
    std::string file;

    bool operator<(const PluginFileKey& other) const
    {
        return std::tie (file, format) < std::tie (other.file, other.format);
    }
    bool operator== (const PluginFileKey& other) const
    {
        return file == other.file && format == other.format;
    }
};

/** What a list knows about one plug-in file. */
struct KnownFile
{
    enum class Kind
    {
        plugins,    // PLUGIN elements
        noPlugins,  // scanned, and the scanner found no plug-in in it
        blacklisted // a scan of it failed
    };

    Kind kind = Kind::plugins;
    std::string fileTime; // the modification time the knowledge holds for; empty when blacklisted or unknown
    std::vector<SharedText> elements; // PLUGIN elements as XML text in any layout that JUCE reads
    long long scanMilliseconds = -1;  // how long its last scan took; -1 when unknown

    bool operator== (const KnownFile& other) const
    {
        return kind == other.kind && fileTime == other.fileTime && elements == other.elements &&
               scanMilliseconds == other.scanMilliseconds;
    }
};

/** A plug-in list: what is known per format and file, ordered by file. */
using PluginList = std::map<PluginFileKey, KnownFile>;

/** Returns what the list knows of a file of a format, or of its identifier when blacklisted; null if nothing.
 */
const KnownFile* findKnown (const PluginList& list, const std::string& format, const std::string& file);

/** The outcome of reading a list file. */
struct PluginListReading
{
    Result result = Result::ok(); // failed when the text is no plug-in list
    PluginList list;
    bool asWritten = true; // false when writing the list again would add to it, such as a missing uniqueId
    int readError = 0;     // the error of a read of the file that failed: then nothing is known of the text
};

/** Reads a list as JUCE's KnownPluginList::recreateFromXml would, leniently about its layout: lists that
    zav-scan wrote, that a JUCE host wrote with KnownPluginList::createXml, or that were edited by hand. It
    fails on text that is not XML, another root, or a PLUGIN element that lacks what a description needs. */
PluginListReading readPluginList (std::string_view text);

/** The same for the list file open at fd, read in pieces of pieceSize bytes as it is taken: a large list is
    not in memory as text and as entries at once. */
PluginListReading readPluginListFile (int fd, std::size_t pieceSize = 1 << 16);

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

/** The number of PLUGIN elements writePluginList writes for the list. */
std::size_t countListedPlugins (const PluginList& list);

} // namespace zav
