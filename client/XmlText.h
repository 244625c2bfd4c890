#pragma once

#include "util/Result.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zav
{
/** The line end of every document line that the scanner writes, and so of the lists we write. */
inline constexpr std::string_view xmlLineEnd = "\r\n";

/** The first line of every document, without its line end. */
inline constexpr std::string_view xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

/** Returns a UTF-8 text escaped as the scanner escapes attribute values; ill-formed bytes become U+FFFD. */
std::string escapeAttributeValue (std::string_view text);

/** Decodes an attribute value escaped by those rules; fails, saying why, on a value that breaks them. */
Result unescapeAttributeValue (std::string_view escaped, std::string& decoded);

/** One empty child element of a document, as read back. */
struct XmlChildElement
{
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes; // name and decoded value, in written order
    std::string text; // its bytes from "<" to "/>", line ends included
};

/** A document in the scanner's layout: declaration, root, empty children at indentation 2. */
struct XmlDocumentReading
{
    Result result = Result::ok(); // failed when the document is not in that layout
    std::vector<XmlChildElement> children;
    std::size_t end = 0; // offset just past the root's line end
};

/** Reads such a document from the start of text, checking every byte of its layout and escaping. */
XmlDocumentReading readXmlDocument (std::string_view text, std::string_view rootTag);

} // namespace zav
