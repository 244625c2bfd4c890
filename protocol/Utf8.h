#pragma once

// UTF-8 by the Unicode standard's table of well-formed byte sequences, which excludes overlong forms,
// surrogates and values beyond U+10FFFF. Free of JUCE, so that zav-scan shares it with the scanner.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zav::utf8
{
struct Sequence
{
    std::size_t length;      // at least 1
    bool wellFormed;         // false: length is that of the maximal ill-formed subpart
    std::uint32_t codePoint; // when well-formed
};

/** The sequence that starts at text[pos], pos < text.size(). */
inline Sequence sequenceAt (std::string_view text, std::size_t pos)
{
    const auto byteAt = [&] (std::size_t i) { return static_cast<unsigned char> (text[i]); };
    const auto lead = byteAt (pos);

    if (lead < 0x80)
        return {1, true, lead};

    std::size_t length;
    unsigned char secondLow = 0x80, secondHigh = 0xbf;

    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        secondLow = lead == 0xe0 ? 0xa0 : 0x80;  // overlong
        secondHigh = lead == 0xed ? 0x9f : 0xbf; // surrogates
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        secondLow = lead == 0xf0 ? 0x90 : 0x80;  // overlong
        secondHigh = lead == 0xf4 ? 0x8f : 0xbf; // beyond U+10FFFF
    }
    else
        return {1, false, 0};

    std::uint32_t codePoint = lead & (0x7fu >> length);

    for (std::size_t i = 1; i < length; ++i)
    {
        const auto low = i == 1 ? secondLow : static_cast<unsigned char> (0x80);
        const auto high = i == 1 ? secondHigh : static_cast<unsigned char> (0xbf);

        if (pos + i >= text.size() || byteAt (pos + i) < low || byteAt (pos + i) > high)
            return {i, false, 0};

        codePoint = (codePoint << 6) | (byteAt (pos + i) & 0x3fu);
    }

    return {length, true, codePoint};
}

/** True for the code points that UTF-8 can carry: no surrogate, nothing beyond U+10FFFF. */
inline bool isScalarValue (std::uint32_t codePoint)
{
    return codePoint <= 0x10ffff && (codePoint < 0xd800 || codePoint > 0xdfff);
}

/** Appends the UTF-8 form of a scalar value. */
inline void append (std::string& out, std::uint32_t codePoint)
{
    const auto byte = [] (std::uint32_t bits) { return static_cast<char> (bits); };

    if (codePoint < 0x80)
        out += byte (codePoint);
    else if (codePoint < 0x800)
    {
        out += byte (0xc0 | (codePoint >> 6));
        out += byte (0x80 | (codePoint & 0x3f));
    }
    else if (codePoint < 0x10000)
    {
        out += byte (0xe0 | (codePoint >> 12));
        out += byte (0x80 | ((codePoint >> 6) & 0x3f));
        out += byte (0x80 | (codePoint & 0x3f));
    }
    else
    {
        out += byte (0xf0 | (codePoint >> 18));
        out += byte (0x80 | ((codePoint >> 12) & 0x3f));
        out += byte (0x80 | ((codePoint >> 6) & 0x3f));
        out += byte (0x80 | (codePoint & 0x3f));
    }
}
} // namespace zav::utf8
