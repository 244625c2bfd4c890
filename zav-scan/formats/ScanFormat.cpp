/*
 * Builds the list of formats hosted on this platform and answers the questions that concern all of
 * them. The list is made once, on the first call of allScanFormats, and lookups, entry symbols and
 * protocol names are drawn from it, so they share its order. The helpers at the top give formats a
 * common way to add bundles and match file suffixes.
 */
#include "zav-scan/formats/ScanFormat.h"

#include "util/Text.h"
#include "zav-scan/PluginSearch.h"
#include "zav-scan/formats/CandidatePieces.h"

#include <algorithm>

namespace zav
{
// Appends without looking for duplicates; a format whose candidates may already be there filters
// them first, as the VST3 one does.
void addBundlesAsCandidates (const ScanFormat& format, const std::vector<std::string>& bundles,
                             PluginSearch& search)
{
    auto& candidates = search.byFormat[format.getName()].candidates;
    candidates.insert (candidates.end(), bundles.begin(), bundles.end());
}

bool mayBeFileOf (const ScanFormat& format, std::string_view path)
{
    // A format without suffixes, such as LV2, matches no file, since any_of over an empty list is
    // false.
    const auto suffixes = format.getFileSuffixes();
    return std::any_of (suffixes.begin(), suffixes.end(),
                        [path] (std::string_view suffix) { return endsWithIgnoringCase (path, suffix); });
}

const std::vector<const ScanFormat*>& allScanFormats()
{
    static const auto formats = []
    {
        std::vector<const ScanFormat*> hosted;
// Each entry of ZAV_PLUGIN_FORMATS expands to one test and one push_back, the stem vst giving
// &vstScanFormat(). The pointers stay valid because each format is a static object.
#define ZAV_SCAN_FORMAT_ADDRESS(stem, name, readableName)                                                    \
    if (isFormatHostedHere (name))                                                                           \
        hosted.push_back (&stem##ScanFormat());
        ZAV_PLUGIN_FORMATS (ZAV_SCAN_FORMAT_ADDRESS)
#undef ZAV_SCAN_FORMAT_ADDRESS
        return hosted;
    }();
    return formats;
}

const ScanFormat* findScanFormat (std::string_view name)
{
    // The comparison is exact, case included.
    for (const auto* format : allScanFormats())
        if (name == format->getName())
            return format;

    return nullptr;
}

const CandidatePieces* piecesOfFormat (std::string_view formatName)
{
    const auto* format = findScanFormat (formatName);
    return format != nullptr ? format->getPieces() : nullptr;
}

std::vector<EntrySymbol> allEntrySymbols()
{
    std::vector<EntrySymbol> symbols;

    for (const auto* format : allScanFormats())
        for (const auto& symbol : format->getEntrySymbols())
            symbols.push_back (symbol);

    return symbols;
}

std::vector<std::string> allFormatNames()
{
    std::vector<std::string> names;

    for (const auto* format : allScanFormats())
        names.emplace_back (format->getName());

    return names;
}

std::vector<std::string> allReadableScanFormatNames()
{
    std::vector<std::string> names;

    // The readable names are matched to the protocol's by index, so allFormats and
    // allReadableFormatNames must keep the same order and length.
    for (std::size_t index = 0; index < std::size (allFormats); ++index)
        if (isFormatHostedHere (allFormats[index]))
            names.emplace_back (allReadableFormatNames[index]);

    return names;
}
} // namespace zav
