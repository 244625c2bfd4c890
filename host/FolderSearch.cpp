/*
 * Walks each given folder depth first, listing a folder's entries and calling itself for those
 * that are folders but not plug-ins. One Search goes through the whole run, so duplicates and a
 * cancel hold across all given folders. Files found before a cancel are still returned.
 */
#include "zav/FolderSearch.h"

#include "util/FileSystem.h"
#include "util/FolderWalk.h"

#include <set>

namespace zav
{
namespace
{
// Holds references to the caller's callbacks, so it must not outlive the searchFolders call.
struct Search
{
    const bool recursive;
    const std::function<bool (const std::string&)>& isPlugin;
    const std::function<bool()>& shouldCancel;
    FolderSearchResult output;
    std::set<std::string> found;
    FolderWalk walk;
};

bool stops (Search& search)
{
    // Once true, the flag stays set and shouldCancel is not asked again; an empty shouldCancel is
    // never called.
    if (! search.output.cancelled && search.shouldCancel && search.shouldCancel())
        search.output.cancelled = true;

    return search.output.cancelled;
}

void searchFolder (Search& search, const std::string& folder, const FileIdentity& identity)
{
    std::vector<std::string> names;

    if (stops (search) || ! search.walk.enter (folder, identity))
        return;

    if (! listFolder (folder, names))
    {
        // Each successful enter needs its leave, on this early return too; a refused enter gets
        // none.
        search.walk.leave();
        return;
    }

    for (const auto& name : names)
    {
        // A nested call may have set this; break, not return, so that leave still runs.
        if (search.output.cancelled)
            break;

        const auto path = pathInFolder (folder, name);

        if (search.isPlugin (path))
        {
            // Compares path text, so one file reached by two different paths is listed twice.
            if (search.found.insert (path).second)
                search.output.files.push_back (path);
        }
        else if (const auto status = search.recursive ? statusOf (path) : FileStatus(); status.isFolder())
            searchFolder (search, path, status.identity);
    }

    search.walk.leave();
}
} // namespace

FolderSearchResult searchFolders (const std::vector<std::string>& folders, bool recursive,
                                  const std::function<bool (const std::string& path)>& isPlugin,
                                  const std::function<bool()>& shouldCancel)
{
    Search search{recursive, isPlugin, shouldCancel, {}, {}, {}};

    for (const auto& folder : folders)
        if (const auto status = statusOf (folder); status.isFolder())
            searchFolder (search, folder, status.identity);

    // A member is not moved implicitly on return; without the move the list would be copied.
    return std::move (search.output);
}
} // namespace zav
