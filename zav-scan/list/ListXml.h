#pragma once

// What the list's reader and writer share: the root's tag, and JUCE's strings taken from and given as UTF-8.

#include <juce_core/juce_core.h>

#include <string>

namespace zav
{
inline constexpr const char* listRootTag = "KNOWNPLUGINS";

inline std::string text (const juce::String& value)
{
    return value.toStdString();
}

inline juce::String fromUtf8 (const std::string& value)
{
    return juce::String::fromUTF8 (value.data(), (int)value.size());
}
} // namespace zav
