#include "zav-scan/list/ListWriter.h"

#include "zav-scan/JucePluginDescription.h"
#include "zav-scan/list/ListXml.h"

#include <cstring>
#include <set>

namespace zav
{
namespace
{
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
