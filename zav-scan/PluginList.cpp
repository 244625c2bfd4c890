#include "zav-scan/PluginList.h"

#include "protocol/ScanProtocol.h"
#include "zav-scan/JucePluginDescription.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

namespace zav
{
namespace
{
const char* const listRootTag = "KNOWNPLUGINS";

// pread, again when a signal cut it short before anything was read.
ssize_t readAt (int fd, void* into, std::size_t size, off_t at)
{
    for (;;)
        if (const auto count = ::pread (fd, into, size, at); count >= 0 || errno != EINTR)
            return count;
}

// A list's text: in memory whole, or read from a file piece by piece as the outline goes, holding only what
// is not yet behind it. Positions count from the text's beginning. JUCE's strings end at a null character, so
// the text ends there.
class ListText
{
public:
    explicit ListText (std::string_view wholeText) : text (wholeText.substr (0, wholeText.find ('\0'))) {}
    ListText (int fileToRead, off_t start, std::size_t piece)
        : fd (fileToRead), fileStart (start), pieceSize (std::max<std::size_t> (piece, 1)), complete (false)
    {
    }

    // Starts again from the beginning.
    void rewind()
    {
        if (fd < 0)
            return;

        buffer.clear();
        text = {};
        base = released = 0;
        readFrom = fileStart;
        complete = false;
    }

    bool has (std::size_t pos) { return pos - base < text.size() || load (pos); }
    char operator[] (std::size_t pos) const { return text[pos - base]; }
    std::string_view view (std::size_t from, std::size_t to) const
    {
        return text.substr (from - base, to - from);
    }

    bool startsWith (std::size_t pos, std::string_view start)
    {
        return has (pos + start.size() - 1) && view (pos, pos + start.size()) == start;
    }

    // The position of what after from, or npos.
    std::size_t find (std::string_view what, std::size_t from)
    {
        for (auto searched = from;;)
        {
            if (const auto found = text.find (what, searched - base); found != std::string_view::npos)
                return base + found;

            const auto end = base + text.size();

            if (! load (end))
                return std::string_view::npos;

            searched = std::max (from, end >= what.size() ? end - what.size() + 1 : 0);
        }
    }

    // What lies before pos is not needed again.
    void release (std::size_t pos) { released = std::max (released, pos); }

    // Reads the rest; the text then ends at base + size.
    std::string_view rest()
    {
        while (load (base + text.size()))
            ;

        return text;
    }

    std::size_t start() const { return base; }

    // The error of a read that failed, 0 when none did.
    int readError() const { return error; }

private:
    std::string_view text;
    std::string buffer;
    int fd = -1;
    off_t fileStart = 0;
    std::size_t pieceSize = 0;
    off_t readFrom = 0;
    std::size_t base = 0;     // the position of text[0]
    std::size_t released = 0; // what lies before is dropped at the next read
    bool complete = true;
    int error = 0;

    // Reads until pos is in the text; false once the text ends before it.
    bool load (std::size_t pos)
    {
        while (pos - base >= text.size())
        {
            if (complete)
                return false;

            // Dropped here rather than on release, so that the buffer moves once a piece.
            if (released > base)
            {
                buffer.erase (0, released - base);
                base = released;
            }

            const auto had = buffer.size();
            buffer.resize (had + pieceSize);
            const auto count = readAt (fd, buffer.data() + had, pieceSize, readFrom);
            buffer.resize (had + (std::size_t)std::max<ssize_t> (count, 0));
            readFrom += std::max<ssize_t> (count, 0);

            if (count < 0)
                error = errno;

            if (const auto nul = buffer.find ('\0', had); nul != std::string::npos)
                buffer.resize (nul);

            complete = count <= 0 || buffer.size() < had + (std::size_t)count;
            text = buffer;
        }

        return true;
    }
};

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

    explicit ListOutline (ListText& textToRead) : text (textToRead) {}

    // Reads the outline, calling readChild with the text of each element of the root as soon as it ends.
    Result read (const ChildReader& readChild = {})
    {
        text.rewind();
        at = 0;
        depth = 0;
        rootTagEnd = std::string_view::npos;
        rootClosed = false;
        rootHasContent = false;
        rootTag.clear();
        skipSpace();

        if (startsWith ("<?xml"))
            skipPast ("?>");

        while (text.has (at))
        {
            // Between the root's children nothing before is read again.
            if (depth == 1 && rootOpen())
            {
                text.release (at);
                rootHasContent = rootHasContent || std::strchr (" \t\r\n\v\f<", text[at]) == nullptr ||
                                 startsWith ("<![CDATA[");
            }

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
                    if (auto child = readChild (text.view (childStart, at)); ! child)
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
                    rootTag = text.view (text.start(), at);
                }
                else if (opening == 1 && rootOpen())
                {
                    childStart = start;
                    rootHasContent = true;

                    if (depth == opening && readChild)
                        if (auto child = readChild (text.view (start, at)); ! child)
                            return child;
                }
            }
        }

        return Result::ok();
    }

    // The text up to the end of the root element's start tag, empty when the text holds no element.
    const std::string& upToRootTag() const { return rootTag; }

    // True once the root element's end tag was read (or its tag closed itself).
    bool isRootClosed() const { return rootClosed; }

    // True when the root holds an element, CDATA or text that is not white space, which JUCE would make a
    // child of it.
    bool hasRootContent() const { return rootHasContent; }

private:
    static constexpr int depthLimit = 16; // KNOWNPLUGINS and its entries, with room for a hand-edited list

    ListText& text;
    std::size_t at = 0;
    int depth = 0;
    std::size_t rootTagEnd = std::string_view::npos;
    bool rootClosed = false;
    bool rootHasContent = false;
    std::string rootTag;
    std::size_t childStart = 0;

    bool rootOpen() const { return rootTagEnd != std::string_view::npos && ! rootClosed; }

    static bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == ':' || c == '.';
    }

    bool startsWith (std::string_view start) { return text.startsWith (at, start); }

    void skipPast (std::string_view end)
    {
        const auto found = text.find (end, at);

        if (found != std::string_view::npos)
            at = found + end.size();
        else
            at = text.start() + text.rest().size();
    }

    void skipSpace()
    {
        while (text.has (at) && std::strchr (" \t\r\n\v\f", text[at]) != nullptr && text[at] != 0)
            ++at;
    }

    bool skipName()
    {
        const auto start = at;

        while (text.has (at) && isNameChar (text[at]))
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

            if (text.has (at + named.size() - 1))
            {
                const auto here = text.view (at, at + named.size());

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

        const auto hex = text.has (++at) && (text[at] == 'x' || text[at] == 'X');
        at += hex ? 1 : 0;
        const auto digits = at;

        while (text.has (at) && at - digits < (hex ? 8u : 12u) &&
               (hex ? std::isxdigit ((unsigned char)text[at]) : std::isdigit ((unsigned char)text[at])))
            ++at;

        return at > digits && text.has (at) && text[at++] == ';';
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

            while (text.has (at) && text[at] != quote)
            {
                if (text[at] != '&')
                    ++at;
                else if (! readReference())
                    return Result::fail ("it is not XML (an unknown reference in a value)");
            }

            at = text.has (at) ? at + 1 : at;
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

namespace
{
// A read that failed says nothing of the text, so it is told apart from a text that is no list.
PluginListReading& readFailure (int error, PluginListReading& reading)
{
    reading.readError = error;
    reading.result = Result::fail (std::string ("it could not be read: ") + std::strerror (error));
    return reading;
}

// Reads the text twice: its outline, root and ending first, so that what is no list is refused as a whole
// before any element is taken; then its elements one at a time.
PluginListReading readList (ListText& source)
{
    PluginListReading reading;
    ListOutline outline (source);

    if (reading.result = outline.read(); ! reading.result || source.readError() != 0)
    {
        if (source.readError() != 0)
            return readFailure (source.readError(), reading);

        return reading;
    }

    // The root's start tag alone, read by JUCE, which says what is wrong before it (a header, no element).
    juce::XmlDocument document (
        fromUtf8 (outline.upToRootTag().empty() ? std::string (source.rest()) : outline.upToRootTag()));
    const auto root = document.getDocumentElement (true);

    if (root == nullptr)
    {
        const auto error = text (document.getLastParseError());
        reading.result = Result::fail ("it is not XML (" + (error.empty() ? "no element" : error) + ")");
        return reading;
    }

    // JUCE's parser takes a document that stops before its root element is closed, and a list cut short
    // has lost entries that a rewrite would not bring back. What follows the root's last child is still
    // there to be read.
    const auto tail = source.rest();
    const auto lastBracket = tail.rfind ('>');
    const auto afterLast = lastBracket == std::string_view::npos ? tail : tail.substr (lastBracket + 1);
    const auto ending = tail.substr (0, tail.size() - afterLast.size());
    const auto endsWith = [&ending] (std::string_view end)
    { return ending.size() >= end.size() && ending.substr (ending.size() - end.size()) == end; };

    if (! outline.isRootClosed() || fromUtf8 (std::string (afterLast)).trimEnd().isNotEmpty() ||
        ! (endsWith ("</" + text (root->getTagName()) + ">") ||
           (! outline.hasRootContent() && endsWith ("/>"))))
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

    if (reading.result = outline.read (readChild); ! reading.result || source.readError() != 0)
    {
        if (source.readError() != 0)
            return readFailure (source.readError(), reading);

        return reading;
    }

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

// Whether the file from start on holds UTF-8 as JUCE's isValidString judges it, read piece by piece: each
// piece ends after an ASCII byte, which no sequence holds. Null when it cannot be read.
std::optional<bool> holdsUtf8 (int fd, off_t start, std::size_t pieceSize)
{
    std::string pending;
    std::vector<char> piece (std::max<std::size_t> (pieceSize, 1));

    for (auto at = start;;)
    {
        const auto count = readAt (fd, piece.data(), piece.size(), at);

        if (count < 0)
            return std::nullopt;

        pending.append (piece.data(), (std::size_t)count);
        at += count;
        const auto nul = pending.find ('\0');
        auto checked = pending.size();

        if (count != 0 && nul == std::string::npos)
        {
            const auto lastAscii = std::find_if (pending.rbegin(), pending.rend(),
                                                 [] (char c) { return (unsigned char)c < 0x80; });
            checked = (std::size_t) (pending.rend() - lastAscii);
        }

        if (! juce::CharPointer_UTF8::isValidString (pending.data(), (int)checked))
            return false;

        if (count == 0 || nul != std::string::npos)
            return true;

        pending.erase (0, checked);
    }
}
} // namespace

PluginListReading readPluginList (std::string_view bytes)
{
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

    ListText source (bytes);
    return readList (source);
}

PluginListReading readPluginListFile (int fd, std::size_t pieceSize)
{
    PluginListReading reading;
    struct stat info;
    unsigned char start[3] = {};

    if (::fstat (fd, &info) != 0 || readAt (fd, start, sizeof (start), 0) < 0)
        return readFailure (errno, reading);

    const auto mark = info.st_size >= 4 && juce::CharPointer_UTF8::isByteOrderMark (start) ? 3 : 0;
    const auto utf16 = juce::CharPointer_UTF16::isByteOrderMarkBigEndian (start) ||
                       juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (start);
    const auto utf8 =
        info.st_size >= 4 && ! utf16 ? holdsUtf8 (fd, mark, pieceSize) : std::optional<bool> (false);

    if (! utf8.has_value())
        return readFailure (errno, reading);

    // A text to convert, or too short to stream, is read whole.
    if (! *utf8)
    {
        std::string whole;
        std::vector<char> piece (1 << 16);

        for (off_t at = 0;;)
        {
            const auto count = readAt (fd, piece.data(), piece.size(), at);

            if (count < 0)
                return readFailure (errno, reading);

            if (count == 0)
                return readPluginList (whole);

            whole.append (piece.data(), (std::size_t)count);
            at += count;
        }
    }

    ListText source (fd, mark, pieceSize);
    return readList (source);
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
