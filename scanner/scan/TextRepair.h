#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace zav
{
/** Returns the bytes with each ill-formed UTF-8 sequence (its maximal subpart) replaced by U+FFFD. */
std::string replaceIllFormedUtf8 (std::string_view bytes);

/** Returns the text with every surrogate and every value beyond U+10FFFF replaced by U+FFFD. */
juce::String withUnicodeScalarsOnly (const juce::String& text);
} // namespace zav
