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
class ListOutline
{
public:
    explicit ListOutline (std::string_view textToRead) : text (textToRead) {}

    Result read()
    {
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
                depth = std::max (depth - 1, 0);
                skipPast (">");
            }
            else if (auto tag = readTag(); ! tag)
                return tag;
        }

        return Result::ok();
    }

private:
    static constexpr int depthLimit = 16; // KNOWNPLUGINS and its entries, with room for a hand-edited list

    std::string_view text;
    std::size_t at = 0;
    int depth = 0;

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
    juce::XmlElement attributes (element);
    attributes.deleteAllChildElements();
    known.elements.push_back (
        text (attributes.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())));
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

std::unique_ptr<juce::XmlElement> listElementFor (const PluginFileKey& key, const std::string& element)
{
    const auto xml = juce::parseXML (fromUtf8 (element));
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

    // JUCE 7.0.5 reads a byte past the text when nothing follows a UTF-8 byte-order mark;
    // createStringFromData drops a mark before anything else and reads UTF-16 too, as a hand-edited list may
    // be.
    if (bytes == "\xef\xbb\xbf")
        bytes = {};

    const auto source = juce::String::createStringFromData (bytes.data(), (int)bytes.size());

    if (reading.result = ListOutline (source.toStdString()).read(); ! reading.result)
        return reading;

    juce::XmlDocument document (source);
    const auto root = document.getDocumentElement();

    if (root == nullptr)
    {
        const auto error = text (document.getLastParseError());
        reading.result = Result::fail ("it is not XML (" + (error.empty() ? "no element" : error) + ")");
        return reading;
    }

    // JUCE's parser takes a document that stops before its root element is closed, and a list cut short
    // has lost entries that a rewrite would not bring back.
    const auto ending = source.trimEnd();

    if (! ending.endsWith ("</" + root->getTagName() + ">") &&
        ! (root->getNumChildElements() == 0 && ending.endsWith ("/>")))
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
    for (const auto* child : root->getChildIterator())
    {
        if (child->hasTagName ("PLUGIN"))
        {
            reading.result = readPlugin (*child, reading);

            if (! reading.result)
                return reading;
        }
        else if (child->hasTagName ("NOPLUGINS"))
            readNoPlugins (*child, reading.list);
        else if (child->hasTagName ("BLACKLISTED") && child->getStringAttribute ("id").isNotEmpty())
            reading.list[{{}, text (child->getStringAttribute ("id"))}].kind = KnownFile::Kind::blacklisted;
        else if (child->hasTagName ("SCANTIME") && child->hasAttribute ("milliseconds"))
            scanTimes.push_back (
                {{text (child->getStringAttribute ("format")), text (child->getStringAttribute ("file"))},
                 child->getStringAttribute ("milliseconds").getLargeIntValue()});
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

namespace
{
// The list's PLUGIN elements as they are written, which leaves out an element JUCE could not read.
std::vector<std::unique_ptr<juce::XmlElement>> pluginElementsOf (const PluginList& list)
{
    std::vector<std::unique_ptr<juce::XmlElement>> elements;

    for (const auto& [key, known] : list)
        if (known.kind == KnownFile::Kind::plugins)
            for (const auto& element : known.elements)
                if (auto written = listElementFor (key, element))
                    elements.push_back (std::move (written));

    return elements;
}
} // namespace

std::size_t countListedPlugins (const PluginList& list)
{
    return pluginElementsOf (list).size();
}

std::string writePluginList (const PluginList& list)
{
    auto children = pluginElementsOf (list);
    std::set<std::string> blacklist;

    const auto add = [&children] (const char* tag)
    {
        children.push_back (std::make_unique<juce::XmlElement> (tag));
        return children.back().get();
    };

    for (const auto& [key, known] : list)
    {
        if (known.kind == KnownFile::Kind::noPlugins)
        {
            auto* element = add ("NOPLUGINS");
            element->setAttribute ("format", fromUtf8 (key.format));
            element->setAttribute ("file", fromUtf8 (key.file));
            element->setAttribute ("fileTime", fromUtf8 (known.fileTime));
        }
        else if (known.kind == KnownFile::Kind::blacklisted)
            blacklist.insert (key.file);
    }

    // JUCE's blacklist holds identifiers, whatever format failed on them.
    for (const auto& identifier : blacklist)
        add ("BLACKLISTED")->setAttribute ("id", fromUtf8 (identifier));

    for (const auto& [key, known] : list)
    {
        if (known.scanMilliseconds < 0)
            continue;

        auto* element = add ("SCANTIME");

        if (! key.format.empty())
            element->setAttribute ("format", fromUtf8 (key.format));

        element->setAttribute ("file", fromUtf8 (key.file));
        element->setAttribute ("milliseconds", juce::String (known.scanMilliseconds));
    }

    // JUCE keeps children in a singly linked list, so each append walks it; prepending from the end does not.
    juce::XmlElement root (listRootTag);

    for (auto child = children.rbegin(); child != children.rend(); ++child)
        root.prependChildElement (child->release());

    return text (root.toString());
}

} // namespace zav
