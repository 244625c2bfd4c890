#include "zav-scan/PluginSearch.h"

#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"
#include "util/Text.h"
#include "zav-scan/formats/CandidatePieces.h"
#include "zav-scan/modules/ModuleExports.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

namespace zav
{
namespace
{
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

// A bundle the format takes is listed under each path it was reached by, as a file is, unless it is made of
// pieces: those are listed under their own identifiers, which no path of the bundle changes.
void addBundles (const ScanFormat& format, const std::vector<std::string>& bundles,
                 const std::vector<std::string>& searched, const CandidatePaths& found, PluginSearch& search)
{
    auto& ofFormat = search.byFormat[format.getName()];
    const auto before = ofFormat.candidates.size();
    format.addBundles (bundles, searched, search);

    if (format.getPieces() != nullptr)
        return;

    for (auto added = ofFormat.candidates.begin() + (std::ptrdiff_t)before;
         added != ofFormat.candidates.end(); ++added)
        if (const auto others = found.otherPaths.find (*added); others != found.otherPaths.end())
            ofFormat.otherPaths[*added] = others->second;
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
    std::map<std::string, const ScanFormat*> formatOfBundle;
    const auto isBundle = [&formats, &formatOfBundle] (const std::string& folder)
    {
        for (const auto* format : formats)
            if (format->isBundle (folder))
            {
                formatOfBundle[folder] = format;
                return true;
            }

        return false;
    };
    std::set<std::string> givenPaths;

    for (const auto& given : paths)
        givenPaths.insert (absolutePath (given));

    // The plug-in file search also reports what cannot be read. A bundle named as a path is no error of it,
    // since it is a folder.
    auto files =
        findPluginFiles (paths, allFileSuffixes(), pathsMustExist, whatIsAccepted (formats), isBundle);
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
            if (! format->takesModule (exports, givenPaths.count (file) != 0))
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
    {
        std::vector<std::string> bundles;
        std::copy_if (files.bundles.candidates.begin(), files.bundles.candidates.end(),
                      std::back_inserter (bundles),
                      [&] (const std::string& bundle) { return formatOfBundle[bundle] == format; });
        addBundles (*format, bundles, paths, files.bundles, result);
    }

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
