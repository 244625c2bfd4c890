#include "collection/ScannerOutputParser.h"

#include "scan/ArchitectureLabel.h"

namespace zav
{
namespace
{
enum class ValueForm
{
    text,
    formatName,
    hexadecimal32,
    hexadecimal64,
    flag,
    signedDecimal
};

struct AttributeRule
{
    const char* name;
    ValueForm form;
    bool optional;
};

const AttributeRule pluginAttributes[] = {{"name", ValueForm::text, false},
                                          {"descriptiveName", ValueForm::text, true},
                                          {"format", ValueForm::formatName, false},
                                          {"category", ValueForm::text, false},
                                          {"manufacturer", ValueForm::text, false},
                                          {"version", ValueForm::text, false},
                                          {"file", ValueForm::text, false},
                                          {"uid", ValueForm::hexadecimal32, false},
                                          {"isInstrument", ValueForm::flag, false},
                                          {"fileTime", ValueForm::hexadecimal64, false},
                                          {"infoUpdateTime", ValueForm::hexadecimal64, false},
                                          {"numInputs", ValueForm::signedDecimal, false},
                                          {"numOutputs", ValueForm::signedDecimal, false},
                                          {"isShell", ValueForm::flag, false}};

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

    if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && (digits.size() > 1 || negative)))
        return false;

    long long number = 0;

    for (const auto c : digits)
    {
        if (c < '0' || c > '9')
            return false;

        number = number * 10 + (c - '0');
    }

    return negative ? number <= 2147483648LL : number <= 2147483647LL;
}

bool hasForm (const std::string& value, ValueForm form)
{
    switch (form)
    {
    case ValueForm::text:
        return true;
    case ValueForm::formatName:
        return value == "VST";
    case ValueForm::hexadecimal32:
        return isLowerHex (value, 8);
    case ValueForm::hexadecimal64:
        return isLowerHex (value, 16);
    case ValueForm::flag:
        return value == "0" || value == "1";
    case ValueForm::signedDecimal:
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

    for (const auto& rule : pluginAttributes)
    {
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

    if (index != element.attributes.size())
    {
        problem = "<PLUGIN> has an unexpected attribute " + element.attributes[index].first;
        return false;
    }

    plugin.text = element.text;
    return true;
}

std::string beginScanLine (std::string_view path)
{
    // As the library quotes a text: no second quote where the path already has one.
    std::string quoted (path);

    if (quoted.empty())
        quoted = "\"\"";
    else
    {
        if (quoted.front() != '"')
            quoted.insert (0, 1, '"');

        if (quoted.back() != '"')
            quoted += '"';
    }

    return "Begin scan: format: VST; fileOrIdentifier: " + quoted + "; architecture: " + architectureLabel +
           "\n";
}

ScannerOutputReading readScannerOutput (std::string_view standardOutput, std::string_view pluginPath)
{
    ScannerOutputReading reading;
    const auto expectedLine = beginScanLine (pluginPath);

    if (standardOutput.empty())
    {
        reading.problem = "nothing on standard output";
        return reading;
    }

    if (standardOutput.substr (0, expectedLine.size()) != expectedLine)
    {
        reading.problem = standardOutput.substr (0, 11) == "Begin scan:"
                              ? "the begin-scan line names another request"
                              : "no begin-scan line";
        return reading;
    }

    const auto document = standardOutput.substr (expectedLine.size());

    if (document.empty())
    {
        reading.problem = "no document after the begin-scan line";
        return reading;
    }

    const auto xml = readXmlDocument (document, "VALIDPLUGINDESCRIPTIONS");

    if (! xml.readable)
    {
        reading.problem = xml.problem;
        return reading;
    }

    const auto rest = document.substr (xml.end);

    if (rest != "\n")
    {
        reading.problem = rest.empty() ? "the document lacks its final line feed"
                                       : "standard output goes on after the document";
        return reading;
    }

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
