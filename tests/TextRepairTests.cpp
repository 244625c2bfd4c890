#include "scan/TextRepair.h"

#include <gmock/gmock.h>

TEST (TextRepair, ReplacesEachIllFormedUtf8SequenceWithTheReplacementCharacter)
{
    const struct
    {
        const char* why;
        std::string bytes;
        std::string repaired;
    } cases[] = {
        {"well-formed text is kept", "a\xc3\x9c\xe2\x82\xac\xf0\x9f\x8e\xb9z",
         "a\xc3\x9c\xe2\x82\xac\xf0\x9f\x8e\xb9z"},
        {"overlong NUL", std::string ("a\xc0\x80z"), "a\xef\xbf\xbd\xef\xbf\xbdz"},
        {"overlong three-byte form", "\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong four-byte form", "\xf0\x8f\xbf\xbf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"truncated sequence before ASCII", "\xe2\x82z", "\xef\xbf\xbdz"},
        {"truncated sequence at the end", "a\xf0\x9f\x8e", "a\xef\xbf\xbd"},
        {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"lead byte never used", "\xf5\xff", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"stray continuation byte", "a\x80z", "a\xef\xbf\xbdz"},
        {"Latin-1 letter", "Caf\xe9", "Caf\xef\xbf\xbd"},
        {"largest scalar value is kept", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"empty", "", ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        EXPECT_EQ (zav::replaceIllFormedUtf8 (c.bytes), c.repaired);
    }
}

TEST (TextRepair, KeepsOnlyUnicodeScalarValues)
{
    const juce::juce_wchar text[] = {'a', 0xd800, 0xdfff, 0x110000, 0x1f3b9, 0x10ffff, 'z', 0};
    const juce::juce_wchar repaired[] = {'a', 0xfffd, 0xfffd, 0xfffd, 0x1f3b9, 0x10ffff, 'z', 0};

    EXPECT_EQ (zav::withUnicodeScalarsOnly (juce::String (juce::CharPointer_UTF32 (text))),
               juce::String (juce::CharPointer_UTF32 (repaired)));
}
