#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zav
{
/** True when a path names what the scanner's format accepts by name: it ends in ".so" in any case. */
bool hasPluginFileName (std::string_view path);

/** The folders searched when no path is given: those of LXVST_PATH and VST_PATH when either is set,
    otherwise the usual Linux VST2 folders; the arguments are the variables' values or null. */
std::vector<std::string> defaultPluginFolders (const char* lxvstPath, const char* vstPath, const char* home);

/** The plug-in files found under some paths, and what stood in the way. */
struct CandidateSearch
{
    std::vector<std::string> candidates; // absolute paths, sorted, each file once
    // For a candidate reached through several paths (symbolic links), the others, sorted: a host's own
    // search of the same folders finds the file under each of them.
    std::map<std::string, std::vector<std::string>> otherPaths;
    std::vector<std::string> warnings; // folders that could not be read, paths that cannot be scanned
    std::string error;                 // a given path that is no plug-in file or folder; empty when all were
};

/** Finds the candidates under each path: a plug-in file itself, or a folder searched recursively as JUCE's
    VSTPluginFormat::searchPathsForPlugins searches it, following symbolic links into every folder except one
    that already lies on the path (a loop). A file reached under several paths is a candidate once, under the
    first path in byte order. When pathsMustExist, a path that is neither is an error; otherwise it is passed
    over, as a usual folder that does not exist on this machine is. */
CandidateSearch findCandidates (const std::vector<std::string>& paths, bool pathsMustExist);
} // namespace zav
