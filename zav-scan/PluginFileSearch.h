#pragma once

#include "util/Result.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zav
{
/** The candidates of one format, each under one path. */
struct CandidatePaths
{
    std::vector<std::string> candidates; // absolute paths, sorted, each file once
    // For a candidate reached through several paths (symbolic links), the others, sorted: a host's own
    // search of the same folders finds the file under each of them.
    std::map<std::string, std::vector<std::string>> otherPaths;
};

/** The plug-in files found under some paths, and what stood in the way. */
struct PluginFileSearch : CandidatePaths
{
    std::vector<std::string> warnings; // folders that could not be read, paths that cannot be scanned
    Result result = Result::ok();      // failed on a given path that is no plug-in file or folder
};

/** Finds the plug-in files (regular files whose names end with one of the suffixes, in any case, such as
    `*.so`) under each path: a file itself, or a folder searched
    recursively as JUCE's VSTPluginFormat::searchPathsForPlugins searches it, following symbolic links into
    every folder except one that already lies on the path (a loop). A file reached under several paths is
    found once, under the first path in byte order. When pathsMustExist, a path that is neither is an error,
    "not " + accepted + ": " and the path; otherwise it is passed over, as a usual folder that does not exist
   on this machine is. */
PluginFileSearch findPluginFiles (const std::vector<std::string>& paths,
                                  const std::vector<std::string_view>& suffixes, bool pathsMustExist,
                                  std::string_view accepted);
} // namespace zav
