// zav-scan's formats on Windows: which it has, their usual folders (the environment's and the registry's),
// and the files that are candidates.
#include "tests/TemporaryFolder.h"
#include "zav-scan/PluginSearch.h"
#include "zav-scan/formats/ScanFormat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <map>
#include <string>

using testing::ElementsAre;

namespace
{
zav::Environment environment (std::map<std::string, std::string> variables)
{
    return [variables] (const char* name) -> const char*
    {
        const auto found = variables.find (name);
        return found != variables.end() ? found->second.c_str() : nullptr;
    };
}

std::vector<std::string> defaultFolders (const char* format, const zav::Environment& variables)
{
    return zav::findScanFormat (format)->getDefaultLocationsToSearch (variables);
}

// HKLM\SOFTWARE\VST's VSTPluginsPath set for a test, and removed again, with the key if the test made it.
class RegistryVstPath
{
public:
    explicit RegistryVstPath (const wchar_t* value, DWORD kind = REG_SZ)
    {
        DWORD disposition = 0;
        EXPECT_EQ (::RegCreateKeyExW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\VST", 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &key, &disposition),
                   ERROR_SUCCESS);
        madeKey = disposition == REG_CREATED_NEW_KEY;
        EXPECT_EQ (::RegSetValueExW (key, L"VSTPluginsPath", 0, kind, (const BYTE*)value,
                                     (DWORD)((std::wcslen (value) + 1) * sizeof (wchar_t))),
                   ERROR_SUCCESS);
    }

    ~RegistryVstPath()
    {
        ::RegDeleteValueW (key, L"VSTPluginsPath");
        ::RegCloseKey (key);

        if (madeKey)
            ::RegDeleteKeyW (HKEY_LOCAL_MACHINE, L"SOFTWARE\\VST");
    }

private:
    HKEY key = nullptr;
    bool madeKey = false;
};
} // namespace

// JUCE hosts no LADSPA plug-in on Windows, so zav-scan offers no such format there.
TEST (ScanFormatOnWindows, HasEveryFormatOfTheProtocolButLadspa)
{
    EXPECT_THAT (zav::allFormatNames(), ElementsAre ("VST", "VST3", "LV2"));
    EXPECT_THAT (zav::allReadableScanFormatNames(), ElementsAre ("VST2", "VST3", "LV2"));
    EXPECT_EQ (zav::findScanFormat ("LADSPA"), nullptr);
}

TEST (ScanFormatOnWindows, SearchesTheUsualFoldersOfEachFormat)
{
    const auto usual = environment ({{"ProgramFiles", "C:\\Program Files"},
                                     {"COMMONPROGRAMFILES", "C:\\Program Files\\Common Files"},
                                     {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"},
                                     {"APPDATA", "C:\\Users\\u\\AppData\\Roaming"},
                                     {"HOME", "C:\\Users\\u"}});
    const auto set = environment ({{"COMMONPROGRAMFILES", "C:\\Common"},
                                   {"VST_PATH", "D:\\vst;;\"E:\\quoted folder\";F:\\x"},
                                   {"VST3_PATH", "D:\\vst3;E:\\more"},
                                   {"LV2_PATH", "D:\\lv2;E:\\lv2"}});

    EXPECT_THAT (defaultFolders ("VST", usual),
                 ElementsAre ("C:\\Program Files\\Steinberg\\VstPlugins", "C:\\Program Files\\VstPlugins",
                              "C:\\Program Files\\Common Files\\VST2"));
    EXPECT_THAT (defaultFolders ("VST3", usual),
                 ElementsAre ("C:\\Program Files\\Common Files\\VST3",
                              "C:\\Users\\u\\AppData\\Local\\Programs\\Common\\VST3"));
    EXPECT_THAT (defaultFolders ("LV2", usual),
                 ElementsAre ("C:\\Users\\u\\AppData\\Roaming\\LV2", "C:\\Program Files\\Common Files\\LV2"));

    // VST_PATH replaces the usual VST2 folders, VST3_PATH comes before the usual ones, LV2_PATH replaces
    // them;
    // ';' separates the entries, as drive letters hold ':'.
    EXPECT_THAT (defaultFolders ("VST", set), ElementsAre ("D:\\vst", "E:\\quoted folder", "F:\\x"));
    EXPECT_THAT (defaultFolders ("VST3", set), ElementsAre ("D:\\vst3", "E:\\more", "C:\\Common\\VST3"));
    EXPECT_THAT (defaultFolders ("LV2", set), ElementsAre ("D:\\lv2", "E:\\lv2"));

    // A variable that is not set gives no folder below it.
    EXPECT_THAT (defaultFolders ("VST", environment ({})), ElementsAre());
    EXPECT_THAT (defaultFolders ("LV2", environment ({{"APPDATA", ""}})), ElementsAre());
}

TEST (ScanFormatOnWindows, PutsTheRegistrysVstPluginsPathBeforeTheUsualVst2Folders)
{
    const auto usual = environment ({{"ProgramFiles", "C:\\Program Files"}});
    {
        const RegistryVstPath registered (L"D:\\Audio\\VST;E:\\More VST");
        EXPECT_THAT (defaultFolders ("VST", usual), ElementsAre ("D:\\Audio\\VST", "E:\\More VST",
                                                                 "C:\\Program Files\\Steinberg\\VstPlugins",
                                                                 "C:\\Program Files\\VstPlugins"));

        // VST_PATH replaces the registry's folder too.
        EXPECT_THAT (defaultFolders ("VST", environment ({{"VST_PATH", "F:\\vst"}})),
                     ElementsAre ("F:\\vst"));
    }
    {
        // An expandable value is expanded, by the process's own environment.
        ::SetEnvironmentVariableW (L"ZAV_TEST_VST_ROOT", L"G:\\Root");
        const RegistryVstPath registered (L"%ZAV_TEST_VST_ROOT%\\VST", REG_EXPAND_SZ);
        EXPECT_THAT (defaultFolders ("VST", environment ({})), ElementsAre ("G:\\Root\\VST"));
        ::SetEnvironmentVariableW (L"ZAV_TEST_VST_ROOT", nullptr);
    }

    EXPECT_THAT (defaultFolders ("VST", environment ({})), ElementsAre());
}

// VST2 modules are .dll files; a VST3 plug-in is a bundle folder, listed by its module file, or that file
// alone.
TEST (ScanFormatOnWindows, TakesDllFilesAsVst2AndVst3BundlesByTheirModuleFile)
{
    TemporaryFolder folder;
    folder.write ("effect.DLL", "");
    folder.write ("library.so", "");
    folder.write ("alone.vst3", "");
    std::filesystem::create_directories (std::filesystem::path (folder / "bundle.vst3") / "Contents" /
                                         "x86_64-win");
    folder.write ("bundle.vst3\\Contents\\x86_64-win\\bundle.vst3", "");
    std::filesystem::create_directory (folder / "empty.vst3");

    const auto found =
        zav::findPlugins ({&zav::vstScanFormat(), &zav::vst3ScanFormat()}, {folder.path}, true);
    ASSERT_TRUE (found.result) << found.result.getErrorMessage();
    EXPECT_THAT (found.byFormat.at ("VST").candidates, ElementsAre (folder / "effect.DLL"));
    EXPECT_THAT (found.byFormat.at ("VST3").candidates,
                 testing::UnorderedElementsAre (folder / "alone.vst3",
                                                folder / "bundle.vst3\\Contents\\x86_64-win\\bundle.vst3",
                                                folder / "empty.vst3"));
}
