#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zav
{
/** A folder of LV2_PATH as zav-scan and the scanner both read it. As lilv reads it, $NAME (capitals, digits
    and underscores) is the variable's value and a ~ before a slash or at the end is $HOME. As a shell and
    JUCE's File read it, a folder that starts with ~name/ (or is ~name) starts in that user's home, where
    lilv would take a relative folder named ~name. A variable that is not set, and a user the system does not
    know, stay as written. getVariable reads the environment, as std::getenv does. */
std::string expandLv2PathFolder (const std::string& folder,
                                 const std::function<const char*(const char*)>& getVariable);

/** The folders of an LV2_PATH (colon-separated; null holds none), each expanded by expandLv2PathFolder; empty
    ones, which lilv passes over, are left out. */
std::vector<std::string> expandLv2Path (const char* path,
                                        const std::function<const char*(const char*)>& getVariable);
} // namespace zav
