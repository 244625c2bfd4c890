#pragma once

#include "util/SharedText.h"

#include <map>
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
    The pointer is to the entry inside the list, which owns it: std::map keeps an entry in place while others
    are added or erased, so it stays valid until that entry is erased, or the list is cleared, assigned to,
    moved from or destroyed. */
const KnownFile* findKnown (const PluginList& list, const std::string& format, const std::string& file);

/** The same, to change the entry in place. */
KnownFile* findKnown (PluginList& list, const std::string& format, const std::string& file);

/** The value of an attribute of a PLUGIN element as a KnownFile holds it, still escaped; empty when the
    element has none. */
std::string attributeOf (std::string_view element, std::string_view name);

} // namespace zav
