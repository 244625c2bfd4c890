// What the host library does with the standard output of a scanner that ended with status 0 when it was
// asked for an LV2 URI and scanned that URI's whole bundle (Lv2BundleScans): the whole-bundle lines, the
// bundle's output judged strictly (or the URI's own, when the lines are not complete), and each description
// through JUCE's own XML and PluginDescription, as OutOfProcessScanner reads it. The input is the URI asked
// for, on a line of its own, followed by the scanner's standard output.
#include "client/Lv2BundlePolicy.h"
#include "client/ScanCandidate.h"
#include "host/HostScanSteps.h"
#include "protocol/ScanProtocol.h"

#include <zav/OutOfProcessScanner.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
[[noreturn]] void fail (const char* what, const std::string& element)
{
    std::fprintf (stderr, "%s:\n%s\n", what, element.c_str());
    std::abort();
}

// The strict reader took the element, so JUCE must read it, and name the plug-in as the reader did: the
// host files each description under the identifier JUCE gives it.
void checkReadByJuce (const std::string& element, const std::string& identifier)
{
    const auto description = zav::readScannedDescription (element);

    if (description == nullptr)
        fail ("JUCE cannot read a PLUGIN element the strict reader took", element);

    if (description->fileOrIdentifier.toStdString() != identifier ||
        description->pluginFormatName.toStdString() != zav::lv2Format)
        fail ("JUCE reads another file or format than the strict reader", element);
}
} // namespace

// Declared for JUCE's warnings, which ask for a declaration of every function that is not static.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view input (reinterpret_cast<const char*> (data), size);
    const auto uriEnd = input.find ('\n');

    // Only an identifier with a URI scheme is scanned by its bundle.
    if (uriEnd == std::string_view::npos || ! zav::hasUriScheme (input.substr (0, uriEnd)))
        return 0;

    zav::HostScanRequest request;
    request.formatName = zav::lv2Format;
    request.fileOrIdentifier = std::string (input.substr (0, uriEnd));

    zav::ProcessResult result; // exited with status 0
    result.end.kind = zav::ProcessEnd::Kind::exited;
    result.standardOutput = std::string (input.substr (uriEnd + 1));

    auto lines = zav::readLv2BundleLinesFor (result.standardOutput, request.fileOrIdentifier);
    const auto complete = lines.kind == zav::Lv2BundleLines::Kind::complete;

    if (complete && (lines.end > result.standardOutput.size() || lines.folder.empty()))
        fail ("complete LV2 bundle lines without a bundle or an end in the output", result.standardOutput);

    auto scan =
        zav::judgeLv2BundleScan (request, request.fileOrIdentifier, std::move (lines), std::move (result));

    // A bundle's scan answers each of its URIs from its descriptions; any other scan is the URI's own.
    if (complete && zav::endOf (scan.outcome.outcome) == zav::HostScanEnd::described)
    {
        for (const auto& [uri, elements] : zav::lv2DescriptionsByUri (scan.outcome))
            for (const auto& element : elements)
                checkReadByJuce (element, uri);

        return 0;
    }

    for (const auto& element : zav::hostResultOf (std::move (scan.outcome)).pluginElements)
        checkReadByJuce (element, request.fileOrIdentifier);

    return 0;
}
