#pragma once

#include "util/Result.h"
#include "zav-scan/PluginList.h"

#include <cstddef>
#include <string_view>

namespace zav
{
/** The outcome of reading a list file. */
struct PluginListReading
{
    Result result = Result::ok(); // failed when the text is no plug-in list
    PluginList list;
    int readError = 0;    // the error of a read of the file that failed: then nothing is known of the text
    bool changed = false; // the file changed while it was read, so it gave no one text
};

/** Reads a list as JUCE's KnownPluginList::recreateFromXml would, leniently about its layout: lists that
    zav-scan wrote, that a JUCE host wrote with KnownPluginList::createXml, or that were edited by hand. It
    fails on text that is not XML, another root, or a PLUGIN element that lacks what a description needs. */
PluginListReading readPluginList (std::string_view text);

/** The same for the list file open at fd, read in pieces of pieceSize bytes as it is taken: a large list is
    not in memory as text and as entries at once. The file is read more than once, and a file whose reads
    differ (another program rewriting it) is refused as changed. */
PluginListReading readPluginListFile (int fd, std::size_t pieceSize = 1 << 16);
} // namespace zav
