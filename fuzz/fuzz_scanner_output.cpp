// What zav-scan and the host library do with the standard output of a scanner that ended with status 0: judge
// it strictly (the begin-scan line of the request, one document, one line feed), then keep each description
// in a list through JUCE's own reading of it. The input is the request's format and its file or identifier,
// each on a line of its own, followed by the scanner's standard output; the host library also reads the lines
// an LV2 scan by bundle starts with.
#include "client/ScanOutcome.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/list/ListReader.h"
#include "zav-scan/list/ListWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view input (reinterpret_cast<const char*> (data), size);
    const auto formatEnd = input.find ('\n');
    const auto pathEnd =
        input.find ('\n', formatEnd == std::string_view::npos ? input.size() : formatEnd + 1);

    if (pathEnd == std::string_view::npos)
        return 0;

    const std::string format (input.substr (0, formatEnd));
    const std::string file (input.substr (formatEnd + 1, pathEnd - formatEnd - 1));

    zav::ProcessResult result; // exited with status 0
    result.end.kind = zav::ProcessEnd::Kind::exited;
    result.standardOutput = std::string (input.substr (pathEnd + 1));
    const auto outcome = zav::judgeScan (file, result, format);

    if (const auto lines = zav::readLv2BundleLines (result.standardOutput);
        lines.kind == zav::Lv2BundleLines::Kind::complete &&
        (lines.end > result.standardOutput.size() || lines.folder.empty() || lines.uris.empty()))
    {
        std::fprintf (stderr,
                      "complete LV2 bundle lines without a bundle, a plug-in or an end in the output\n");
        std::abort();
    }
    else if (lines.kind == zav::Lv2BundleLines::Kind::complete)
    {
        // A holding bundle's claim reaches a later scanner: an absolute folder and URIs, never less.
        for (const auto& holding : lines.holdings)
            if (holding.folder.empty() || holding.folder.front() != '/' || holding.uris.empty() ||
                ! std::all_of (holding.uris.begin(), holding.uris.end(), zav::hasUriScheme))
            {
                std::fprintf (stderr, "a holding bundle without an absolute folder or URIs\n");
                std::abort();
            }
    }

    zav::PluginList list;

    for (const auto& plugin : outcome.plugins)
        list[{format, plugin.file}].elements.push_back (plugin.text);

    // Every description the strict reader takes must come back from the list zav-scan writes with it.
    const auto reading = zav::readPluginList (zav::writePluginList (list));
    std::size_t readBack = 0;

    for (const auto& [key, known] : reading.list)
        readBack += known.elements.size();

    if (! reading.result || readBack != outcome.plugins.size())
    {
        std::fprintf (stderr, "%zu descriptions were taken, %zu read back from the list: %s\n",
                      outcome.plugins.size(), readBack, reading.result.getErrorMessage().c_str());
        std::abort();
    }

    return 0;
}
