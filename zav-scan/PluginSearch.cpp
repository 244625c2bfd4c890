#include "zav-scan/PluginSearch.h"

#include "protocol/ScanProtocol.h"
#include "util/Files.h"
#include "util/Text.h"
#include "zav-scan/formats/CandidatePieces.h"
#include "zav-scan/modules/ModuleExports.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

namespace zav
{
namespace
{
// The bundle folders under the paths; the plug-in files are the shared-object search's.
struct BundleSearch
{
    const std::vector<const ScanFormat*>& formats;
    std::set<FileIdentity> visited;
    std::map<const ScanFormat*, std::vector<std::pair<std::string, FileIdentity>>> found;
};

bool isBundle (BundleSearch& search, const std::string& path, const struct stat& info)
{
    for (const auto* format : search.formats)
        if (format->isBundle (path))
        {
            search.found[format].push_back ({path, {info.st_dev, info.st_ino}});
            return true;
        }

    return false;
}

void searchBundles (BundleSearch& search, const std::string& folder, const struct stat& folderInfo)
{
    if (isBundle (search, folder, folderInfo) ||
        ! search.visited.insert ({folderInfo.st_dev, folderInfo.st_ino}).second)
        return;

    std::vector<std::string> names;

    if (! listFolder (folder, names))
        return; // the shared-object search reports the folders it cannot read

    for (const auto& name : names)
    {
        const auto path = (folder == "/" ? folder : folder + "/") + name;
        struct stat info;

        if (::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode) && ! linksToFolderAbove (path))
            searchBundles (search, path, info);
    }
}

// Sorted by path, each bundle once (the first of its paths), and only paths the scanner can be given.
std::vector<std::string> uniqueBundles (std::vector<std::pair<std::string, FileIdentity>>& found,
                                        std::vector<std::string>& warnings)
{
    std::sort (found.begin(), found.end());
    std::set<FileIdentity> seen;
    std::vector<std::string> bundles;

    for (const auto& [path, identity] : found)
    {
        if (! seen.insert (identity).second)
            continue;

        if (! isWellFormedUtf8 (path))
            warnings.push_back ("passed over a bundle whose name is not UTF-8: " + path);
        else
            bundles.push_back (path);
    }

    return bundles;
}

// Every format's file suffixes, each once, so that the files found, and what a given path that is none of
// them is, do not depend on the formats asked for.
std::vector<std::string_view> allFileSuffixes()
{
    std::vector<std::string_view> suffixes;

    for (const auto* format : allScanFormats())
        for (const auto suffix : format->getFileSuffixes())
            if (std::find (suffixes.begin(), suffixes.end(), suffix) == suffixes.end())
                suffixes.push_back (suffix);

    return suffixes;
}

// The entry symbols of every format whose files the file's name may be: which of them it exports tells
// which format it is, whether or not that format was asked for.
std::vector<EntrySymbol> entrySymbolsOfFormatsNaming (const std::string& file)
{
    std::vector<EntrySymbol> symbols;

    for (const auto* format : allScanFormats())
        if (mayBeFileOf (*format, file))
            for (const auto& symbol : format->getEntrySymbols())
                symbols.push_back (symbol);

    return symbols;
}

// What a given path that is no candidate should have been, in the words of the formats asked for.
std::string whatIsAccepted (const std::vector<const ScanFormat*>& formats)
{
    std::string named;

    for (const auto suffix : allFileSuffixes())
        named += (named.empty() ? "*" : " or *") + std::string (suffix);

    if (formats.size() == 1 && formats.front() == &vstScanFormat())
        return "a VST2 plug-in file (a regular file named " + named + ") or a folder";

    return "a plug-in file (a regular file named " + named + "), a bundle or a folder";
}

void merge (PluginSearch& into, PluginSearch&& from)
{
    for (auto& [format, search] : from.byFormat)
    {
        auto& candidates = into.byFormat[format].candidates;
        candidates.insert (candidates.end(), search.candidates.begin(), search.candidates.end());
        into.byFormat[format].otherPaths.merge (search.otherPaths);
        std::sort (candidates.begin(), candidates.end());
        candidates.erase (std::unique (candidates.begin(), candidates.end()), candidates.end());
    }

    // Each search is of one format, so no format's state is in both.
    into.formatStates.merge (from.formatStates);
    into.warnings.insert (into.warnings.end(), from.warnings.begin(), from.warnings.end());
    into.passedOver.insert (into.passedOver.end(), from.passedOver.begin(), from.passedOver.end());
}
} // namespace

PluginSearch findPlugins (const std::vector<const ScanFormat*>& formats,
                          const std::vector<std::string>& paths, bool pathsMustExist)
{
    PluginSearch result;
    BundleSearch bundles{formats, {}, {}};
    std::set<std::string> givenFiles;

    for (const auto& given : paths)
    {
        const auto path = absolutePath (given);
        struct stat info;

        if (::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
            searchBundles (bundles, path, info);
        else
            givenFiles.insert (path);
    }

    // The plug-in file search also reports what cannot be read. A bundle named as a path is no error of it,
    // since it is a folder.
    auto files = findPluginFiles (paths, allFileSuffixes(), pathsMustExist, whatIsAccepted (formats));
    result.warnings = std::move (files.warnings);
    result.result = std::move (files.result);

    for (const auto* format : formats)
        result.byFormat[format->getName()];

    for (const auto& file : files.candidates)
    {
        std::vector<const ScanFormat*> takingFile;
        std::string entryPointsOf;

        for (const auto* format : formats)
            if (mayBeFileOf (*format, file))
            {
                takingFile.push_back (format);
                entryPointsOf += (entryPointsOf.empty() ? std::string() : " or ") + format->getName();
            }

        if (takingFile.empty())
            continue;

        const auto exports = readModuleExports (file, entrySymbolsOfFormatsNaming (file));
        auto taken = false;

        for (const auto* format : takingFile)
        {
            if (! format->takesModule (exports, givenFiles.count (file) != 0))
                continue;

            taken = true;
            auto& ofFormat = result.byFormat[format->getName()];
            ofFormat.candidates.push_back (file);

            if (const auto others = files.otherPaths.find (file); others != files.otherPaths.end())
                ofFormat.otherPaths[file] = others->second;
        }

        if (! taken)
            result.passedOver.push_back (file + ": a library that exports no entry point of " +
                                         entryPointsOf);
    }

    for (const auto* format : formats)
        for (const auto& bundle : uniqueBundles (bundles.found[format], result.warnings))
            format->addBundle (bundle, result);

    return result;
}

PluginSearch findPluginsInDefaultFolders (const std::vector<const ScanFormat*>& formats,
                                          const Environment& environment)
{
    PluginSearch result;

    for (const auto* format : formats)
        merge (result, findPlugins ({format}, format->getDefaultLocationsToSearch (environment), false));

    return result;
}

void startLargestBundlesFirst (std::vector<ScanTarget>& targets, const PluginSearch& search)
{
    // A bundle's pieces are its plug-ins.
    const auto pluginsOf = [&search] (const ScanTarget& target)
    {
        const auto* format = findScanFormat (target.format);
        const auto* pieces = format != nullptr ? format->getPieces() : nullptr;
        return std::max<std::size_t> (
            pieces != nullptr ? pieces->piecesOf (target.identifier, search).size() : 0, 1);
    };

    std::stable_sort (targets.begin(), targets.end(),
                      [&pluginsOf] (const auto& a, const auto& b) { return pluginsOf (a) > pluginsOf (b); });
}
} // namespace zav
