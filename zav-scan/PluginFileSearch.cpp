/*
 * Walks the given files and folders depth first and gathers the plug-in files and bundles in them,
 * each with the paths it was reached by. findPluginFiles makes one Search for the call and hands
 * it by reference to searchFolder, which recurses and, through addFile and addFound, appends path
 * and identity pairs to it. Duplicates are let in during the walk; keepEachOnce sorts them out
 * after the last path, so it must run once the walk is complete. Problems met inside a folder
 * become warnings and the walk goes on, while one with a path the caller named ends the search if
 * pathsMustExist.
 */
#include "zav-scan/PluginFileSearch.h"

#include "util/FileSystem.h"
#include "util/FolderWalk.h"
#include "util/Text.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace zav
{
namespace
{
using FoundPaths = std::vector<std::pair<std::string, FileIdentity>>;

// The state of one findPluginFiles call. The suffixes and isBundle are references to that call's
// arguments, so a Search must not outlive it.
struct Search
{
    const std::vector<std::string_view>& suffixes;
    const IsBundle& isBundle;
    PluginFileSearch output;
    FolderWalk walk;
    std::set<std::string> unreadableFolders;
    std::map<FileIdentity, std::vector<std::string>> listings; // each folder's names, read once
    FoundPaths found;
    FoundPaths foundBundles;
    unsigned int bundlesOnPath = 0; // a bundle inside a bundle is a part of it, no candidate of its own
};

bool hasPluginFileName (const Search& search, const std::string& path)
{
    return std::any_of (search.suffixes.begin(), search.suffixes.end(),
                        [&path] (std::string_view suffix) { return endsWithIgnoringCase (path, suffix); });
}

// Takes files and bundles alike: found is the collection to append to, what the word for it in the
// warning. The whole path is tested, so a folder name that is not UTF-8 rules out everything below
// it too.
void addFound (Search& search, FoundPaths& found, const char* what, const std::string& path,
               const FileIdentity& identity)
{
    // The scanner reads its argument as UTF-8, so it could not open a path that is not.
    if (! isWellFormedUtf8 (path))
    {
        search.output.warnings.push_back ("passed over a " + std::string (what) +
                                          " whose name is not UTF-8: " + path);
        return;
    }

    found.push_back ({path, identity});
}

void addFile (Search& search, const std::string& path, const FileIdentity& identity)
{
    addFound (search, search.found, "file", path, identity);
}

// By path, and of two paths to one file the first in that order is the candidate, the others beside it.
void keepEachOnce (FoundPaths& found, CandidatePaths& into)
{
    // The sort puts equal pairs side by side for unique, and makes both the candidates and their
    // other paths come out sorted. With /a/x.so and /b/x.so as one file, /a/x.so becomes the
    // candidate and /b/x.so its other path.
    std::sort (found.begin(), found.end());
    found.erase (std::unique (found.begin(), found.end()), found.end());
    std::map<FileIdentity, std::string> firstPathOf;

    for (const auto& [path, identity] : found)
    {
        const auto [first, isFirst] = firstPathOf.try_emplace (identity, path);

        if (isFirst)
            into.candidates.push_back (path);
        else
            into.otherPaths[first->second].push_back (path);
    }
}

// A folder met again by another path is walked again, not skipped, since its files must be found
// under that path too; only its listing is reused.
void searchFolder (Search& search, const std::string& folder, const FileIdentity& identity)
{
    if (! search.walk.enter (folder, identity))
        return;

    // The count is tested first, so isBundle is not asked about folders within a bundle. An empty
    // isBundle means no bundles are wanted, and calling it would throw.
    const auto isBundle = search.bundlesOnPath == 0 && search.isBundle && search.isBundle (folder);

    if (isBundle)
        addFound (search, search.foundBundles, "bundle", folder, identity);

    auto listing = search.listings.find (identity);

    if (listing == search.listings.end())
    {
        std::vector<std::string> read;

        if (const auto listed = listFolder (folder, read); ! listed)
        {
            // A folder reached through several links is reported once.
            if (search.unreadableFolders.insert (folder).second)
                search.output.warnings.push_back (listed.getErrorMessage());
            // Balances enter above; the bundle count has not been raised yet, so it needs no
            // undoing here.
            search.walk.leave();
            return;
        }

        listing = search.listings.emplace (identity, std::move (read)).first;
    }

    // Deeper calls add to listings while this loop runs; a std::map keeps its elements in place,
    // so the reference stays valid.
    const auto& names = listing->second;
    search.bundlesOnPath += isBundle ? 1 : 0;

    for (const auto& name : names)
    {
        const auto path = pathInFolder (folder, name);
        const auto status = statusOf (path); // nothing for a dangling link, or one that loops

        if (status.isFolder())
            searchFolder (search, path, status.identity);
        else if (status.isRegularFile() && hasPluginFileName (search, path))
            addFile (search, path, status.identity);
    }

    search.bundlesOnPath -= isBundle ? 1 : 0;
    search.walk.leave();
}
} // namespace

std::vector<std::string> pathsOf (const CandidatePaths& search, const std::string& candidate)
{
    std::vector<std::string> paths{candidate};
    const auto others = search.otherPaths.find (candidate);

    if (others != search.otherPaths.end())
        paths.insert (paths.end(), others->second.begin(), others->second.end());

    return paths;
}

PluginFileSearch findPluginFiles (const std::vector<std::string>& paths,
                                  const std::vector<std::string_view>& suffixes, bool pathsMustExist,
                                  std::string_view accepted, const IsBundle& isBundle)
{
    // Positional: the initialisers follow the order of Search's members.
    Search search{suffixes, isBundle, {}, {}, {}, {}, {}, {}, 0};
    std::vector<std::string> absolutePaths;

    for (const auto& given : paths)
        absolutePaths.push_back (absolutePath (given));

    // As JUCE's FileSearchPath::removeRedundantPaths, a folder inside another given one, by name, is searched
    // as part of that one only, so that a link in it is followed as the host follows it.
    const auto insideAnother = [&absolutePaths] (const std::string& path)
    {
        return std::any_of (
            absolutePaths.begin(), absolutePaths.end(),
            [&path] (const std::string& other)
            {
                // The separator test keeps /plugins from counting as inside /plug, while /plug/a
                // does. Being strictly longer keeps a path given twice from excluding itself;
                // keepEachOnce drops the repeats.
                return path.size() > other.size() && path.compare (0, other.size(), other) == 0 &&
                       (isPathSeparator (other.back()) || isPathSeparator (path[other.size()]));
            });
    };

    for (std::size_t i = 0; i < paths.size(); ++i)
    {
        const auto& given = paths[i];
        const auto& path = absolutePaths[i];
        const auto status = statusOf (path);

        if (! status.exists())
        {
            if (pathsMustExist)
            {
                search.output.result = Result::fail ("cannot read " + given + ": " + status.error);
                return std::move (search.output);
            }

            continue;
        }

        if (status.isFolder())
        {
            // Checked even for a folder inside another given one. Without pathsMustExist, an
            // unlistable folder is left to searchFolder, which warns.
            if (const auto listable =
                    pathsMustExist ? checkAccess (path, FileAccess::listFolder) : Result::ok();
                ! listable)
            {
                search.output.result =
                    Result::fail ("cannot read the folder " + given + ": " + listable.getErrorMessage());
                return std::move (search.output);
            }

            if (! insideAnother (path))
                searchFolder (search, path, status.identity);
        }
        else if (status.isRegularFile() && hasPluginFileName (search, path))
            addFile (search, path, status.identity);
        else if (pathsMustExist)
        {
            search.output.result = Result::fail ("not " + std::string (accepted) + ": " + given);
            return std::move (search.output);
        }
    }

    keepEachOnce (search.found, search.output);
    keepEachOnce (search.foundBundles, search.output.bundles);
    // A member is not moved implicitly on return, so std::move spares a copy.
    return std::move (search.output);
}
} // namespace zav
