#include "zav/FolderSearch.h"

#include "util/FileSystem.h"

#include <algorithm>
#include <map>
#include <set>

namespace zav
{
namespace
{
// As zav-scan's search: links cannot multiply the work, since a chain of folders each holding two links to
// the next would give its last folder 2^depth paths.
constexpr unsigned int pathsPerFolder = 4;

struct Search
{
    const bool recursive;
    const std::function<bool (const std::string&)>& isPlugin;
    const std::function<bool()>& shouldCancel;
    FolderSearchResult output;
    std::set<std::string> found;
    std::vector<FileIdentity> foldersOnPath;
    std::map<FileIdentity, unsigned int> timesSearched;
};

bool stops (Search& search)
{
    if (! search.output.cancelled && search.shouldCancel && search.shouldCancel())
        search.output.cancelled = true;

    return search.output.cancelled;
}

void searchFolder (Search& search, const std::string& folder, const FileIdentity& identity)
{
    auto& onPath = search.foldersOnPath;
    std::vector<std::string> names;

    if (stops (search) || std::find (onPath.begin(), onPath.end(), identity) != onPath.end() ||
        ++search.timesSearched[identity] > pathsPerFolder || ! listFolder (folder, names))
        return;

    const auto prefix = folder == "/" ? folder : folder + "/";
    onPath.push_back (identity);

    for (const auto& name : names)
    {
        if (search.output.cancelled)
            break;

        const auto path = prefix + name;

        if (search.isPlugin (path))
        {
            if (search.found.insert (path).second)
                search.output.files.push_back (path);
        }
        else if (const auto status = search.recursive ? statusOf (path) : FileStatus();
                 status.isFolder() && ! linksToFolderAbove (path))
            searchFolder (search, path, status.identity);
    }

    onPath.pop_back();
}
} // namespace

FolderSearchResult searchFolders (const std::vector<std::string>& folders, bool recursive,
                                  const std::function<bool (const std::string& path)>& isPlugin,
                                  const std::function<bool()>& shouldCancel)
{
    Search search{recursive, isPlugin, shouldCancel, {}, {}, {}, {}};

    for (const auto& folder : folders)
        if (const auto status = statusOf (folder); status.isFolder())
            searchFolder (search, folder, status.identity);

    return std::move (search.output);
}
} // namespace zav
