#pragma once

// The host library's search for plug-in files in folders, without JUCE: ParallelScan.h hands it the format's
// own judgement of a path.

#include <functional>
#include <string>
#include <vector>

namespace zav
{
/** What a folder search found. */
struct FolderSearchResult
{
    std::vector<std::string> files; // in the order found, each path once
    bool cancelled = false;         // stopped by shouldCancel: files holds what was found until then
};

/** Finds plug-in files under folders as JUCE's file formats search them (searchPathsForPlugins): each entry
    of a folder that isPlugin takes is found and not searched into, and each other folder is searched, when
    recursive, following symbolic links; but a link to the folder that holds it or to one above is not
    followed, a folder that already lies on the path is not searched again (a loop), and no folder is
    searched under more than a few paths. shouldCancel, when set, is asked before each folder. */
FolderSearchResult searchFolders (const std::vector<std::string>& folders, bool recursive,
                                  const std::function<bool (const std::string& path)>& isPlugin,
                                  const std::function<bool()>& shouldCancel);
} // namespace zav
