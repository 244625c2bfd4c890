/*
 * Compares, checks, cleans and splits text byte by byte, leaving UTF-8 decoding to
 * utf8::sequenceAt and stepping over each accepted sequence by the length it reports.
 */
#include "util/Text.h"

#include "protocol/Utf8.h"

#include <algorithm>
#include <cctype>

namespace zav
{
bool endsWithIgnoringCase (std::string_view text, std::string_view ending)
{
    if (text.size() < ending.size())
        return false;

    // The casts keep bytes above 0x7f from reaching tolower as negative values, for which its
    // behaviour is undefined.
    return std::equal (ending.begin(), ending.end(), text.end() - (std::ptrdiff_t)ending.size(),
                       [] (char a, char b)
                       { return std::tolower ((unsigned char)a) == std::tolower ((unsigned char)b); });
}

bool isWellFormedUtf8 (std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();)
    {
        const auto sequence = utf8::sequenceAt (text, pos);

        if (! sequence.wellFormed || sequence.codePoint == 0)
            return false;

        pos += sequence.length;
    }

    return true;
}

std::string printable (const std::string& text)
{
    std::string out;

    for (std::size_t pos = 0; pos < text.size();)
    {
        const auto c = (unsigned char)text[pos];

        if (c < 0x80)
        {
            // A tab stays, but a line feed becomes "?" as well, so the result is a single line.
            out += (c < 0x20 && c != '\t') || c == 0x7f ? '?' : (char)c;
            ++pos;
            continue;
        }

        const auto sequence = utf8::sequenceAt (text, pos);

        // C1 controls too, which some terminals obey when they come as UTF-8.
        if (! sequence.wellFormed || sequence.codePoint < 0xa0)
        {
            // Only one byte is passed over, so decoding resumes at the next: U+0085, the bytes C2
            // 85, gives two question marks.
            out += '?';
            ++pos;
            continue;
        }

        out += text.substr (pos, sequence.length);
        pos += sequence.length;
    }

    return out;
}
// The pieces are views into the caller's text and must not outlive it. Empty text gives one empty
// piece.
std::vector<std::string_view> splitAt (std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;

    for (;;)
    {
        const auto end = text.find (separator);
        pieces.push_back (text.substr (0, end));

        if (end == std::string_view::npos)
            return pieces;

        text.remove_prefix (end + 1);
    }
}
} // namespace zav
