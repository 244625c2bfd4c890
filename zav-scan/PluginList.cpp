#include "zav-scan/PluginList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zav
{
namespace
{
constexpr std::string_view rootTag = "KNOWNPLUGINS";

Result addKnowledge (PluginList& list, const std::string& file, KnownFile::Kind kind)
{
    auto [entry, added] = list.try_emplace (file);

    if (! added && (entry->second.kind != kind || kind != KnownFile::Kind::plugins))
    {
        return Result::fail ("the list says two things about " + file);
    }

    entry->second.kind = kind;
    return Result::ok();
}

Result readOtherElement (const XmlChildElement& element, PluginList& list)
{
    const auto& attributes = element.attributes;

    if (element.tag == "BLACKLISTED" && attributes.size() == 1 && attributes[0].first == "id")
        return addKnowledge (list, attributes[0].second, KnownFile::Kind::blacklisted);

    if (element.tag == "NOPLUGINS" && attributes.size() == 2 && attributes[0].first == "file" &&
        attributes[1].first == "fileTime" && ! attributes[1].second.empty())
    {
        const auto added = addKnowledge (list, attributes[0].second, KnownFile::Kind::noPlugins);

        if (added)
            list[attributes[0].second].fileTime = attributes[1].second;

        return added;
    }

    return Result::fail ("an unexpected <" + element.tag + "> element");
}
} // namespace

PluginListReading readPluginList (std::string_view text)
{
    PluginListReading reading;
    auto xml = readXmlDocument (text, rootTag);

    if (! xml.result)
    {
        reading.result = xml.result;
        return reading;
    }

    if (xml.end != text.size())
    {
        reading.result = Result::fail ("the file goes on after the list");
        return reading;
    }

    for (const auto& child : xml.children)
    {
        if (child.tag != "PLUGIN")
        {
            reading.result = readOtherElement (child, reading.list);

            if (! reading.result)
                return reading;

            continue;
        }

        PluginElement plugin;

        reading.result = readPluginElement (child, "VST", plugin); // zav-scan lists VST2 plug-ins

        if (reading.result)
            reading.result = addKnowledge (reading.list, plugin.file, KnownFile::Kind::plugins);

        if (! reading.result)
            return reading;

        auto& known = reading.list[plugin.file];

        // Members of one file scanned at different times cannot all be current.
        if (known.elements.empty())
            known.fileTime = plugin.fileTime;
        else if (known.fileTime != plugin.fileTime)
            known.fileTime.clear();

        known.elements.push_back (plugin.text);
    }
    return reading;
}

std::string writePluginList (const PluginList& list)
{
    const auto lineEnd = std::string (xmlLineEnd);
    std::string body;

    for (const auto& [file, known] : list)
        if (known.kind == KnownFile::Kind::plugins)
            for (const auto& element : known.elements)
                body += "  " + element + lineEnd;

    for (const auto& [file, known] : list)
        if (known.kind == KnownFile::Kind::noPlugins)
            body += "  " + writeChildElement ("NOPLUGINS", {{"file", file}, {"fileTime", known.fileTime}}) +
                    lineEnd;

    for (const auto& [file, known] : list)
        if (known.kind == KnownFile::Kind::blacklisted)
            body += "  " + writeChildElement ("BLACKLISTED", {{"id", file}}) + lineEnd;

    const auto root = std::string (rootTag);
    const auto prologue = std::string (xmlDeclaration) + lineEnd + lineEnd;

    if (body.empty())
        return prologue + "<" + root + "/>" + lineEnd;

    return prologue + "<" + root + ">" + lineEnd + body + "</" + root + ">" + lineEnd;
}

} // namespace zav
