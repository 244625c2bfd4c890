/*
 * Reads what a scanner printed on standard output and refuses it at the first departure from the
 * expected layout. readScannerOutput goes from front to back: the begin-scan line, the XML
 * document, one line feed, each step starting at the offset where the one before it ended. Each
 * child element then passes through readPluginElement, which checks it against the table
 * zav_plugin_attributes. readLv2BundleLines stands apart: it reads the lines that may precede the
 * begin-scan line, and as it keeps no state between calls, it can be called again on the longer
 * text when more output has arrived.
 */
#include "client/ScannerOutputParser.h"

#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace zav
{
namespace
{
// Accepts one spelling per number: "0" and "1f" pass, while "01", "1F" and an empty value do not.
// With leading zeros refused, the digit limit is also the range check, as 8 digits hold at most 32
// bits.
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

    // Refuses "-", "007" and "-0", so that a number has one spelling. The limit of 10 digits also
    // keeps the sum below within long long.
    if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && (digits.size() > 1 || negative)))
        return false;

    long long number = 0;

    for (const auto c : digits)
    {
        if (c < '0' || c > '9')
            return false;

        number = number * 10 + (c - '0');
    }

    // The negative range reaches one further: "-2147483648" passes and "2147483648" does not.
    return negative ? number <= 2147483648LL : number <= 2147483647LL;
}

bool isFormatName (const std::string& value, std::string_view format)
{
    if (! format.empty())
        return value == format;

    return std::find (std::begin (allFormats), std::end (allFormats), value) != std::end (allFormats);
}

bool hasForm (const std::string& value, zav_value_form form, std::string_view format)
{
    switch (form)
    {
    case ZAV_VALUE_TEXT:
        return true;
    case ZAV_VALUE_FORMAT_NAME:
        return isFormatName (value, format);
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

Result readPluginElement (const XmlChildElement& element, PluginElement& plugin, std::string_view format)
{
    if (element.tag != "PLUGIN")
    {
        return Result::fail ("found <" + element.tag + "> where <PLUGIN> belongs");
    }

    std::size_t index = 0;
    std::string uid, uniqueId;

    // Walks the rules and the attributes side by side; index moves on only when a rule matched.
    // With rules a, b (optional), c and attributes a, c, rule b meets c and is skipped, rule c
    // matches it, and index ends at 2. An attribute out of order or given twice is not stepped
    // over, so it shows up as a missing attribute or as one left over.
    for (const auto& rule : zav_plugin_attributes)
    {
        if (index == element.attributes.size() || element.attributes[index].first != rule.name)
        {
            if (rule.optional)
                continue;

            return Result::fail ("<PLUGIN> lacks " + std::string (rule.name) + " in its place");
        }

        const auto& value = element.attributes[index].second;

        if (! hasForm (value, rule.form, format))
        {
            return Result::fail ("<PLUGIN> has " + std::string (rule.name) + "=\"" + value.substr (0, 40) +
                                 "\"");
        }

        if (rule.name == std::string_view ("file"))
            plugin.file = value;
        else if (rule.name == std::string_view ("fileTime"))
            plugin.fileTime = value;
        else if (rule.name == std::string_view ("uid"))
            uid = value;
        else if (rule.name == std::string_view ("uniqueId"))
            uniqueId = value;

        ++index;
    }

    if (index != element.attributes.size())
    {
        return Result::fail ("<PLUGIN> has an unexpected attribute " + element.attributes[index].first);
    }

    // The scanner writes uniqueId only where JUCE's format gives a second id.
    if (uniqueId == uid)
        return Result::fail ("<PLUGIN> has a uniqueId equal to its uid");

    // Set only after the checks. On a failure plugin may already hold file or fileTime, so its
    // content counts only with an ok result.
    plugin.text = element.text;
    return Result::ok();
}

// The order of the tests matters: text[0] is read only once a colon was found past the first
// place, so text is not empty by then. The casts are needed because std::isalpha and std::isalnum
// are undefined for negative char values. "urn:a" passes, "a b:c" fails on its space.
bool hasUriScheme (std::string_view text)
{
    const auto colon = text.find (':');

    // A drive letter's path ("C:\...") would read as a URI of a one-letter scheme.
    if (isAbsolutePath (text) || colon == 0 || colon == std::string_view::npos ||
        ! std::isalpha ((unsigned char)text[0]))
        return false;

    for (const auto c : text.substr (0, colon))
        if (! std::isalnum ((unsigned char)c) && c != '+' && c != '-' && c != '.')
            return false;

    return true;
}

Lv2BundleLines readLv2BundleLines (std::string_view standardOutput)
{
    constexpr std::string_view bundleLine = ZAV_LV2_BUNDLE_LINE;
    constexpr std::string_view pluginLine = ZAV_LV2_PLUGIN_LINE;
    constexpr std::string_view holdingLine = ZAV_LV2_HOLDING_LINE;
    constexpr std::string_view heldLine = ZAV_LV2_HELD_LINE;
    Lv2BundleLines lines;
    // True when text starts with prefix, or is itself a beginning of prefix because the rest has
    // not arrived. Empty text passes, so empty output reads as incomplete rather than none.
    auto startsOrBegins = [] (std::string_view text, std::string_view prefix)
    { return text.substr (0, prefix.size()) == prefix.substr (0, text.size()); };

    if (! startsOrBegins (standardOutput, bundleLine))
        return lines;

    auto rest = standardOutput;
    // Takes a whole line off rest, or leaves rest and value untouched. A line without its line
    // feed is not taken, so a path or URI that is cut short never reaches lines.
    auto takeLine = [&] (std::string_view prefix, std::string& value)
    {
        const auto lineEnd = rest.find ('\n');

        if (rest.substr (0, prefix.size()) != prefix || lineEnd == std::string_view::npos)
            return false;

        value.assign (rest.substr (prefix.size(), lineEnd - prefix.size()));
        rest.remove_prefix (lineEnd + 1);
        return true;
    };

    lines.kind = Lv2BundleLines::Kind::incomplete;

    if (! takeLine (bundleLine, lines.folder))
        return lines;

    for (std::string uri; takeLine (pluginLine, uri);)
        lines.uris.push_back (uri);

    const auto holdingsStart = rest.size();

    for (std::string folder; takeLine (holdingLine, folder);)
    {
        auto& holding = lines.holdings.emplace_back();
        holding.folder = std::move (folder);

        for (std::string uri; takeLine (heldLine, uri);)
            holding.uris.push_back (uri);
    }

    // rest only shrinks, so the difference of its sizes is the number of bytes the holding lines
    // took.
    const auto holdingsWithinLimit = holdingsStart - rest.size() <= ZAV_LV2_HOLDING_LINES_LIMIT;

    // The begin-scan line follows them, but maybe not yet in full, nor the line before it.
    constexpr std::string_view beginScan = "Begin scan: ";
    const auto lineCut = rest.find ('\n') == std::string_view::npos &&
                         (startsOrBegins (rest, pluginLine) || startsOrBegins (rest, holdingLine) ||
                          startsOrBegins (rest, heldLine));

    // More output can still complete the lines, so the kind stays incomplete and end stays 0. Once
    // whole holding lines pass the limit, this return is skipped and they come out as malformed,
    // so a scanner that keeps printing them is not read as incomplete for ever.
    if (holdingsWithinLimit &&
        ((rest.size() < beginScan.size() && startsOrBegins (rest, beginScan)) || lineCut))
        return lines;

    auto namesBundle = [] (const std::string& folder, const std::vector<std::string>& uris)
    {
        // The size test refuses the root folder "/", which is an absolute path too.
        return folder.size() > 1 && isAbsolutePath (folder) && ! uris.empty() &&
               std::all_of (uris.begin(), uris.end(), [] (const auto& uri) { return hasUriScheme (uri); });
    };
    const auto wellFormed =
        rest.substr (0, beginScan.size()) == beginScan && namesBundle (lines.folder, lines.uris) &&
        holdingsWithinLimit &&
        std::all_of (lines.holdings.begin(), lines.holdings.end(),
                     [&] (const auto& holding) { return namesBundle (holding.folder, holding.uris); });
    lines.kind = wellFormed ? Lv2BundleLines::Kind::complete : Lv2BundleLines::Kind::malformed;
    lines.end = standardOutput.size() - rest.size();
    return lines;
}

ScannerOutputReading readScannerOutput (std::string_view standardOutput, std::string_view pluginPath,
                                        std::string_view format)
{
    // The scan of an LV2 bundle folder describes the bundle's plug-ins, each by its URI.
    const auto namesUris = format == lv2Format && ! hasUriScheme (pluginPath);

    ScannerOutputReading reading;

    if (standardOutput.empty())
    {
        reading.result = Result::fail ("nothing on standard output");
        return reading;
    }

    const auto line = readBeginScanLine (standardOutput, format, pluginPath);

    if (line.kind != BeginScanLineReading::Kind::matches)
    {
        reading.result = Result::fail (line.kind == BeginScanLineReading::Kind::namesAnotherRequest
                                           ? "the begin-scan line names another request"
                                           : "no begin-scan line");
        return reading;
    }

    const auto document = standardOutput.substr (line.end);

    if (document.empty())
    {
        reading.result = Result::fail ("no document after the begin-scan line");
        return reading;
    }

    const auto xml = readXmlDocument (document, rootTag);

    if (! xml.result)
    {
        reading.result = xml.result;
        return reading;
    }

    const auto rest = document.substr (xml.end);

    // xml.end already lies past the line end that closes the document, so exactly one further line
    // feed must be left.
    if (rest != "\n")
    {
        reading.result = Result::fail (rest.empty() ? "the document lacks its final line feed"
                                                    : "standard output goes on after the document");
        return reading;
    }

    // A document without children skips this loop and gives an ok result with no plug-ins. When a
    // later child fails, the earlier ones stay in reading.plugins, so a caller has to look at
    // result first.
    for (const auto& child : xml.children)
    {
        PluginElement plugin;

        reading.result = readPluginElement (child, plugin, format);

        if (! reading.result)
            return reading;

        if (namesUris ? ! hasUriScheme (plugin.file) : plugin.file != pluginPath)
        {
            reading.result = Result::fail ("a <PLUGIN> names another file");
            return reading;
        }

        reading.plugins.push_back (std::move (plugin));
    }
    return reading;
}
} // namespace zav
