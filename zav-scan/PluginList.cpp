#include "zav-scan/PluginList.h"

#include "protocol/ScanProtocol.h"
#include "zav-scan/JucePluginDescription.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace zav
{
namespace
{
const char* const listRootTag = "KNOWNPLUGINS";

// JUCE's XmlDocument (7.0.5 and 8) expands a DOCTYPE's entities with no bound, reads nested elements by
// recursion, and loops for ever on text that follows a processing instruction inside an element. So the
// text is read first for its outline: comments, CDATA, tags, quoted values and references. The outline is
// stricter than JUCE where JUCE would carry on past an error (an unknown reference, a stray quote in a tag),
// since past an error its reading and this one would part; no list that zav-scan or JUCE writes is refused.
//
// The outline also finds the root element and each of its child elements, so that the children are handed to
// JUCE's parser one at a time: a whole list's element tree takes several times the memory of its text.
class ListOutline
{
public:
    using ChildReader = std::function<Result (std::string_view)>;

    explicit ListOutline (std::string_view textToRead) : text (textToRead) {}

    // Reads the outline, calling readChild with the text of each element of the root as soon as it ends.
    Result read (const ChildReader& readChild = {})
    {
        at = 0;
        depth = 0;
        rootTagEnd = std::string_view::npos;
        rootClosed = false;
        skipSpace();

        if (startsWith ("<?xml"))
            skipPast ("?>");

        while (at < text.size())
        {
            if (text[at] == '&')
            {
                if (! readReference())
                    return Result::fail ("it is not XML (an unknown reference in text)");
            }
            else if (text[at] != '<')
                ++at;
            else if (startsWith ("<!--"))
            {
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
                const auto closing = depth;
                depth = std::max (depth - 1, 0);
                skipPast (">");

                if (closing == 1 && rootOpen())
                    rootClosed = true;
                else if (closing == 2 && rootOpen() && readChild)
                    if (auto child = readChild (text.substr (childStart, at - childStart)); ! child)
                        return child;
            }
            else
            {
                const auto start = at;
                const auto opening = depth;

                if (auto tag = readTag(); ! tag)
                    return tag;

                if (rootTagEnd == std::string_view::npos)
                {
                    rootTagEnd = at;
                    rootClosed = depth == opening;
                }
                else if (opening == 1 && rootOpen())
                {
                    childStart = start;

                    if (depth == opening && readChild)
                        if (auto child = readChild (text.substr (start, at - start)); ! child)
                            return child;
                }
            }
        }

        return Result::ok();
    }

    // Where the root element's start tag ends, npos when the text holds no element.
    std::size_t endOfRootTag() const { return rootTagEnd; }

    // True once the root element's end tag was read (or its tag closed itself).
    bool isRootClosed() const { return rootClosed; }

private:
    static constexpr int depthLimit = 16; // KNOWNPLUGINS and its entries, with room for a hand-edited list

    std::string_view text;
    std::size_t at = 0;
    int depth = 0;
    std::size_t rootTagEnd = std::string_view::npos;
    bool rootClosed = false;
    std::size_t childStart = 0;

    bool rootOpen() const { return rootTagEnd != std::string_view::npos && ! rootClosed; }

    static bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == ':' || c == '.';
    }

    bool startsWith (std::string_view start) const { return text.compare (at, start.size(), start) == 0; }

    void skipPast (std::string_view end)
    {
        const auto found = text.find (end, at);
        at = found == std::string_view::npos ? text.size() : found + end.size();
    }

    void skipSpace()
    {
        while (at < text.size() && std::strchr (" \t\r\n\v\f", text[at]) != nullptr && text[at] != 0)
            ++at;
    }

    bool skipName()
    {
        const auto start = at;

        while (at < text.size() && isNameChar (text[at]))
            ++at;

        return at > start;
    }

    // The references JUCE reads exactly: the five named ones and decimal or hexadecimal numbers.
    bool readReference()
    {
        ++at;

        for (const auto* name : {"amp;", "quot;", "apos;", "lt;", "gt;"})
        {
            const std::string_view named (name);

            if (text.size() - at >= named.size() &&
                std::equal (named.begin(), named.end(), text.begin() + (std::ptrdiff_t)at,
                            [] (char a, char b) { return a == std::tolower ((unsigned char)b); }))
            {
                at += named.size();
                return true;
            }
        }

        if (at >= text.size() || text[at] != '#')
            return false;

        const auto hex = ++at < text.size() && (text[at] == 'x' || text[at] == 'X');
        at += hex ? 1 : 0;
        const auto digits = at;

        while (at < text.size() && at - digits < (hex ? 8u : 12u) &&
               (hex ? std::isxdigit ((unsigned char)text[at]) : std::isdigit ((unsigned char)text[at])))
            ++at;

        return at > digits && at < text.size() && text[at++] == ';';
    }

    // A tag after its '<': a name, attributes with quoted values, then "/>", or '>', which opens a level.
    Result readTag()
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

            const auto quote = text[at++];

            while (at < text.size() && text[at] != quote)
            {
                if (text[at] != '&')
                    ++at;
                else if (! readReference())
                    return Result::fail ("it is not XML (an unknown reference in a value)");
            }

            at = std::min (at + 1, text.size());
        }
    }
};

std::string text (const juce::String& value)
{
    return value.toStdString();
}

juce::String fromUtf8 (const std::string& value)
{
    return juce::String::fromUTF8 (value.data(), (int)value.size());
}

// JUCE reads a hexadecimal time in any case; the list compares it with what the file system says.
std::string normalisedTime (const juce::String& hex)
{
    return hex.isEmpty() ? std::string() : text (juce::String::toHexString (hex.getHexValue64()));
}

Result readPlugin (const juce::XmlElement& element, PluginListReading& reading)
{
    auto& list = reading.list;

    // A plug-in may give an empty name; its format and file are what the list knows it by.
    if (! element.hasAttribute ("name"))
        return Result::fail ("a <PLUGIN> element lacks its name attribute");

    for (const auto* needed : {"format", "file"})
        if (element.getStringAttribute (needed).isEmpty())
            return Result::fail ("a <PLUGIN> element lacks its " + std::string (needed) + " attribute");

    if (! element.hasAttribute ("uid") && ! element.hasAttribute ("uniqueId"))
        return Result::fail ("the <PLUGIN> element of " + text (element.getStringAttribute ("file")) +
                             " lacks both uid and uniqueId");

    reading.asWritten = reading.asWritten && element.hasAttribute ("uniqueId");
    const PluginFileKey key{text (element.getStringAttribute ("format")),
                            text (element.getStringAttribute ("file"))};
    auto& known = list[key];
    const auto fileTime = normalisedTime (element.getStringAttribute ("fileTime"));

    if (known.kind != KnownFile::Kind::plugins)
        known = {}; // a file's descriptions say more than a NOPLUGINS element beside them

    // Members of one file scanned at different times cannot all be current, and neither is a VST3 type with
    // one id in both fields: earlier scanners wrote JUCE's uniqueId as uid too, where JUCE's VST3 format
    // gives two ids. Scanned again, it gets both.
    if (known.elements.empty())
        known.fileTime = fileTime;
    else if (known.fileTime != fileTime)
        known.fileTime.clear();

    if (key.format == vst3Format && element.getStringAttribute ("uid").getHexValue32() ==
                                        element.getStringAttribute ("uniqueId").getHexValue32())
        known.fileTime.clear();

    // A description is its attributes: JUCE reads no child of a PLUGIN element, and its single-line writer
    // follows a null line end (SIGSEGV) into an element that comes after a text child.
    const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();

    if (element.getFirstChildElement() == nullptr)
        known.elements.push_back (text (element.toString (format)));
    else
    {
        juce::XmlElement attributes (element);
        attributes.deleteAllChildElements();
        known.elements.push_back (text (attributes.toString (format)));
    }

    return Result::ok();
}

void readNoPlugins (const juce::XmlElement& element, PluginList& list)
{
    const PluginFileKey key{text (element.getStringAttribute ("format", vstFormat)),
                            text (element.getStringAttribute ("file"))};

    if (key.file.empty())
        return;

    auto [entry, added] = list.try_emplace (key);

    if (added || entry->second.kind == KnownFile::Kind::noPlugins)
    {
        entry->second.kind = KnownFile::Kind::noPlugins;
        entry->second.fileTime = normalisedTime (element.getStringAttribute ("fileTime"));
    }
}

template <typename List> auto* lookUp (List& list, const std::string& format, const std::string& file)
{
    for (const auto& key : {PluginFileKey{format, file}, PluginFileKey{{}, file}})
        if (const auto found = list.find (key); found != list.end())
            return &found->second;

    return decltype (&list.begin()->second) (nullptr);
}

std::unique_ptr<juce::XmlElement> listElementFor (const PluginFileKey& key, const SharedText& element)
{
    const auto xml = juce::parseXML (fromUtf8 (element.str()));
    juce::PluginDescription description;

    if (xml == nullptr || ! description.loadFromXml (*xml))
        return nullptr;

    // The scanner writes uniqueId only where it differs from uid (JUCE's two ids of a VST3 class); a list
    // without uniqueId would give every other type uniqueId 0 in a host.
    if (! xml->hasAttribute ("uniqueId"))
        description.uniqueId = description.deprecatedUid;

    description.pluginFormatName = fromUtf8 (key.format);
    description.fileOrIdentifier = fromUtf8 (key.file);
    return description.createXml();
}
} // namespace

const KnownFile* findKnown (const PluginList& list, const std::string& format, const std::string& file)
{
    return lookUp (list, format, file);
}

PluginListReading readPluginList (std::string_view bytes)
{
    PluginListReading reading;

    // The text as JUCE's createStringFromData reads it: UTF-8 after a byte-order mark or without one, read in
    // place; UTF-16 after its mark, or Windows-1252 when it is not UTF-8, as a hand-edited list may be, read
    // from a copy. JUCE 7.0.5 reads a byte past the text when nothing follows a UTF-8 mark, so that is empty.
    std::string converted;

    if (bytes == "\xef\xbb\xbf")
        bytes = {};

    const auto utf16 =
        bytes.size() >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes.data()) ||
                              juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes.data()));
    const auto utf8 =
        bytes.substr (bytes.size() >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes.data()) ? 3 : 0);

    if (bytes.size() == 1 || utf16 || ! juce::CharPointer_UTF8::isValidString (utf8.data(), (int)utf8.size()))
    {
        converted = juce::String::createStringFromData (bytes.data(), (int)bytes.size()).toStdString();
        bytes = converted;
    }
    else
        bytes = utf8;

    // JUCE's strings end at a null character.
    const auto source = bytes.substr (0, bytes.find ('\0'));
    ListOutline outline (source);

    if (reading.result = outline.read(); ! reading.result)
        return reading;

    // The root's start tag alone, read by JUCE, which says what is wrong before it (a header, no element).
    const auto rootTagEnd = outline.endOfRootTag();
    const auto rootText =
        source.substr (0, rootTagEnd == std::string_view::npos ? source.size() : rootTagEnd);
    juce::XmlDocument document (fromUtf8 (std::string (rootText)));
    const auto root = document.getDocumentElement (true);

    if (root == nullptr)
    {
        const auto error = text (document.getLastParseError());
        reading.result = Result::fail ("it is not XML (" + (error.empty() ? "no element" : error) + ")");
        return reading;
    }

    // JUCE's parser takes a document that stops before its root element is closed, and a list cut short
    // has lost entries that a rewrite would not bring back.
    const auto lastBracket = source.rfind ('>');
    const auto afterLast = lastBracket == std::string_view::npos ? source : source.substr (lastBracket + 1);
    const auto ending = source.substr (0, source.size() - afterLast.size());
    const auto endsWith = [&ending] (std::string_view end)
    { return ending.size() >= end.size() && ending.substr (ending.size() - end.size()) == end; };
    const auto rootTagCloses = rootTagEnd >= 2 && source.substr (rootTagEnd - 2, 2) == "/>";

    if (! outline.isRootClosed() || fromUtf8 (std::string (afterLast)).trimEnd().isNotEmpty() ||
        ! (endsWith ("</" + text (root->getTagName()) + ">") || (rootTagCloses && endsWith ("/>"))))
    {
        reading.result = Result::fail ("it is not XML (the document ends before its root element is closed)");
        return reading;
    }

    if (! root->hasTagName (listRootTag))
    {
        reading.result = Result::fail ("its root element is <" + text (root->getTagName()) + ">, not <" +
                                       listRootTag + ">");
        return reading;
    }

    std::vector<std::pair<PluginFileKey, long long>> scanTimes;

    // Anything else is passed over, as JUCE passes it over.
    const auto readChild = [&reading, &scanTimes] (std::string_view childText)
    {
        juce::XmlDocument childDocument (fromUtf8 (std::string (childText)));
        const auto child = childDocument.getDocumentElement();

        if (child == nullptr)
        {
            const auto error = text (childDocument.getLastParseError());
            return Result::fail ("it is not XML (" + (error.empty() ? "no element" : error) + ")");
        }

        if (child->hasTagName ("PLUGIN"))
            return readPlugin (*child, reading);

        if (child->hasTagName ("NOPLUGINS"))
            readNoPlugins (*child, reading.list);
        else if (child->hasTagName ("BLACKLISTED") && child->getStringAttribute ("id").isNotEmpty())
            reading.list[{{}, text (child->getStringAttribute ("id"))}].kind = KnownFile::Kind::blacklisted;
        else if (child->hasTagName ("SCANTIME") && child->hasAttribute ("milliseconds"))
            scanTimes.push_back (
                {{text (child->getStringAttribute ("format")), text (child->getStringAttribute ("file"))},
                 child->getStringAttribute ("milliseconds").getLargeIntValue()});

        return Result::ok();
    };

    if (reading.result = outline.read (readChild); ! reading.result)
        return reading;

    // After the other elements, so that a time finds its entry wherever the list put it. A blacklisted
    // identifier whose time names a format takes that format again, as when it was written.
    for (const auto& [key, milliseconds] : scanTimes)
    {
        auto* known = lookUp (reading.list, key.format, key.file);

        if (known == nullptr)
            continue;

        known->scanMilliseconds = milliseconds;

        if (const auto any = reading.list.find ({{}, key.file});
            ! key.format.empty() && any != reading.list.end() && known == &any->second)
        {
            reading.list[key] = any->second;
            reading.list.erase (any);
        }
    }

    return reading;
}

std::size_t countListedPlugins (const PluginList& list)
{
    std::size_t count = 0;

    for (const auto& [key, known] : list)
        if (known.kind == KnownFile::Kind::plugins)
            for (const auto& element : known.elements)
                count += listElementFor (key, element) != nullptr ? 1u : 0u;

    return count;
}

namespace
{
// Gathers the document's text into pieces of a fixed size for the writer.
class PieceWriter
{
public:
    explicit PieceWriter (const std::function<bool (std::string_view)>& writeToUse) : write (writeToUse) {}

    bool add (std::string_view piece)
    {
        pending.append (piece);
        return pending.size() < pieceSize || flush();
    }

    bool flush()
    {
        const auto wrote = pending.empty() || write (pending);
        pending.clear();
        return wrote;
    }

private:
    static constexpr std::size_t pieceSize = 1 << 16;

    const std::function<bool (std::string_view)>& write;
    std::string pending;
};

// What KnownPluginList::createXml's document holds as text, one child at a time: JUCE's writer gives a child
// of the root its line and indentation, so each is written inside a root of its own and cut out of it.
class ListDocumentWriter
{
public:
    explicit ListDocumentWriter (const std::function<bool (std::string_view)>& write) : out (write) {}

    bool addChild (std::unique_ptr<juce::XmlElement> child)
    {
        auto* added = child.release();
        wrapper.addChildElement (added);
        juce::MemoryOutputStream stream (512);
        wrapper.writeTo (stream, juce::XmlElement::TextFormat().withoutHeader());
        wrapper.removeChildElement (added, true);

        // <KNOWNPLUGINS>, then a line end and the child, then a line end, </KNOWNPLUGINS> and a line end.
        const std::string_view written (static_cast<const char*> (stream.getData()), stream.getDataSize());
        const auto start = std::strlen (listRootTag) + 2;
        const auto end = written.size() - (std::strlen (listRootTag) + 3 + 2 * newLine.size());

        if (children++ == 0 && ! out.add (header + "<" + listRootTag + ">"))
            return false;

        return out.add (written.substr (start, end - start));
    }

    bool finish()
    {
        const auto ending = children == 0 ? std::string ("/>") : newLine + "</" + listRootTag + ">";
        return (children != 0 || out.add (header + "<" + listRootTag)) && out.add (ending + newLine) &&
               out.flush();
    }

private:
    inline static const std::string newLine = "\r\n";
    inline static const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + newLine + newLine;

    PieceWriter out;
    juce::XmlElement wrapper{listRootTag};
    std::size_t children = 0;
};
} // namespace

std::optional<std::size_t> writePluginList (const PluginList& list,
                                            const std::function<bool (std::string_view)>& write)
{
    ListDocumentWriter document (write);
    std::size_t plugins = 0;

    for (const auto& [key, known] : list)
        if (known.kind == KnownFile::Kind::plugins)
            for (const auto& element : known.elements)
                if (auto written = listElementFor (key, element))
                {
                    ++plugins;

                    if (! document.addChild (std::move (written)))
                        return std::nullopt;
                }

    std::set<std::string> blacklist;

    for (const auto& [key, known] : list)
    {
        if (known.kind == KnownFile::Kind::noPlugins)
        {
            auto element = std::make_unique<juce::XmlElement> ("NOPLUGINS");
            element->setAttribute ("format", fromUtf8 (key.format));
            element->setAttribute ("file", fromUtf8 (key.file));
            element->setAttribute ("fileTime", fromUtf8 (known.fileTime));

            if (! document.addChild (std::move (element)))
                return std::nullopt;
        }
        else if (known.kind == KnownFile::Kind::blacklisted)
            blacklist.insert (key.file);
    }

    // JUCE's blacklist holds identifiers, whatever format failed on them.
    for (const auto& identifier : blacklist)
    {
        auto element = std::make_unique<juce::XmlElement> ("BLACKLISTED");
        element->setAttribute ("id", fromUtf8 (identifier));

        if (! document.addChild (std::move (element)))
            return std::nullopt;
    }

    for (const auto& [key, known] : list)
    {
        if (known.scanMilliseconds < 0)
            continue;

        auto element = std::make_unique<juce::XmlElement> ("SCANTIME");

        if (! key.format.empty())
            element->setAttribute ("format", fromUtf8 (key.format));

        element->setAttribute ("file", fromUtf8 (key.file));
        element->setAttribute ("milliseconds", juce::String (known.scanMilliseconds));

        if (! document.addChild (std::move (element)))
            return std::nullopt;
    }

    if (! document.finish())
        return std::nullopt;

    return plugins;
}

std::string writePluginList (const PluginList& list)
{
    std::string text;
    writePluginList (list,
                     [&text] (std::string_view piece)
                     {
                         text.append (piece);
                         return true;
                     });
    return text;
}

} // namespace zav
