#pragma once

#include "util/Result.h"

#include <functional>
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

/** The paths of a candidate of the search: its own, then the others it was reached by. */
std::vector<std::string> pathsOf (const CandidatePaths& search, const std::string& candidate);

/** True when a folder is one candidate (a bundle) of some format. */
using IsBundle = std::function<bool (const std::string& folder)>;

/** The plug-in files found under some paths, and what stood in the way. */
struct PluginFileSearch : CandidatePaths
{
    CandidatePaths bundles; // the folders isBundle takes, outside another such, each once as the files are
    std::vector<std::string> warnings; // folders that could not be read, paths that cannot be scanned
    Result result = Result::ok();      // failed on a given path that is no plug-in file or folder
};

/** Finds the plug-in files (regular files whose names end with one of the suffixes, in any case, such as
    `*.so`) under each path: a file itself, or a folder searched
    recursively as JUCE's VSTPluginFormat::searchPathsForPlugins searches it, following symbolic links into
    every folder except one that already lies on the path (a loop). A file reached under several paths is
    found once, under the first path in byte order, with the others beside it. The bundles that isBundle
    takes are found in the same walk and kept the same way; a bundle is searched for files too, as the host
    searches it. When pathsMustExist, a path that is neither is an error, "not " + accepted + ": " and the
    path; otherwise it is passed over, as a usual folder that does not exist on this machine is. */
PluginFileSearch findPluginFiles (const std::vector<std::string>& paths,
                                  const std::vector<std::string_view>& suffixes, bool pathsMustExist,
                                  std::string_view accepted, const IsBundle& isBundle = {});
} // namespace zav
