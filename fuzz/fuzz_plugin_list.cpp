// An earlier list as zav-scan --update reads it: the file, in pieces, read leniently as JUCE reads it,
// refused when it is no plug-in list; a list it takes goes the run's whole way (grouped by bundle, planned,
// merged with the run's outcomes, ungrouped) and is written back, to be read again with nothing lost.
#include "protocol/ScanProtocol.h"
#include "util/FileDescriptor.h"
#include "util/WriteAll.h"
#include "zav-scan/BundleList.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/PluginSearch.h"
#include "zav-scan/ScanPlan.h"
#include "zav-scan/list/ListReader.h"
#include "zav-scan/list/ListWriter.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace
{
// The bundles of a search made once, of the LV2 plug-ins that the seed lists name (one declared by both
// bundles, so that the first holds it) and a VST3 bundle. Their folder goes at once, so that a run stopped
// by a fault leaves nothing behind: no list's time can be theirs anyway, so each run scans them again.
const zav::PluginSearch& searchOfBundles()
{
    static const auto search = []
    {
        const auto* temporary = std::getenv ("TMPDIR");
        auto folder = std::string (temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                      "/zav-fuzz-plugin-list-XXXXXX";

        if (::mkdtemp (folder.data()) == nullptr)
            return zav::PluginSearch();

        const char* bundles[][3] = {{"mda.lv2", "Ambience", "Bandisto"}, {"more.lv2", "BeatBox", "Bandisto"}};

        for (const auto& bundle : bundles)
        {
            std::filesystem::create_directory (folder + "/" + bundle[0]);
            std::ofstream manifest (folder + "/" + bundle[0] + "/manifest.ttl");

            for (const auto* name : {bundle[1], bundle[2]})
                manifest << "<http://drobilla.net/plugins/mda/" << name
                         << "> a <http://lv2plug.in/ns/lv2core#Plugin> .\n";
        }

        std::filesystem::create_directories (folder + "/x.vst3/Contents/x86_64-linux");
        auto found = zav::findPlugins ({&zav::lv2ScanFormat(), &zav::vst3ScanFormat()}, {folder}, true);
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
        return found;
    }();
    return search;
}

// zav-scan's run over the list, stopped before any scan ended: a scan cut short keeps what the list held.
zav::PluginList mergedAfterAnInterruptedRun (const zav::PluginList& earlier)
{
    const auto& search = searchOfBundles();
    auto grouped = zav::groupBundles (earlier, search);
    auto plan = zav::planRun (search, grouped, false);
    std::vector<zav::CandidateOutcome> scans;

    for (const auto& target : plan.toScan)
    {
        scans.emplace_back();
        scans.back().format = target.format;
        scans.back().file = target.identifier;
        scans.back().outcome = zav::Outcome::interrupted;
    }

    zav::forgetPluginsOfRescannedBundles (grouped, search, scans);
    auto outcomes = std::move (plan.reused);
    outcomes.insert (outcomes.end(), scans.begin(), scans.end());
    return zav::mergeRun (std::move (grouped), search, outcomes).list;
}

// Whether the run may drop the entry: a format it searched, or a blacklisting, of a file that is gone.
bool mayBeGone (const zav::PluginFileKey& key)
{
    const auto* format = key.format.empty() ? &zav::lv2ScanFormat() : zav::findScanFormat (key.format);
    return format != nullptr && searchOfBundles().byFormat.count (format->getName()) != 0 &&
           ! format->doesPluginStillExist (key.file);
}

// Each entry read comes back of the same kind, with its first description (a piece keeps its first) when
// that is compared (the writer writes times in one case).
void expectNothingLost (const zav::PluginList& earlier, const zav::PluginList& later, bool sameElements,
                        const std::string& text)
{
    for (const auto& [key, known] : earlier)
    {
        const auto* after = zav::findKnown (later, key.format, key.file);

        if (after == nullptr ? mayBeGone (key)
                             : after->kind == known.kind &&
                                   (known.elements.empty() ||
                                    (! after->elements.empty() &&
                                     (! sameElements || after->elements[0] == known.elements[0]))))
            continue;

        std::fprintf (stderr, "the run lost what the list says of %s %s:\n%s\n", key.format.c_str(),
                      key.file.c_str(), text.c_str());
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto reading = zav::readPluginList (text);

    // zav-scan reads the file in pieces, and must take from it what the whole text holds; small pieces put
    // every construct of the input across their edges.
    const zav::FileDescriptor file (::memfd_create ("list", MFD_CLOEXEC));

    if (file.isOpen() && zav::writeAll (file.get(), text))
    {
        const auto pieces = zav::readPluginListFile (file.get(), 7);

        if (pieces.readError == 0 && (pieces.result.getErrorMessage() != reading.result.getErrorMessage() ||
                                      ! (pieces.list == reading.list)))
        {
            std::fprintf (stderr, "the file read in pieces gives another list: \"%s\" against \"%s\"\n",
                          pieces.result.getErrorMessage().c_str(), reading.result.getErrorMessage().c_str());
            std::abort();
        }
    }

    if (! reading.result)
        return 0;

    // A list zav-scan writes must be one that its next run takes, or that run would stop with status 2.
    const auto merged = mergedAfterAnInterruptedRun (reading.list);
    const auto written = zav::writePluginList (merged);
    const auto again = zav::readPluginList (written);

    if (! again.result)
    {
        std::fprintf (stderr, "the list written is refused: %s\n%s\n", again.result.getErrorMessage().c_str(),
                      written.c_str());
        std::abort();
    }

    expectNothingLost (reading.list, merged, true, written);
    expectNothingLost (merged, again.list, false, written);
    return 0;
}
