#include "scan/FormatScans.h"

#include "lv2/Lv2SearchPath.h"

#include "juce_lv2_config.h"

#include <cstdlib>

namespace
{
// The folders JUCE's LV2 host searches on this platform, in the form LV2_PATH takes.
const char* juceDefaultLv2Path()
{
#if JUCE_WINDOWS
    return "$APPDATA\\LV2" LILV_PATH_SEP "$COMMONPROGRAMFILES\\LV2";
#else
    if (juce::File ("/usr/lib64/lv2").exists() || juce::File ("/usr/local/lib64/lv2").exists())
        return "~/.lv2" LILV_PATH_SEP "/usr/lib64/lv2" LILV_PATH_SEP "/usr/local/lib64/lv2";

    return "~/.lv2" LILV_PATH_SEP "/usr/lib/lv2" LILV_PATH_SEP "/usr/local/lib/lv2";
#endif
}

// A folder JUCE's File names as it is: one from the root ('/', on Windows '\\' or a drive letter's too), but
// not ~, which File would read as a home folder once more.
bool isFromRoot (const juce::String& folder)
{
    return folder.startsWithChar ('/') ||
           (juce::File::isAbsolutePath (folder) && ! folder.startsWithChar ('~'));
}
} // namespace

std::vector<juce::File> lv2SearchPathFolders()
{
    const auto* fromEnvironment = std::getenv ("LV2_PATH");
    std::vector<juce::File> folders;

    for (const auto& folder :
         zav::expandLv2Path (fromEnvironment != nullptr ? fromEnvironment : juceDefaultLv2Path(),
                             [] (const char* name) { return std::getenv (name); }))
    {
        const auto text = juce::String::fromUTF8 (folder.c_str());
        // "./" keeps JUCE's File from reading a leading ~ as a home folder once more.
        folders.push_back (isFromRoot (text)
                               ? juce::File (text)
                               : juce::File::getCurrentWorkingDirectory().getChildFile ("./" + text));
    }

    return folders;
}
