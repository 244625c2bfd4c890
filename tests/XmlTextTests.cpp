/*
 * Holds the attribute text codec to exact spellings in both directions. A table of values is
 * escaped, compared with the expected text and decoded back to the same bytes, and a second list
 * gives texts the decoder must refuse.
 */
#include "client/XmlText.h"

#include <gmock/gmock.h>

TEST (ZavScanXmlText, EscapesAndDecodesAttributeValuesAsTheScannerDoes)
{
    const struct
    {
        std::string value;
        const char* escaped;
    } cases[] = {
        {"Plain text 1.0 (x64) [a/b] {c|d} ~*%$#@!?=+_-,;:'\\",
         "Plain text 1.0 (x64) [a/b] {c|d} ~*%$#@!?=+_-,;:'\\"},
        {"&\"<>", "&amp;&quot;&lt;&gt;"},
        {"^`\x7f\n\r\t", "&#94;&#96;&#127;&#10;&#13;&#9;"},
        {"\xc3\x9c\xe2\x82\xac\xf0\x9f\x98\x80", "&#220;&#8364;&#128512;"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.escaped);
        EXPECT_EQ (zav::escapeAttributeValue (c.value), c.escaped);

        std::string decoded;
        const auto result = zav::unescapeAttributeValue (c.escaped, decoded);
        EXPECT_TRUE (result) << result.getErrorMessage();
        EXPECT_EQ (decoded, c.value);
    }

    // Bytes that are not UTF-8 cannot come back, so they are written as the replacement character.
    EXPECT_EQ (zav::escapeAttributeValue ("a\xe9"
                                          "b\xc0\x80"),
               "a&#65533;b&#65533;&#65533;");
}

TEST (ZavScanXmlText, RejectsReferencesTheWriterNeverMakes)
{
    // 65 and 38 name characters the writer spells as A and &amp;, &#094; has a leading zero,
    // 1114112 is one past U+10FFFF, and 55296 and 57343 are the two ends of the surrogate range.
    for (const auto* escaped : {"&", "&amp", "&apos;", "&#;", "&#0;", "&#65;", "&#38;", "&#094;",
                                "&#1114112;", "&#55296;", "&#57343;", "&#x41;", "a\"b", "<"})
    {
        SCOPED_TRACE (escaped);
        std::string decoded;
        EXPECT_FALSE (zav::unescapeAttributeValue (escaped, decoded));
    }
}
