/*
 * Makes text from raw bytes or from a JUCE string well-formed by putting U+FFFD where no Unicode
 * scalar value can be read.
 */
#include "scan/TextRepair.h"

#include "protocol/Utf8.h"

namespace zav
{
namespace
{
constexpr std::string_view replacementCharacter = "\xef\xbf\xbd";
} // namespace

std::string replaceIllFormedUtf8 (std::string_view bytes)
{
    std::string repaired;
    repaired.reserve (bytes.size());

    for (size_t pos = 0; pos < bytes.size();)
    {
        const auto sequence = zav::utf8::sequenceAt (bytes, pos);

        if (sequence.wellFormed)
            repaired.append (bytes.substr (pos, sequence.length));
        else
            repaired.append (replacementCharacter);

        // Relies on sequenceAt giving a length of at least one for ill-formed input too; a zero
        // would loop for ever.
        pos += sequence.length;
    }

    return repaired;
}

juce::String withUnicodeScalarsOnly (const juce::String& text)
{
    const auto isScalar = [] (juce::juce_wchar c)
    { return zav::utf8::isScalarValue (static_cast<juce::uint32> (c)); };

    bool allScalars = true;

    for (auto c : text)
        allScalars = allScalars && isScalar (c);

    // Text that needs no repair skips the rebuild, which appends character by character.
    if (allScalars)
        return text;

    juce::String repaired;

    for (auto c : text)
        repaired += juce::String::charToString (isScalar (c) ? c : static_cast<juce::juce_wchar> (0xfffd));

    return repaired;
}
} // namespace zav
