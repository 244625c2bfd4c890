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

/** An attribute's text as the writer writes it, for a key: JUCE keeps the bytes it read, those of a character
    written wrongly in UTF-8 (an overlong form) too, and writes the character it decodes from them, so a key
    made of the bytes read would not be the key of the entry once written and read again. */
inline std::string keyText (const juce::String& value)
{
    return text (juce::String (value.toUTF32()));
}

inline juce::String fromUtf8 (const std::string& value)
{
    return juce::String::fromUTF8 (value.data(), (int)value.size());
}
} // namespace zav
