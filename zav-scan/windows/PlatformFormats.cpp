#include "zav-scan/formats/PlatformFormats.h"

#include "util/FileSystem.h"
#include "util/windows/WideText.h"

#include <windows.h>

#include <initializer_list>
#include <utility>

namespace zav
{
namespace
{
// The usual folders of a format: each below the folder a variable names (%COMMONPROGRAMFILES% and the like),
// when it is set, in the order given.
std::vector<std::string> foldersBelow (const Environment& environment,
                                       std::initializer_list<std::pair<const char*, const char*>> below)
{
    std::vector<std::string> folders;

    for (const auto& [variable, folder] : below)
        if (const auto* root = environment (variable); root != nullptr && *root != 0)
            folders.push_back (root + std::string (folder));

    return folders;
}

// Where hosts and installers keep the VST2 folder of this machine, HKLM\SOFTWARE\VST's VSTPluginsPath.
std::vector<std::string> registryVstFolders()
{
    DWORD size = 0;
    const auto* key = L"SOFTWARE\\VST";
    const auto* value = L"VSTPluginsPath";
    const DWORD kinds = RRF_RT_REG_SZ; // which takes a REG_EXPAND_SZ too, expanded

    if (::RegGetValueW (HKEY_LOCAL_MACHINE, key, value, kinds, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return {};

    std::wstring path (size / sizeof (wchar_t) + 1, L'\0');
    size = (DWORD)(path.size() * sizeof (wchar_t));

    if (::RegGetValueW (HKEY_LOCAL_MACHINE, key, value, kinds, nullptr, path.data(), &size) != ERROR_SUCCESS)
        return {};

    path.resize (path.find (L'\0'));
    return splitPathList (narrowed (path).c_str());
}
} // namespace

const char* const vstFoldersInWords = "those of VST_PATH, or the usual ones when it is not set";

// VST_PATH replaces the usual folders when it is set, as LXVST_PATH and VST_PATH do on Linux.
std::vector<std::string> vstFoldersToSearch (const Environment& environment)
{
    if (const auto* vstPath = environment ("VST_PATH"))
        return splitPathList (vstPath);

    auto folders = registryVstFolders();
    const auto usual = foldersBelow (environment, {{"ProgramFiles", "\\Steinberg\\VstPlugins"},
                                                   {"ProgramFiles", "\\VstPlugins"},
                                                   {"COMMONPROGRAMFILES", "\\VST2"}});
    folders.insert (folders.end(), usual.begin(), usual.end());
    return folders;
}

std::vector<std::string> vst3UsualFolders (const Environment& environment)
{
    return foldersBelow (environment,
                         {{"COMMONPROGRAMFILES", "\\VST3"}, {"LOCALAPPDATA", "\\Programs\\Common\\VST3"}});
}

std::vector<std::string> lv2UsualFolders (const Environment& environment)
{
    return foldersBelow (environment, {{"APPDATA", "\\LV2"}, {"COMMONPROGRAMFILES", "\\LV2"}});
}

// Never searched: zav-scan has no LADSPA format on Windows (isFormatHostedHere).
std::vector<std::string> ladspaUsualFolders (const Environment&)
{
    return {};
}

std::vector<std::string_view> vstFileSuffixes()
{
    return {".dll"};
}

// A VST3 plug-in is a bundle folder or, on Windows, its module file alone.
std::vector<std::string_view> vst3FileSuffixes()
{
    return {".vst3"};
}

std::string vst3CandidateOf (const std::string& bundle)
{
    const auto name = bundle.substr (bundle.find_last_of ("\\/") + 1);
    const auto module = pathInFolder (pathInFolder (pathInFolder (bundle, "Contents"), "x86_64-win"), name);
    return statusOf (module).isRegularFile() ? module : bundle;
}

// An absolute path starts with a drive ("C:\", "C:/") or two separators (a UNC path).
bool fileMayStillExist (const std::string& identifier)
{
    const auto isSeparator = [] (char c) { return c == '\\' || c == '/'; };
    const auto absolute =
        (identifier.size() >= 3 && identifier[1] == ':' && isSeparator (identifier[2])) ||
        (identifier.size() >= 2 && isSeparator (identifier[0]) && isSeparator (identifier[1]));
    return ! absolute || statusOf (identifier).kind != FileStatus::Kind::absent;
}
} // namespace zav
