#pragma once

#include "client/XmlText.h"

#include <string>
#include <string_view>
#include <vector>

namespace zav
{
/** One plug-in type as the scanner described it. */
struct PluginElement
{
    std::string text;     // the element's bytes as the scanner wrote them, from "<PLUGIN" to "/>"
    std::string file;     // its file attribute, decoded
    std::string fileTime; // its fileTime attribute: the file's modification time in milliseconds, hexadecimal
};

/** Checks that an element is a PLUGIN element of the format with the scanner's attributes in their order and
   form. */
Result readPluginElement (const XmlChildElement& element, std::string_view formatName, PluginElement& plugin);

/** What a finished scan printed on standard output, read strictly. */
struct ScannerOutputReading
{
    Result result = Result::ok(); // failed when the output is not what a finished scan prints
    std::vector<PluginElement> plugins;
};

/** Reads the standard output of a scan of pluginPath in the format: the begin-scan line, one document, one
   line feed. */
ScannerOutputReading readScannerOutput (std::string_view standardOutput, std::string_view formatName,
                                        std::string_view pluginPath);
} // namespace zav
