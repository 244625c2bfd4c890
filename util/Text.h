#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zav
{
/** True when the bytes are well-formed UTF-8 holding no NUL. */
bool isWellFormedUtf8 (std::string_view text);

/** True when the text ends with the ending, in any mix of ASCII case. */
bool endsWithIgnoringCase (std::string_view text, std::string_view ending);

/** Returns text fit for a terminal: control characters and bytes that are not UTF-8 become "?". */
std::string printable (const std::string& text);

/** The pieces of text between the separators, empty ones included: "a::b" gives "a", "" and "b". */
std::vector<std::string_view> splitAt (std::string_view text, char separator);
} // namespace zav
