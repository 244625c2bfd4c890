#pragma once

#include "util/Result.h"
#include "zav-scan/list/ListText.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zav
{
/** The outline of a list's text, read before any of it reaches JUCE's parser.

    JUCE's XmlDocument (7.0.5 and 8) expands a DOCTYPE's entities with no bound, reads nested elements by
    recursion, and loops for ever on text that follows a processing instruction inside an element. So the
    text is read first for its outline: comments, CDATA, tags, quoted values and references. The outline is
    stricter than JUCE where JUCE would carry on past an error (an unknown reference, a stray quote in a tag),
    since past an error its reading and this one would part; no list that zav-scan or JUCE writes is refused.

    The outline also finds the root element and each of its child elements, so that the children are handed
    to JUCE's parser one at a time: a whole list's element tree takes several times the memory of its text. */
class ListOutline
{
public:
    /** Takes the text of one child element of the root; a failure stops the reading with it. */
    using ChildReader = std::function<Result (std::string_view)>;

    /** Reads textToRead, which must outlive this. */
    explicit ListOutline (ListText& textToRead) : text (textToRead) {}

    /** Reads the outline from the text's beginning, calling readChild with the text of each element of the
        root as soon as it ends; fails, saying why, on text that is no XML JUCE and this read alike. */
    Result read (const ChildReader& readChild = {});

    /** The text up to the end of the root element's start tag, empty when the text holds no element. */
    const std::string& upToRootTag() const { return rootTag; }

    /** True once the root element's end tag was read to its '>' (or its tag closed itself); what follows is
        not read, as JUCE does not read it. */
    bool isRootClosed() const { return rootClosed; }

private:
    static constexpr int depthLimit = 16; // KNOWNPLUGINS and its entries, with room for a hand-edited list

    ListText& text;
    std::size_t at = 0;
    int depth = 0;
    std::size_t rootTagEnd = std::string_view::npos;
    bool rootClosed = false;
    std::string rootTag;
    std::size_t childStart = 0;

    bool rootOpen() const { return rootTagEnd != std::string_view::npos && ! rootClosed; }
    bool startsWith (std::string_view start) { return text.startsWith (at, start); }

    static bool isNameChar (char c);
    bool skipPast (std::string_view end);
    void skipSpace();
    bool skipName();
    bool readReference();
    Result readTag();
};
} // namespace zav
