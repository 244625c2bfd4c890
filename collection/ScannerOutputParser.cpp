/*
 * Checks a scanner's standard output strictly and takes the plug-in elements out of it.
 * readScannerOutput works from front to back, cutting off the begin-scan line, then the XML
 * document, then the final line feed, and hands each child element to readPluginElement, which
 * holds its attributes against the table zav_plugin_attributes. The first mismatch ends the
 * reading with a problem text. readPluginList calls readPluginElement too, so stored lists and
 * fresh output meet the same rules.
 */
#include "collection/ScannerOutputParser.h"

#include "protocol/ScanProtocol.h"

namespace zav
{
namespace
{
// Accepts one spelling per number: "0" and "1f" pass, while "", "01" and "1F" fail.
bool isLowerHex (std::string_view value, std::size_t maxDigits)
{
    if (value.empty() || value.size() > maxDigits || (value.size() > 1 && value[0] == '0'))
        return false;

    for (const auto c : value)
        if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;

    return true;
}

bool isInt32Decimal (std::string_view value)
{
    const auto negative = ! value.empty() && value[0] == '-';
    const auto digits = value.substr (negative ? 1 : 0);

    // Ten digits are enough for 2147483648 and keep the sum below well inside long long. "-0" and
    // "007" are refused, so a number has one spelling here too.
    if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && (digits.size() > 1 || negative)))
        return false;

    long long number = 0;

    for (const auto c : digits)
    {
        if (c < '0' || c > '9')
            return false;

        number = number * 10 + (c - '0');
    }

    // The negative side reaches one further: -2147483648 passes, 2147483648 does not.
    return negative ? number <= 2147483648LL : number <= 2147483647LL;
}

bool hasForm (const std::string& value, zav_value_form form)
{
    switch (form)
    {
    case ZAV_VALUE_TEXT:
        return true;
    case ZAV_VALUE_FORMAT_NAME:
        return value == "VST";
    case ZAV_VALUE_HEX32:
        return isLowerHex (value, 8);
    case ZAV_VALUE_HEX64:
        return isLowerHex (value, 16);
    case ZAV_VALUE_FLAG:
        return value == "0" || value == "1";
    case ZAV_VALUE_INT32:
        return isInt32Decimal (value);
    }

    return false;
}
} // namespace

bool readPluginElement (const XmlChildElement& element, PluginElement& plugin, std::string& problem)
{
    if (element.tag != "PLUGIN")
    {
        problem = "found <" + element.tag + "> where <PLUGIN> belongs";
        return false;
    }

    std::size_t index = 0;

    for (const auto& rule : zav_plugin_attributes)
    {
        // A missing optional attribute leaves index where it is, so the next rule is tried on the
        // same attribute. With rules a, b (optional) and c, and attributes a and c, rule b is
        // skipped and c matches.
        if (index == element.attributes.size() || element.attributes[index].first != rule.name)
        {
            if (rule.optional)
                continue;

            problem = "<PLUGIN> lacks " + std::string (rule.name) + " in its place";
            return false;
        }

        const auto& value = element.attributes[index].second;

        if (! hasForm (value, rule.form))
        {
            problem = "<PLUGIN> has " + std::string (rule.name) + "=\"" + value.substr (0, 40) + "\"";
            return false;
        }

        if (rule.name == std::string_view ("file"))
            plugin.file = value;
        else if (rule.name == std::string_view ("fileTime"))
            plugin.fileTime = value;

        ++index;
    }

    // Attributes that no rule took are left over here, such as an unknown name at the end.
    if (index != element.attributes.size())
    {
        problem = "<PLUGIN> has an unexpected attribute " + element.attributes[index].first;
        return false;
    }

    plugin.text = element.text;
    return true;
}

ScannerOutputReading readScannerOutput (std::string_view standardOutput, std::string_view pluginPath)
{
    ScannerOutputReading reading;

    if (standardOutput.empty())
    {
        reading.problem = "nothing on standard output";
        return reading;
    }

    const auto line = readBeginScanLine (standardOutput, "VST", pluginPath);

    if (line.kind != BeginScanLineReading::Kind::matches)
    {
        reading.problem = line.kind == BeginScanLineReading::Kind::namesAnotherRequest
                              ? "the begin-scan line names another request"
                              : "no begin-scan line";
        return reading;
    }

    const auto document = standardOutput.substr (line.end);

    if (document.empty())
    {
        reading.problem = "no document after the begin-scan line";
        return reading;
    }

    const auto xml = readXmlDocument (document, rootTag);

    if (! xml.readable)
    {
        reading.problem = xml.problem;
        return reading;
    }

    const auto rest = document.substr (xml.end);

    // Exactly one line feed has to follow, so output cut off just before it is not taken for
    // complete.
    if (rest != "\n")
    {
        reading.problem = rest.empty() ? "the document lacks its final line feed"
                                       : "standard output goes on after the document";
        return reading;
    }

    // A document without children is still readable and leaves plugins empty. A failure part way
    // keeps the earlier elements in plugins, with readable false.
    for (const auto& child : xml.children)
    {
        PluginElement plugin;

        if (! readPluginElement (child, plugin, reading.problem))
            return reading;

        if (plugin.file != pluginPath)
        {
            reading.problem = "a <PLUGIN> names another file";
            return reading;
        }

        reading.plugins.push_back (std::move (plugin));
    }

    reading.readable = true;
    return reading;
}
} // namespace zav
