#include "zav-scan/PluginList.h"

#include "protocol/ScanProtocol.h"
#include "zav-scan/JucePluginDescription.h"

#include <algorithm>
#include <set>

namespace zav
{
namespace
{
const char* const listRootTag = "KNOWNPLUGINS";

// A list is KNOWNPLUGINS and its entries; this leaves room for a hand-edited list's extra levels.
constexpr int listDepthLimit = 16;

// Where the markup at text[at] ends (just past end), or the text's end when it is not closed.
std::size_t pastEnd (std::string_view text, std::size_t at, std::string_view end)
{
    const auto found = text.find (end, at);
    return found == std::string_view::npos ? text.size() : found + end.size();
}

// JUCE's XmlDocument (7.0.5 and 8) expands a DOCTYPE's entities with no bound, reads nested elements by
// recursion, and loops for ever on text that follows a processing instruction inside an element: what it
// would choke on is refused before it parses. No plug-in list holds a DOCTYPE, a processing instruction
// after the declaration, or more than a few levels. This follows only XML's outline (comments, CDATA,
// tags and their quoted values), as JUCE's parser does, so that no nesting hides from it.
Result screenList (std::string_view text)
{
    int depth = 0;
    auto at = text.find_first_not_of (" \t\r\n");

    if (at != std::string_view::npos && text.compare (at, 5, "<?xml") == 0)
        at = pastEnd (text, at, "?>");

    for (at = text.find ('<', at); at != std::string_view::npos; at = text.find ('<', at))
    {
        const auto markup = text.substr (at);

        if (markup.rfind ("<!--", 0) == 0)
            at = pastEnd (text, at + 4, "-->");
        else if (markup.rfind ("<![CDATA[", 0) == 0)
            at = pastEnd (text, at, "]]>");
        else if (markup.rfind ("<!", 0) == 0)
            return Result::fail ("it holds a DOCTYPE or another declaration, which no plug-in list has");
        else if (markup.rfind ("<?", 0) == 0)
            return Result::fail ("it holds a processing instruction after the XML declaration");
        else if (markup.rfind ("</", 0) == 0)
        {
            depth = std::max (depth - 1, 0);
            at = pastEnd (text, at, ">");
        }
        else
        {
            // A tag, to its '>' outside quoted values; it opens a level unless it ends with "/>".
            char quote = 0, last = 0;

            for (++at; at < text.size() && (quote != 0 || text[at] != '>'); ++at)
            {
                // JUCE skips a comment or processing instruction here, whose quotes would hide what follows.
                if (quote == 0 && text[at] == '<')
                    return Result::fail ("it is not XML (a '<' inside a tag)");

                if (quote == 0 && (text[at] == '"' || text[at] == '\''))
                    quote = text[at];
                else if (text[at] == quote)
                    quote = 0;

                if (quote == 0 && text[at] != ' ' && text[at] != '\t' && text[at] != '\r' && text[at] != '\n')
                    last = text[at];
            }

            if (last != '/' && ++depth > listDepthLimit)
                return Result::fail ("its elements nest more than " + std::to_string (listDepthLimit) +
                                     " levels deep");
        }
    }

    return Result::ok();
}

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

    // Members of one file scanned at different times cannot all be current.
    if (known.elements.empty())
        known.fileTime = fileTime;
    else if (known.fileTime != fileTime)
        known.fileTime.clear();

    known.elements.push_back (
        text (element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())));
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

    // The scanner writes uid alone, as JUCE's VST2 format fills both with the plug-in's id; a list without
    // uniqueId would give every type of it uniqueId 0 in a host.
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

    // createStringFromData drops a byte-order mark and reads UTF-16 too, as a hand-edited list may be.
    const auto source = juce::String::createStringFromData (bytes.data(), (int)bytes.size());

    if (reading.result = screenList (source.toStdString()); ! reading.result)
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
