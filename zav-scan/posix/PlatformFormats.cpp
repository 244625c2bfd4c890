/*
 * Gives the Linux answers to what the plug-in formats ask of the platform: which folders to
 * search, which file suffixes count, and whether a listed plug-in may still be there. The folder
 * functions read variables only through the Environment passed in and build their lists without
 * checking that a folder exists. They keep no state, so they can be called in any order.
 */
#include "zav-scan/formats/PlatformFormats.h"

#include "util/FileSystem.h"

#include <sys/stat.h>

#include <cerrno>
#include <initializer_list>

namespace zav
{
namespace
{
// The usual folders of a format: those under the home folder (when HOME is set), then the system's.
std::vector<std::string> usualFolders (const Environment& environment,
                                       std::initializer_list<const char*> inHome,
                                       std::initializer_list<const char*> inSystem)
{
    std::vector<std::string> folders;

    // An empty HOME counts as unset; otherwise "/.vst" would be looked for at the root of the file
    // system.
    if (const auto* home = environment ("HOME"); home != nullptr && *home != 0)
        for (const auto* folder : inHome)
            folders.push_back (home + std::string (folder));

    folders.insert (folders.end(), inSystem.begin(), inSystem.end());
    return folders;
}
} // namespace

const char* const vstFoldersInWords =
    "those of LXVST_PATH and VST_PATH, or the usual ones when neither is set";

// LXVST_PATH and VST_PATH replace the usual folders when either is set.
std::vector<std::string> vstFoldersToSearch (const Environment& environment)
{
    const auto* lxvstPath = environment ("LXVST_PATH");
    const auto* vstPath = environment ("VST_PATH");

    // Only null counts as unset here, so a variable set to an empty text still replaces the usual
    // folders. When both are set, the folders of LXVST_PATH come first.
    if (lxvstPath != nullptr || vstPath != nullptr)
    {
        auto folders = splitPathList (lxvstPath);
        const auto more = splitPathList (vstPath);
        folders.insert (folders.end(), more.begin(), more.end());
        return folders;
    }

    auto folders =
        usualFolders (environment, {"/.vst", "/.lxvst"},
                      {"/usr/local/lib/vst", "/usr/local/lib/lxvst", "/usr/lib/vst", "/usr/lib/lxvst"});
#ifdef ZAV_MULTIARCH_LIBRARY_FOLDER
    folders.push_back (std::string (ZAV_MULTIARCH_LIBRARY_FOLDER) + "/vst");
#endif
    return folders;
}

std::vector<std::string> vst3UsualFolders (const Environment& environment)
{
    return usualFolders (environment, {"/.vst3"}, {"/usr/local/lib/vst3", "/usr/lib/vst3"});
}

std::vector<std::string> lv2UsualFolders (const Environment& environment)
{
    return usualFolders (environment, {"/.lv2"}, {"/usr/local/lib/lv2", "/usr/lib/lv2"});
}

std::vector<std::string> ladspaUsualFolders (const Environment& environment)
{
    return usualFolders (environment, {"/.ladspa"}, {"/usr/local/lib/ladspa", "/usr/lib/ladspa"});
}

std::vector<std::string_view> vstFileSuffixes()
{
    return {".so"};
}

// On Linux a VST3 plug-in is a bundle folder, never a plain file of that name.
std::vector<std::string_view> vst3FileSuffixes()
{
    return {};
}

std::string vst3CandidateOf (const std::string& bundle)
{
    return bundle;
}

bool fileMayStillExist (const std::string& identifier)
{
    struct stat info;
    // Only a definite absence gives false: for "/usr/lib/vst/a.so", ENOENT when it is gone or
    // ENOTDIR when a parent is no folder. Other failures, such as EACCES, prove nothing and give
    // true, as does an identifier that is no absolute path. errno is read only after stat has
    // failed, so the order of the tests matters.
    return identifier.empty() || identifier[0] != '/' || ::stat (identifier.c_str(), &info) == 0 ||
           (errno != ENOENT && errno != ENOTDIR);
}
} // namespace zav
