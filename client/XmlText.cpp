/*
 * Escapes and unescapes attribute values and reads whole documents, in the one XML layout that the
 * scanner's writer produces rather than XML in general. readXmlDocument matches the declaration,
 * the root and each indented child in turn; readChildElement follows the line wrapping and hands
 * each value to unescapeAttributeValue. That function accepts only what escapeAttributeValue would
 * write, as both rest on the same table of literal characters and list of named references.
 * Positions advance only over text already compared, so they never pass the end of the text,
 * beyond which substr would throw.
 */
#include "client/XmlText.h"

#include "protocol/Utf8.h"

#include <cstdint>

namespace zav
{
namespace
{
// The scanner's XML writer wraps before an attribute once the attributes on the current line pass this
// length.
constexpr std::size_t lineWrapLength = 60;
constexpr std::size_t childIndentation = 2;

// Filled at compile time, one flag for each code below 128. The four characters with named
// references are left out, and so are '^', '`' and the control characters, which are therefore
// written by number.
struct LiteralTable
{
    bool literal[128]{};

    constexpr LiteralTable()
    {
        for (auto c = 'a'; c <= 'z'; ++c)
            literal[(int)c] = true;

        for (auto c = 'A'; c <= 'Z'; ++c)
            literal[(int)c] = true;

        for (auto c = '0'; c <= '9'; ++c)
            literal[(int)c] = true;

        // The string_view ends before the literal's terminating null; a loop over the array itself
        // would mark character 0 as literal.
        for (const auto c : std::string_view (" .,;:-()_+=?!$#@[]/|*%~{}'\\"))
            literal[(int)c] = true;
    }
};

constexpr LiteralTable literalTable;

// The characters that the writer leaves as they are; every other one is escaped.
bool isLiteral (std::uint32_t c)
{
    return c < 128 && literalTable.literal[c];
}

// The characters that the writer escapes by name.
struct NamedReference
{
    char character;
    std::string_view name;
};

constexpr NamedReference namedReferences[] = {{'&', "amp"}, {'"', "quot"}, {'<', "lt"}, {'>', "gt"}};

const NamedReference* namedReferenceFor (std::uint32_t c)
{
    for (const auto& reference : namedReferences)
        if (c == (unsigned char)reference.character)
            return &reference;

    return nullptr;
}

const NamedReference* namedReferenceCalled (std::string_view name)
{
    for (const auto& reference : namedReferences)
        if (name == reference.name)
            return &reference;

    return nullptr;
}

bool isNameCharacter (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string quotedForProblem (std::string_view text)
{
    return "\"" + std::string (text.substr (0, 40)) + (text.size() > 40 ? "...\"" : "\"");
}

// Reads one empty element at indentation 2, starting just after its indentation; advances pos past "/>".
Result readChildElement (std::string_view text, std::size_t& pos, XmlChildElement& element)
{
    // pos belongs to the caller and stays where reading stopped, on failure too: readXmlDocument
    // takes a pos at the end of the text as a sign that the document was cut short.
    const auto start = pos;

    if (pos >= text.size() || text[pos] != '<')
    {
        return Result::fail ("expected an element");
    }

    ++pos;

    while (pos < text.size() && isNameCharacter (text[pos]))
        ++pos;

    element.tag = std::string (text.substr (start + 1, pos - start - 1));

    if (element.tag.empty())
    {
        return Result::fail ("an element without a tag name");
    }

    // For PLUGIN this is a line end and 2 + 6 + 1 = 9 spaces. The space that starts every
    // attribute is the tenth, which puts the name right under the first attribute's.
    const auto continuation =
        std::string (xmlLineEnd) + std::string (childIndentation + element.tag.size() + 1, ' ');
    std::size_t lineLength = 0;

    for (;;)
    {
        // Looked for before any wrap, as the closing mark stays on the line however long that has
        // grown.
        if (text.substr (pos, 2) == "/>")
        {
            pos += 2;
            element.text = std::string (text.substr (start, pos - start));
            return Result::ok();
        }

        // The attributes already on the line decide, not the length of the next one: at 60 there
        // is no wrap, at 61 there is. The first attribute never wraps.
        const auto wraps = ! element.attributes.empty() && lineLength > lineWrapLength;

        if (wraps)
        {
            if (text.substr (pos, continuation.size()) != continuation)
            {
                return Result::fail ("<" + element.tag + "> does not wrap its line where the layout says");
            }

            pos += continuation.size();
            lineLength = 0;
        }

        const auto attributeStart = pos;

        if (pos >= text.size() || text[pos] != ' ')
        {
            return Result::fail (! wraps && text.substr (pos, 2) == xmlLineEnd
                                     ? "<" + element.tag + "> wraps its line where the layout says not to"
                                     : "<" + element.tag + "> is not closed by \"/>\"");
        }

        ++pos;
        const auto nameStart = pos;

        while (pos < text.size() && isNameCharacter (text[pos]))
            ++pos;

        const auto name = text.substr (nameStart, pos - nameStart);

        if (name.empty() || text.substr (pos, 2) != "=\"")
        {
            return Result::fail ("<" + element.tag + "> holds a malformed attribute");
        }

        pos += 2;
        // A quote inside a value is written as &quot;, so the first plain quote ends the value.
        const auto valueEnd = text.find ('"', pos);

        if (valueEnd == std::string_view::npos)
        {
            pos = text.size();
            return Result::fail ("<" + element.tag + "> ends inside the value of " + std::string (name));
        }

        if (element.attributes.empty())
            element.attributes.reserve (16);

        std::string value;
        const auto unescaped = unescapeAttributeValue (text.substr (pos, valueEnd - pos), value);

        if (! unescaped)
            return Result::fail ("attribute " + std::string (name) + " of <" + element.tag +
                                 ">: " + unescaped.getErrorMessage());

        pos = valueEnd + 1;
        // Counts from the attribute's leading space to its closing quote, so name="abc" adds 11.
        // The tag and the indentation are not counted.
        lineLength += pos - attributeStart;
        element.attributes.emplace_back (std::string (name), std::move (value));
    }
}
} // namespace

// The text a<b^ becomes a&lt;b&#94; and U+00E9 becomes &#233;, so the result is plain ASCII. A
// byte of an ill-formed sequence comes out as &#65533; and cannot be recovered by unescaping.
std::string escapeAttributeValue (std::string_view text)
{
    std::string out;
    out.reserve (text.size());

    for (std::size_t pos = 0; pos < text.size();)
    {
        // Each byte of an ill-formed sequence becomes one replacement character.
        const auto sequence = utf8::sequenceAt (text, pos);
        const auto c = sequence.wellFormed ? sequence.codePoint : 0xfffdu;
        pos += sequence.wellFormed ? sequence.length : 1;

        if (isLiteral (c))
            out += (char)c;
        else if (const auto* named = namedReferenceFor (c))
            out.append ("&").append (named->name).append (";");
        else
            out += "&#" + std::to_string (c) + ";";
    }

    return out;
}

Result unescapeAttributeValue (std::string_view escaped, std::string& decoded)
{
    decoded.clear();
    // A reference is longer than the bytes it stands for, so the decoded value fits in this room.
    // On a failure decoded keeps what was read before the bad place.
    decoded.reserve (escaped.size());

    for (std::size_t pos = 0; pos < escaped.size();)
    {
        const auto c = (unsigned char)escaped[pos];

        if (c != '&')
        {
            // Bytes from 128 up fail here as well, since the writer puts such characters as
            // numbers.
            if (! isLiteral (c))
            {
                return Result::fail ("byte " + std::to_string (c) + " should have been escaped");
            }

            decoded += (char)c;
            ++pos;
            continue;
        }

        const auto end = escaped.find (';', pos);

        if (end == std::string_view::npos)
        {
            return Result::fail ("an unterminated character reference");
        }

        const auto reference = escaped.substr (pos + 1, end - pos - 1);
        pos = end + 1;

        if (const auto* named = namedReferenceCalled (reference))
            decoded += named->character;
        else
        {
            // The empty reference "&;" needs the 0, because substr (1) on an empty view would
            // throw.
            const auto digits = reference.substr (reference.empty() ? 0 : 1);
            std::uint32_t codePoint = 0;
            // digits[0] is read only when there is a digit place. Seven digits are enough for the
            // largest code point, 1114111, and fit in 32 bits; the ban on a leading zero refuses
            // &#065; and also &#0;.
            bool valid =
                reference.size() > 1 && reference[0] == '#' && digits[0] != '0' && digits.size() <= 7;

            for (const auto digit : digits)
            {
                // Once false, valid stays false, so it does not matter that codePoint may wrap on
                // a non-digit or an overlong number.
                valid = valid && digit >= '0' && digit <= '9';
                codePoint = codePoint * 10 + (std::uint32_t) (digit - '0');
            }

            // Only what the writer escapes by number may appear as a number.
            valid = valid && utf8::isScalarValue (codePoint) && ! isLiteral (codePoint) &&
                    namedReferenceFor (codePoint) == nullptr;

            // &#65; fails because 'A' is literal and &#38; because that character has a name,
            // while &#10; passes. Each character thus has one accepted spelling.
            if (! valid)
            {
                return Result::fail ("the character reference " +
                                     quotedForProblem ("&" + std::string (reference) + ";") +
                                     " is not one the writer makes");
            }

            utf8::append (decoded, codePoint);
        }
    }

    return Result::ok();
}

XmlDocumentReading readXmlDocument (std::string_view text, std::string_view rootTag)
{
    XmlDocumentReading reading;
    const auto lineEnd = std::string (xmlLineEnd);
    const auto prologue = std::string (xmlDeclaration) + lineEnd + lineEnd;

    if (text.substr (0, prologue.size()) != prologue)
    {
        reading.result = Result::fail (text.substr (0, xmlDeclaration.size()) == xmlDeclaration
                                           ? "the declaration is not followed by an empty line"
                                           : "the document does not start with the XML declaration");
        return reading;
    }

    auto pos = prologue.size();
    const auto emptyRoot = "<" + std::string (rootTag) + "/>" + lineEnd;
    const auto openRoot = "<" + std::string (rootTag) + ">" + lineEnd;
    const auto closeRoot = "</" + std::string (rootTag) + ">" + lineEnd;

    // The only accepted form without children. After an opening root tag the loop below reads a
    // child before it looks for the closing tag, so an open and directly closed root is refused.
    if (text.substr (pos, emptyRoot.size()) == emptyRoot)
    {
        reading.end = pos + emptyRoot.size();
        return reading;
    }

    if (text.substr (pos, openRoot.size()) != openRoot)
    {
        reading.result = Result::fail ("the root element is not <" + std::string (rootTag) + ">");
        return reading;
    }

    pos += openRoot.size();

    for (;;)
    {
        if (text.substr (pos, childIndentation) != std::string (childIndentation, ' '))
        {
            reading.result =
                Result::fail (pos >= text.size() ? "the document ends early"
                                                 : "a child element is not indented by two spaces");
            return reading;
        }

        pos += childIndentation;
        XmlChildElement element;

        reading.result = readChildElement (text, pos, element);

        if (! reading.result)
        {
            // Whatever readChildElement objected to, a failure at the very end of the text is
            // reported as a cut-off document, not a malformed one.
            if (pos >= text.size())
                reading.result = Result::fail ("the document ends early");

            return reading;
        }

        reading.children.push_back (std::move (element));

        if (text.substr (pos, lineEnd.size()) != lineEnd)
        {
            reading.result =
                Result::fail (pos >= text.size() ? "the document ends early"
                                                 : "an element is followed by " +
                                                       quotedForProblem (text.substr (pos)) + " on its line");
            return reading;
        }

        pos += lineEnd.size();

        if (text.substr (pos, closeRoot.size()) == closeRoot)
        {
            // end includes the line end after the closing tag; what follows is left for the caller
            // to judge, as readScannerOutput does.
            reading.end = pos + closeRoot.size();
            return reading;
        }
    }
}

} // namespace zav
