/*
 * Walks the XML of a plug-in list from front to back without building a tree, and hands over each
 * child of the root as a piece of text. The position at and the count of open elements, depth, are
 * shared by all the helpers: readTag raises depth at a '>', and read lowers it at an end tag. A
 * failure from a helper or from readChild ends the walk at once. Text that runs out before the
 * root closes is no failure by itself: read then returns ok with rootClosed still false.
 */
#include "zav-scan/list/ListOutline.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace zav
{
// Reads the outline, calling readChild with the text of each element of the root as soon as it ends.
Result ListOutline::read (const ChildReader& readChild)
{
    // The whole state is reset, so that a second read starts again from the beginning.
    text.rewind();
    at = 0;
    depth = 0;
    rootTagEnd = std::string_view::npos;
    rootClosed = false;
    rootTag.clear();
    skipSpace();

    if (startsWith ("<?xml"))
        skipPast ("?>");

    // JUCE reads nothing after the root element, so neither does this.
    while (! rootClosed && text.has (at))
    {
        // Between the root's children nothing before is read again.
        if (depth == 1 && rootOpen())
            text.release (at);

        if (text[at] == '&')
        {
            if (! readReference())
                return Result::fail ("it is not XML (an unknown reference in text)");
        }
        else if (text[at] != '<')
            ++at;
        else if (startsWith ("<!--"))
        {
            // The opening is stepped over first, or the "-->" within "<!-->" would end the comment
            // it begins.
            at += 4;
            skipPast ("-->");
        }
        else if (startsWith ("<![CDATA["))
            skipPast ("]]>");
        else if (startsWith ("<!"))
            return Result::fail ("it holds a DOCTYPE or another declaration, which no plug-in list has");
        else if (startsWith ("<?"))
            return Result::fail ("it holds a processing instruction after the XML declaration");
        else if (startsWith ("</"))
        {
            // Any end tag closes the element, as in JUCE, and one cut before its '>' closes nothing.
            const auto closing = depth;
            // A stray end tag before the root must not take depth below 0, or the root would not
            // open at level 1.
            depth = std::max (depth - 1, 0);
            const auto ended = skipPast (">");

            if (closing == 1 && rootOpen())
                rootClosed = ended;
            else if (closing == 2 && rootOpen() && readChild)
                if (auto child = readChild (text.view (childStart, at)); ! child)
                    return child;
        }
        else
        {
            // A tag that leaves depth as it was ended in "/>". In <L><P/><P><Q/></P></L>, L opens
            // level 1, the first P is handed over here, the second raises depth to 2 and is handed
            // over at its end tag, and Q, opened at level 2, is passed over.
            const auto start = at;
            const auto opening = depth;

            if (auto tag = readTag(); ! tag)
                return tag;

            if (rootTagEnd == std::string_view::npos)
            {
                rootTagEnd = at;
                rootClosed = depth == opening;
                // The view begins at the start of the text, so an XML declaration before the root
                // is part of rootTag.
                rootTag = text.view (text.start(), at);
            }
            else if (opening == 1 && rootOpen())
            {
                // This stays within the held text until the child ends, because text is released
                // only at level 1.
                childStart = start;

                if (depth == opening && readChild)
                    if (auto child = readChild (text.view (start, at)); ! child)
                        return child;
            }
        }
    }

    return Result::ok();
}

// Only ASCII counts, so a name ends at the first byte outside it.
bool ListOutline::isNameChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ':' || c == '.';
}

// When end is not found, at goes to the end of the text, which also ends the loop in read.
bool ListOutline::skipPast (std::string_view end)
{
    const auto found = text.find (end, at);

    if (found != std::string_view::npos)
        at = found + end.size();
    else
        at = text.start() + text.rest().size();

    return found != std::string_view::npos;
}

void ListOutline::skipSpace()
{
    // strchr also finds the terminating zero of its list, so a zero byte in the text needs its own
    // test.
    while (text.has (at) && std::strchr (" \t\r\n\v\f", text[at]) != nullptr && text[at] != 0)
        ++at;
}

bool ListOutline::skipName()
{
    const auto start = at;

    while (text.has (at) && isNameChar (text[at]))
        ++at;

    return at > start;
}

// The references JUCE reads exactly: the five named ones and decimal or hexadecimal numbers.
bool ListOutline::readReference()
{
    ++at;

    for (const auto* name : {"amp;", "quot;", "apos;", "lt;", "gt;"})
    {
        const std::string_view named (name);

        if (text.has (at + named.size() - 1))
        {
            const auto here = text.view (at, at + named.size());

            // Only the text is lowered, so "&AMP;" is read as "&amp;" is.
            if (std::equal (named.begin(), named.end(), here.begin(),
                            [] (char a, char b) { return a == std::tolower ((unsigned char)b); }))
            {
                at += named.size();
                return true;
            }
        }
    }

    if (! text.has (at) || text[at] != '#')
        return false;

    // At most 8 hexadecimal or 12 decimal digits are taken, and a ';' must follow: "&#x41;"
    // passes, while "&#;" and a ninth hexadecimal digit fail.
    const auto hex = text.has (++at) && (text[at] == 'x' || text[at] == 'X');
    at += hex ? 1 : 0;
    const auto digits = at;

    while (text.has (at) && at - digits < (hex ? 8u : 12u) &&
           (hex ? std::isxdigit ((unsigned char)text[at]) : std::isdigit ((unsigned char)text[at])))
        ++at;

    return at > digits && text.has (at) && text[at++] == ';';
}

// A tag after its '<': a name, attributes with quoted values, then "/>", or '>', which opens a level.
Result ListOutline::readTag()
{
    ++at;
    skipSpace();

    if (! skipName())
        return Result::fail ("it is not XML (a tag without a name)");

    for (;;)
    {
        skipSpace();

        if (startsWith ("/>"))
        {
            at += 2;
            return Result::ok();
        }

        if (startsWith (">"))
        {
            ++at;

            // Counted before it is compared, so depthLimit open levels pass and the next one
            // fails; an element ended by "/>" adds none.
            if (++depth > depthLimit)
                return Result::fail ("its elements nest more than " + std::to_string (depthLimit) +
                                     " levels deep");

            return Result::ok();
        }

        if (! skipName())
            return Result::fail ("it is not XML (a tag that does not end)");

        skipSpace();

        if (! startsWith ("="))
            return Result::fail ("it is not XML (an attribute without a value)");

        ++at;
        skipSpace();

        if (! startsWith ("\"") && ! startsWith ("'"))
            return Result::fail ("it is not XML (an attribute value without quotes)");

        // Only the same quote ends the value, so a '>' or the other kind of quote may stand inside
        // it.
        const auto quote = text[at++];

        while (text.has (at) && text[at] != quote)
        {
            if (text[at] != '&')
                ++at;
            else if (! readReference())
                return Result::fail ("it is not XML (an unknown reference in a value)");
        }

        // A value cut off by the end of the text leaves at there, and the next round fails for
        // want of a name.
        at = text.has (at) ? at + 1 : at;
    }
}
} // namespace zav
