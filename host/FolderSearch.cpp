#include "zav/FolderSearch.h"

#include "util/Files.h"

#include <sys/stat.h>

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

void searchFolder (Search& search, const std::string& folder, const struct stat& folderInfo)
{
    const FileIdentity identity{folderInfo.st_dev, folderInfo.st_ino};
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
        struct stat info;

        if (search.isPlugin (path))
        {
            if (search.found.insert (path).second)
                search.output.files.push_back (path);
        }
        else if (search.recursive && ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode) &&
                 ! linksToFolderAbove (path))
            searchFolder (search, path, info);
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
        if (struct stat info; ::stat (folder.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
            searchFolder (search, folder, info);

    return std::move (search.output);
}
} // namespace zav
