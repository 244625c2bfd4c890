/*
 * Replaces whatever is not valid Unicode text with U+FFFD and leaves the rest unchanged, for two
 * kinds of input. Raw bytes are consumed from the front, one sequence or ill-formed piece at a
 * time, each bad piece giving one replacement. A JUCE string is checked character by character and
 * rebuilt only if some value is not a scalar.
 */
#include "scan/TextRepair.h"

namespace
{
constexpr std::string_view replacementCharacter = "\xef\xbf\xbd";

unsigned char byteAt (std::string_view bytes, size_t index)
{
    // Where char is signed, bytes from 0x80 up would be negative and fail every range comparison
    // without this cast.
    return static_cast<unsigned char> (bytes[index]);
}

// The length of the well-formed sequence at the start of the bytes, or of its maximal ill-formed subpart
// (at least one byte) with wellFormed false: the ranges of the Unicode standard's table of well-formed
// UTF-8, which exclude overlong forms, surrogates and values beyond U+10FFFF.
size_t sequenceLength (std::string_view bytes, bool& wellFormed)
{
    // Reads the first byte unchecked, so the bytes must not be empty; the caller's loop condition
    // ensures that.
    const auto lead = byteAt (bytes, 0);
    wellFormed = true;

    if (lead < 0x80)
        return 1;

    size_t length = 0;
    unsigned char secondLow = 0x80, secondHigh = 0xbf;

    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        secondLow = lead == 0xe0 ? 0xa0 : 0x80;
        // ED A0 80, a surrogate, fails at A0 and returns 1; A0 and 80 then fail as leads, giving
        // three replacements.
        secondHigh = lead == 0xed ? 0x9f : 0xbf;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        secondLow = lead == 0xf0 ? 0x90 : 0x80;
        secondHigh = lead == 0xf4 ? 0x8f : 0xbf;
    }
    else
    {
        wellFormed = false;
        return 1;
    }

    for (size_t i = 1; i < length; ++i)
    {
        const auto low = i == 1 ? secondLow : static_cast<unsigned char> (0x80);
        const auto high = i == 1 ? secondHigh : static_cast<unsigned char> (0xbf);

        // The offending byte is not counted, so it is examined again as a lead: E2 82 41 returns
        // 2, and the 41 survives as "A".
        if (i >= bytes.size() || byteAt (bytes, i) < low || byteAt (bytes, i) > high)
        {
            wellFormed = false;
            return i;
        }
    }

    return length;
}
} // namespace

std::string replaceIllFormedUtf8 (std::string_view bytes)
{
    std::string repaired;
    // Only a first estimate: a single bad byte grows to three.
    repaired.reserve (bytes.size());

    while (! bytes.empty())
    {
        bool wellFormed = true;
        const auto length = sequenceLength (bytes, wellFormed);

        if (wellFormed)
            repaired.append (bytes.substr (0, length));
        else
            repaired.append (replacementCharacter);

        // The length is at least 1 and never passes the end, so the loop terminates.
        bytes.remove_prefix (length);
    }

    return repaired;
}

juce::String withUnicodeScalarsOnly (const juce::String& text)
{
    const auto isScalar = [] (juce::juce_wchar c)
    { return static_cast<juce::uint32> (c) <= 0x10ffff && (c < 0xd800 || c > 0xdfff); };

    bool allScalars = true;

    for (auto c : text)
        allScalars = allScalars && isScalar (c);

    if (allScalars)
        return text;

    juce::String repaired;

    for (auto c : text)
        repaired += juce::String::charToString (isScalar (c) ? c : static_cast<juce::juce_wchar> (0xfffd));

    return repaired;
}
