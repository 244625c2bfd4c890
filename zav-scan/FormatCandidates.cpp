/*
 * Finds what there is to scan for each plug-in format, in given paths or in the formats' default
 * folders. Plug-in files come from findCandidates and are sorted into VST and LADSPA by the
 * symbols they export, while a separate recursive walk collects the bundle folders of VST3 and
 * LV2. Both walks run over the same paths, and their results meet in one FormatSearch, keyed by
 * format. The plug-in URIs recorded there for LV2 bundles later decide which scans start first.
 * Environment variables are read through a function passed in, not directly.
 */
#include "zav-scan/FormatCandidates.h"

#include "client/XmlText.h"
#include "util/Files.h"
#include "zav-scan/ElfSymbols.h"
#include "zav-scan/Lv2Bundles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace zav
{
namespace
{
using FileIdentity = std::pair<dev_t, ino_t>;

bool wants (const std::vector<std::string>& formats, const char* format)
{
    return std::find (formats.begin(), formats.end(), format) != formats.end();
}

// The casts to unsigned char are needed because std::tolower is undefined for negative values,
// which the bytes of a non-ASCII name can be where char is signed.
bool endsWithIgnoringCase (const std::string& text, std::string_view ending)
{
    if (text.size() < ending.size())
        return false;

    return std::equal (ending.begin(), ending.end(), text.end() - (std::ptrdiff_t)ending.size(),
                       [] (char a, char b)
                       { return std::tolower ((unsigned char)a) == std::tolower ((unsigned char)b); });
}

// Splits a colon-separated list and drops empty parts, so "/a::/b" gives "/a" and "/b"; null and
// an empty list give no folders.
std::vector<std::string> splitFolders (const char* list)
{
    std::vector<std::string> folders;
    std::string rest = list != nullptr ? list : "";
    std::size_t start = 0;

    while (start <= rest.size())
    {
        // Without a further colon, the length of the text stands in for its position, so the last
        // part is cut like the others; start then becomes length + 1 and the loop ends.
        const auto colon = std::min (rest.find (':', start), rest.size());

        if (colon > start)
            folders.push_back (rest.substr (start, colon - start));

        start = colon + 1;
    }

    return folders;
}

// The bundle folders (VST3 and LV2) under the paths; the plug-in files are CandidateSearch's.
struct BundleSearch
{
    std::vector<std::string> formats;
    // Device and inode identify a folder whatever path led to it. The set is shared by all given
    // paths, so overlapping paths and links read a folder once, and a loop of links comes to an
    // end.
    std::set<FileIdentity> visited;
    std::vector<std::pair<std::string, FileIdentity>> vst3, lv2;
    std::vector<std::string> warnings;
};

bool isBundle (BundleSearch& search, const std::string& path, const struct stat& info)
{
    if (wants (search.formats, "VST3") && endsWithIgnoringCase (path, ".vst3"))
    {
        search.vst3.push_back ({path, {info.st_dev, info.st_ino}});
        return true;
    }

    if (wants (search.formats, "LV2") && isLv2Bundle (path))
    {
        search.lv2.push_back ({path, {info.st_dev, info.st_ino}});
        return true;
    }

    return false;
}

// The bundle test comes before the visited test, and a bundle is never put into the visited set. A
// bundle reached by two paths can thus be recorded under both, and uniqueBundles picks the one to
// keep.
void searchBundles (BundleSearch& search, const std::string& folder, const struct stat& folderInfo)
{
    if (isBundle (search, folder, folderInfo) ||
        ! search.visited.insert ({folderInfo.st_dev, folderInfo.st_ino}).second)
        return;

    std::vector<std::string> names;

    if (! listFolder (folder, names))
        return; // CandidateSearch reports the folders it cannot read

    for (const auto& name : names)
    {
        // The root already ends in a slash, so adding another would give "//usr" instead of
        // "/usr".
        const auto path = (folder == "/" ? folder : folder + "/") + name;
        struct stat info;

        // stat follows symbolic links, so a link to a folder is searched like the folder itself,
        // and a broken link is passed over.
        if (::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
            searchBundles (search, path, info);
    }
}

// Sorted by path, each bundle once (the first of its paths), and only paths the scanner can be given.
std::vector<std::string> uniqueBundles (std::vector<std::pair<std::string, FileIdentity>>& found,
                                        std::vector<std::string>& warnings)
{
    // Pairs compare by path first, so the first time an identity turns up below it is with its
    // lowest path: if /a/x.lv2 links to /b/x.lv2 and both were found, /a/x.lv2 stays.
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

void addTo (FormatSearch& result, const std::string& format, const std::string& candidate)
{
    result.byFormat[format].candidates.push_back (candidate);
}

// Sorting and removing duplicates again keeps the candidates sorted and unique, even when a format
// is listed twice. Merging the maps keeps an entry that is already there. The error is not carried
// over: the only caller searches with pathsMustExist false.
void merge (FormatSearch& into, FormatSearch&& from)
{
    for (auto& [format, search] : from.byFormat)
    {
        auto& candidates = into.byFormat[format].candidates;
        candidates.insert (candidates.end(), search.candidates.begin(), search.candidates.end());
        into.byFormat[format].otherPaths.merge (search.otherPaths);
        std::sort (candidates.begin(), candidates.end());
        candidates.erase (std::unique (candidates.begin(), candidates.end()), candidates.end());
    }

    into.lv2Uris.merge (from.lv2Uris);
    into.warnings.insert (into.warnings.end(), from.warnings.begin(), from.warnings.end());
}
} // namespace

const std::vector<std::string>& knownFormats()
{
    static const std::vector<std::string> formats = {"VST", "VST3", "LV2", "LADSPA"};
    return formats;
}

std::vector<std::string> defaultFolders (const std::string& format, const Environment& environment)
{
    const auto* home = environment ("HOME");
    const auto inHome = [home] (const char* folder)
    {
        // An unset or empty HOME gives no folder at all; otherwise "/.lv2" would be looked up at
        // the root of the file system.
        return home != nullptr && *home != 0 ? std::vector<std::string>{std::string (home) + folder}
                                             : std::vector<std::string>{};
    };
    const auto withUsual = [] (std::vector<std::string> folders, std::vector<std::string> usual)
    {
        folders.insert (folders.end(), usual.begin(), usual.end());
        return folders;
    };

    if (format == "VST")
        return defaultPluginFolders (environment ("LXVST_PATH"), environment ("VST_PATH"), home);

    // As JUCE's VST3 host: VST3_PATH's folders come before the usual ones, not instead of them.
    if (format == "VST3")
        return withUsual (withUsual (splitFolders (environment ("VST3_PATH")), inHome ("/.vst3")),
                          {"/usr/local/lib/vst3", "/usr/lib/vst3"});

    const auto* variable = environment (format == "LV2" ? "LV2_PATH" : "LADSPA_PATH");

    // For LV2 and LADSPA the variable replaces the usual folders, even when it is set but empty,
    // which leaves nothing to search.
    if (variable != nullptr)
        return splitFolders (variable);

    if (format == "LV2")
        return withUsual (inHome ("/.lv2"), {"/usr/local/lib/lv2", "/usr/lib/lv2"});

    return withUsual (inHome ("/.ladspa"), {"/usr/local/lib/ladspa", "/usr/lib/ladspa"});
}

FormatSearch findFormatCandidates (const std::vector<std::string>& formats,
                                   const std::vector<std::string>& paths, bool pathsMustExist)
{
    FormatSearch result;
    BundleSearch bundles;
    bundles.formats = formats;
    std::set<std::string> givenFiles;

    for (const auto& given : paths)
    {
        const auto path = absolutePath (given);
        struct stat info;

        // Whatever is not a folder is noted here, even a path that does not exist. That does no
        // harm, since the set is only asked about files that findCandidates returned.
        if (::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
            searchBundles (bundles, path, info);
        else
            givenFiles.insert (path);
    }

    // The plug-in files: CandidateSearch's search, which also reports what cannot be read. A bundle named as
    // a path is no error of it, since it is a folder.
    auto files = findCandidates (paths, pathsMustExist);
    result.warnings = std::move (files.warnings);
    result.error = std::move (files.error);

    const std::string vstOnly = "not a VST2 plug-in file (a regular file named *.so) or a folder";

    // findCandidates words its error for VST2 alone. When other formats are wanted, the opening is
    // swapped and the rest of the message kept; this works only while vstOnly matches the start of
    // that message exactly.
    if (result.error.rfind (vstOnly, 0) == 0 && formats != std::vector<std::string>{"VST"})
        result.error = "not a plug-in file (a regular file named *.so), a bundle or a folder" +
                       result.error.substr (vstOnly.size());

    // Indexing creates the entry, so a wanted format without candidates is still in the map, with
    // an empty list.
    for (const auto& format : formats)
        result.byFormat[format];

    for (const auto& file : files.candidates)
    {
        if (! wants (formats, "VST") && ! wants (formats, "LADSPA"))
            break;

        const auto exports = readElfEntryPoints (file);
        // A file exporting both kinds of entry point goes to both formats. A readable file
        // exporting neither is dropped when a folder search found it, but goes to VST when it was
        // named itself.
        const auto toVst =
            ! exports.readable || exports.vst || (givenFiles.count (file) != 0 && ! exports.ladspa);

        for (const auto* format : {"VST", "LADSPA"})
        {
            if (! wants (formats, format) || ! (std::string (format) == "VST" ? toVst : exports.ladspa))
                continue;

            addTo (result, format, file);

            if (const auto others = files.otherPaths.find (file); others != files.otherPaths.end())
                result.byFormat[format].otherPaths[file] = others->second;
        }
    }

    for (const auto& bundle : uniqueBundles (bundles.vst3, result.warnings))
        addTo (result, "VST3", bundle);

    for (const auto& bundle : uniqueBundles (bundles.lv2, result.warnings))
    {
        auto manifest = readLv2Manifest (bundle);

        // A bundle of specifications alone holds no plug-in; one whose manifest cannot be read is the
        // scanner's to judge.
        if (manifest.specificationsOnly())
            continue;

        addTo (result, "LV2", bundle);
        // Stored under the bundle's path, which is the identifier startLargestBundlesFirst looks
        // it up by.
        result.lv2Uris[bundle] = std::move (manifest.pluginUris);
    }

    result.warnings.insert (result.warnings.end(), bundles.warnings.begin(), bundles.warnings.end());
    return result;
}

// Anything but an LV2 bundle with known URIs counts as one plug-in, and the stable sort keeps ties
// in place: a VST file, an LV2 bundle of one and an LV2 bundle of five become the bundle of five,
// the VST file, the bundle of one. A bundle whose URI list is empty counts as zero and goes last.
void startLargestBundlesFirst (std::vector<FormatCandidate>& candidates, const FormatSearch& search)
{
    const auto pluginsOf = [&search] (const FormatCandidate& candidate)
    {
        const auto uris = search.lv2Uris.find (candidate.identifier);
        return candidate.format == "LV2" && uris != search.lv2Uris.end() ? uris->second.size() : 1;
    };

    std::stable_sort (candidates.begin(), candidates.end(),
                      [&pluginsOf] (const auto& a, const auto& b) { return pluginsOf (a) > pluginsOf (b); });
}

std::vector<std::string> lv2ScannerEnvironment (const Environment& environment)
{
    std::string bundles;

    for (const auto& bundle : findLv2SpecificationBundles (defaultFolders ("LV2", environment)))
    {
        // A colon inside a path would split it in two for the reader of the list, so no variable
        // is passed at all. This differs from finding no bundles, which passes the variable with
        // an empty value.
        if (bundle.find (':') != std::string::npos)
            return {};

        bundles += (bundles.empty() ? "" : ":") + bundle;
    }

    return {std::string (lv2SpecificationsVariable) + "=" + bundles};
}

// Each format is searched alone in its own folders, so a file in a VST folder that exports only
// ladspa_descriptor is no LADSPA candidate unless LADSPA's folders lead to it too.
FormatSearch findInDefaultFolders (const std::vector<std::string>& formats, const Environment& environment)
{
    FormatSearch result;

    for (const auto& format : formats)
        merge (result, findFormatCandidates ({format}, defaultFolders (format, environment), false));

    return result;
}
} // namespace zav
