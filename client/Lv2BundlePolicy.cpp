#include "client/Lv2BundlePolicy.h"

#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"

#include <algorithm>
#include <iterator>

namespace zav
{
bool splitsLv2Bundle (Outcome bundleScan)
{
    return isBlacklisted (bundleScan);
}

namespace
{
// The folder that holds a bundle; a root ("/", "C:\\") keeps its separator.
std::string holderOf (const std::string& bundle)
{
    const auto cut = lastPathSeparator (bundle);
    const auto atRoot = cut == 0 || (pathSeparator == '\\' && cut == 2 && bundle[1] == ':');
    return bundle.substr (0, atRoot ? cut + 1 : cut);
}
} // namespace

// The scanner finds a plug-in by its URI in LV2_PATH's bundles, or the usual folders', so the folders that
// hold the split bundles come first.
std::string lv2PathForPluginsAlone (const std::vector<std::string>& bundles, const std::string& searchPath)
{
    std::vector<std::string> folders;

    for (const auto& bundle : bundles)
        if (const auto folder = holderOf (bundle);
            std::find (folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back (folder);

    auto path = searchPath;

    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        path = *folder + (path.empty() ? "" : std::string (1, pathListSeparator())) + path;

    return "LV2_PATH=" + path;
}

void takeOverLv2PluginScans (CandidateOutcome& bundle, std::vector<CandidateOutcome>::iterator pieces,
                             std::vector<CandidateOutcome>::iterator end,
                             std::vector<CandidateOutcome>& failedAlone)
{
    const auto count = end - pieces;

    // Cut short, the bundle keeps what the earlier list says of it.
    if (std::any_of (pieces, end, [] (const auto& piece) { return ! ranToAnEnd (piece.outcome); }))
    {
        bundle.outcome = Outcome::interrupted;
        bundle.reason += "; interrupted while its plug-ins were scanned alone";
        return;
    }

    std::vector<PluginElement> plugins;
    std::size_t described = 0;

    for (; pieces != end; ++pieces)
    {
        if (pieces->outcome == Outcome::scanned)
        {
            // A URI has no modification time of its own: its descriptions are as new as the bundle's.
            for (auto& plugin : pieces->plugins)
                plugins.push_back ({std::move (plugin.text), std::move (plugin.file), bundle.fileTime});

            ++described;
            continue;
        }

        // Only a failure stays on the list under the plug-in's URI: the bundle's entry stands for the rest.
        pieces->fileTime.clear();
        pieces->plugins.clear();
        failedAlone.push_back (std::move (*pieces));
    }

    bundle.reason += "; split into per-plug-in scans, which described " + std::to_string (described) +
                     " of " + std::to_string (count) + " plug-ins";
    bundle.outcome = plugins.empty() ? Outcome::noPlugin : Outcome::scanned;
    bundle.plugins = std::move (plugins);
}

CandidateOutcome lv2PluginFailedAloneEarlier (const std::string& uri)
{
    CandidateOutcome blacklisted;
    blacklisted.file = uri;
    blacklisted.format = lv2Format;
    blacklisted.outcome = Outcome::blacklisted;
    blacklisted.reason = "failed earlier, scanned alone (blacklisted)";
    blacklisted.reused = true;
    return blacklisted;
}

std::size_t lv2BundlePartSize (unsigned int threads, std::size_t pluginsToScan)
{
    if (threads <= 1)
        return 0;

    const std::size_t parts = 4 * (std::size_t)threads;
    return std::max<std::size_t> (1, (pluginsToScan + parts - 1) / parts);
}

std::string lv2BundlePartEntry (std::size_t partSize)
{
    return partSize == 0 ? std::string()
                         : std::string (ZAV_LV2_BUNDLE_PART_VARIABLE) + "=" + std::to_string (partSize);
}

std::vector<std::string> lv2UrisAskedLater (const Lv2BundleLines& lines, const std::string& asked)
{
    std::vector<std::string> others;
    std::copy_if (lines.uris.begin(), lines.uris.end(), std::back_inserter (others),
                  [&asked] (const auto& other) { return other != asked; });
    return others;
}

std::map<std::string, std::vector<std::string>> lv2DescriptionsByUri (const CandidateOutcome& bundleScan)
{
    std::map<std::string, std::vector<std::string>> byUri;

    for (const auto& plugin : bundleScan.plugins)
        byUri[plugin.file].push_back (plugin.text.str());

    return byUri;
}

std::string lv2ReasonAloneAfterBundle (const std::string& folder, const std::string& bundleFailure)
{
    return " (alone, after the scan of its bundle " + (folder.empty() ? "" : folder + " ") +
           "failed: " + bundleFailure + ")";
}
} // namespace zav
