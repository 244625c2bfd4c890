#pragma once

#include "util/FileSystem.h"

#include <map>
#include <string>
#include <vector>

namespace zav
{
/**
    The rule every search of plug-in folders follows, zav-scan's and the host library's alike, as JUCE's own
    search follows links: a folder is entered through symbolic links too, but never again on the path that
    leads to it (a loop), never through a link to the folder that holds it or one above (which would search
    from above again), and under at most pathsPerFolder paths in all, so that links cannot multiply the work
   (a chain of folders each holding two links to the next would give its last folder 2^depth paths).

    A search calls enter before it lists a folder and, when that was true, leave once it is done with it.
 */
class FolderWalk
{
public:
    static constexpr unsigned int pathsPerFolder = 4;

    /** True when the folder, reached at path, is to be searched now; it is then on the current path. */
    bool enter (const std::string& path, const FileIdentity& folder)
    {
        if (! onPath.empty() && linksToFolderAbove (path))
            return false;

        for (const auto& above : onPath)
            if (above == folder)
                return false;

        if (++timesSearched[folder] > pathsPerFolder)
            return false;

        onPath.push_back (folder);
        return true;
    }

    /** Takes the folder that the last successful enter put on the current path off it. */
    void leave() { onPath.pop_back(); }

private:
    std::vector<FileIdentity> onPath;
    std::map<FileIdentity, unsigned int> timesSearched;
};
} // namespace zav
