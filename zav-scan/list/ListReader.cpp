#include "zav-scan/list/ListReader.h"

#include "protocol/ScanProtocol.h"
#include "zav-scan/JucePluginDescription.h"
#include "zav-scan/list/ListOutline.h"
#include "zav-scan/list/ListText.h"
#include "zav-scan/list/ListXml.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zav
{
namespace
{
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

    const PluginFileKey key{keyText (element.getStringAttribute ("format")),
                            keyText (element.getStringAttribute ("file"))};
    auto& known = list[key];
    const auto fileTime = normalisedTime (element.getStringAttribute ("fileTime"));

    if (known.kind != KnownFile::Kind::plugins)
        known = {}; // a file's descriptions say more than a NOPLUGINS element beside them

    // Members of one file scanned at different times cannot all be current.
    if (known.elements.empty())
        known.fileTime = fileTime;
    else if (known.fileTime != fileTime)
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
    const PluginFileKey key{keyText (element.getStringAttribute ("format", vstFormat)),
                            keyText (element.getStringAttribute ("file"))};

    if (key.file.empty())
        return;

    auto [entry, added] = list.try_emplace (key);

    if (added || entry->second.kind == KnownFile::Kind::noPlugins)
    {
        entry->second.kind = KnownFile::Kind::noPlugins;
        entry->second.fileTime = normalisedTime (element.getStringAttribute ("fileTime"));
    }
}

// A read that failed says nothing of the text, so it is told apart from a text that is no list.
PluginListReading& readFailure (int error, PluginListReading& reading)
{
    reading.readError = error;
    reading.result = Result::fail (std::string ("it could not be read: ") + std::strerror (error));
    return reading;
}

// The root's start tag alone, read by JUCE, which says what is wrong before it (a header, no element); then
// the root's end.
Result readRoot (const ListOutline& outline, ListText& source)
{
    juce::XmlDocument document (
        fromUtf8 (outline.upToRootTag().empty() ? std::string (source.rest()) : outline.upToRootTag()));
    const auto root = document.getDocumentElement (true);

    if (root == nullptr)
    {
        const auto error = text (document.getLastParseError());
        return Result::fail ("it is not XML (" + (error.empty() ? "no element" : error) + ")");
    }

    // JUCE's parser takes a document that stops inside its root's end tag, and a list cut short has lost
    // entries that a rewrite would not bring back.
    if (! outline.isRootClosed())
        return Result::fail ("it is not XML (the document ends before its root element is closed)");

    if (! root->hasTagName (listRootTag))
        return Result::fail ("its root element is <" + text (root->getTagName()) + ">, not <" + listRootTag +
                             ">");

    return Result::ok();
}

// After the other elements, so that a time finds its entry wherever the list put it. A blacklisted
// identifier whose time names a format takes that format again, as when it was written.
void takeScanTimes (PluginList& list, const std::vector<std::pair<PluginFileKey, long long>>& scanTimes)
{
    for (const auto& [key, milliseconds] : scanTimes)
    {
        auto* known = findKnown (list, key.format, key.file);

        if (known == nullptr)
            continue;

        known->scanMilliseconds = milliseconds;

        if (const auto any = list.find ({{}, key.file});
            ! key.format.empty() && any != list.end() && known == &any->second)
        {
            list[key] = any->second;
            list.erase (any);
        }
    }
}

// A pass over a file says nothing of the text when a read failed or when the file gave another text than the
// first pass read.
void checkPass (ListText& source, PluginListReading& reading)
{
    const auto same = source.sameAsFirstPass();

    if (source.readError() != 0)
        readFailure (source.readError(), reading);
    else if (! same)
    {
        reading.changed = true;
        reading.result = Result::fail ("it changed while it was read (another program is writing it)");
    }
}

// Reads the text twice: its outline, root and ending first, so that what is no list is refused as a whole
// before any element is taken; then its elements one at a time.
PluginListReading readList (ListText& source)
{
    PluginListReading reading;
    ListOutline outline (source);

    if (reading.result = outline.read(); reading.result)
        reading.result = readRoot (outline, source);

    checkPass (source, reading);

    if (! reading.result)
        return reading;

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

    reading.result = outline.read (readChild);
    checkPass (source, reading);

    if (! reading.result)
        return reading;

    takeScanTimes (reading.list, scanTimes);
    return reading;
}

// Whether the text is UTF-8 as JUCE's isValidString judges it, read piece by piece: each piece ends after an
// ASCII byte, which no sequence holds.
bool holdsUtf8 (ListText& source, std::size_t pieceSize)
{
    source.rewind();
    const auto step = std::max<std::size_t> (pieceSize, 1);
    std::size_t checked = 0;

    for (auto to = step;; to += step)
    {
        const auto ended = ! source.has (to);
        auto piece = ended ? source.rest().substr (checked - source.start()) : source.view (checked, to);

        // Up to its last ASCII byte, so that no sequence is cut.
        while (! ended && ! piece.empty() && (unsigned char)piece.back() >= 0x80)
            piece.remove_suffix (1);

        if (! juce::CharPointer_UTF8::isValidString (piece.data(), (int)piece.size()))
            return false;

        checked += piece.size();
        source.release (checked);

        if (ended)
            return true;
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
    ListText source (fd, mark, pieceSize);
    const auto utf8 = info.st_size >= 4 && ! utf16 && holdsUtf8 (source, pieceSize);

    if (source.readError() != 0)
        return readFailure (source.readError(), reading);

    // A text to convert, or too short to stream, is read whole, and so once.
    if (! utf8)
    {
        std::string whole;
        std::vector<char> piece (1 << 16);

        for (std::int64_t at = 0;;)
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

    // The check of UTF-8 read the text that the later passes must read again.
    source.sameAsFirstPass();
    return readList (source);
}
} // namespace zav
