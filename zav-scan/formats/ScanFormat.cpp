#include "zav-scan/formats/ScanFormat.h"

#include "util/Text.h"
#include "zav-scan/PluginSearch.h"
#include "zav-scan/formats/CandidatePieces.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace zav
{
std::vector<std::string> usualFolders (const Environment& environment,
                                       std::initializer_list<const char*> inHome,
                                       std::initializer_list<const char*> inSystem)
{
    std::vector<std::string> folders;

    if (const auto* home = environment ("HOME"); home != nullptr && *home != 0)
        for (const auto* folder : inHome)
            folders.push_back (home + std::string (folder));

    folders.insert (folders.end(), inSystem.begin(), inSystem.end());
    return folders;
}

void addBundlesAsCandidates (const ScanFormat& format, const std::vector<std::string>& bundles,
                             PluginSearch& search)
{
    auto& candidates = search.byFormat[format.getName()].candidates;
    candidates.insert (candidates.end(), bundles.begin(), bundles.end());
}

bool mayBeFileOf (const ScanFormat& format, std::string_view path)
{
    const auto suffixes = format.getFileSuffixes();
    return std::any_of (suffixes.begin(), suffixes.end(),
                        [path] (std::string_view suffix) { return endsWithIgnoringCase (path, suffix); });
}

bool fileMayStillExist (const std::string& identifier)
{
    struct stat info;
    return identifier.empty() || identifier[0] != '/' || ::stat (identifier.c_str(), &info) == 0 ||
           (errno != ENOENT && errno != ENOTDIR);
}

const std::vector<const ScanFormat*>& allScanFormats()
{
    static const std::vector<const ScanFormat*> formats = {
#define ZAV_SCAN_FORMAT_ADDRESS(stem, name, readableName) &stem##ScanFormat(),
        ZAV_PLUGIN_FORMATS (ZAV_SCAN_FORMAT_ADDRESS)
#undef ZAV_SCAN_FORMAT_ADDRESS
    };
    return formats;
}

const ScanFormat* findScanFormat (std::string_view name)
{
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
} // namespace zav
