#pragma once

#include "client/XmlText.h"
#include "util/SharedText.h"

#include <string>
#include <string_view>
#include <vector>

namespace zav
{
/** One plug-in type as the scanner described it. */
struct PluginElement
{
    SharedText text;      // the element's bytes as the scanner wrote them, from "<PLUGIN" to "/>"
    std::string file;     // its file attribute, decoded
    std::string fileTime; // its fileTime attribute: the file's modification time in milliseconds, hexadecimal
};

/** Checks that an element is a PLUGIN element with the scanner's attributes in their order and form, of
    the given format, or of any format the scanner knows when format is empty. */
Result readPluginElement (const XmlChildElement& element, PluginElement& plugin,
                          std::string_view format = {});

/** What a finished scan printed on standard output, read strictly. */
struct ScannerOutputReading
{
    Result result = Result::ok(); // failed when the output is not what a finished scan prints
    std::vector<PluginElement> plugins;
};

/** Reads the standard output of a scan of pluginPath in format: the begin-scan line, one document, one line
    feed. Each description names pluginPath, except in the scan of an LV2 bundle folder, where each names a
    plug-in URI. */
ScannerOutputReading readScannerOutput (std::string_view standardOutput, std::string_view pluginPath,
                                        std::string_view format);

/** The lines that the scan of an LV2 URI in whole-bundle mode (ZAV_LV2_WHOLE_BUNDLE_VARIABLE) starts with. */
struct Lv2BundleLines
{
    enum class Kind
    {
        none,       // the output does not start with them: it is that of the URI's own request
        incomplete, // so far well-formed, but not all there yet
        complete,   // the bundle request's own output starts at end
        malformed
    };

    /** Another bundle that the scanner found holds every plug-in its manifest declares
        (ZAV_LV2_HOLDINGS_VARIABLE): a claim to check, never a fact. */
    struct Holding
    {
        std::string folder;            // absolute
        std::vector<std::string> uris; // the plug-ins lilv takes from it
    };

    Kind kind = Kind::none;
    std::string folder;            // the bundle folder, absolute
    std::vector<std::string> uris; // the plug-ins lilv takes from it
    std::vector<Holding> holdings; // when asked for, in the order the scanner gave them
    std::size_t end = 0;
};

/** Reads the whole-bundle lines at the start of a scanner's standard output, or of what of it has arrived. */
Lv2BundleLines readLv2BundleLines (std::string_view standardOutput);

/** True when text starts with a URI scheme and a colon, as an LV2 plug-in's identifier does, and is no
    absolute path (on Windows a drive letter's). */
bool hasUriScheme (std::string_view text);
} // namespace zav
