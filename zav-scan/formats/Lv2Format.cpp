#include "zav-scan/formats/ScanFormat.h"

#include "protocol/ScanProtocol.h"
#include "util/Files.h"
#include "zav-scan/BundleList.h"
#include "zav-scan/Lv2Bundles.h"
#include "zav-scan/PluginSearch.h"

namespace zav
{
namespace
{
class Lv2Format final : public ScanFormat
{
public:
    const char* getName() const override { return lv2Format; }

    // LV2_PATH replaces the usual folders, as lilv reads it.
    std::vector<std::string> getDefaultLocationsToSearch (const Environment& environment) const override
    {
        if (const auto* variable = environment ("LV2_PATH"))
            return splitColonList (variable);

        return usualFolders (environment, {"/.lv2"}, {"/usr/local/lib/lv2", "/usr/lib/lv2"});
    }

    bool isBundle (const std::string& folder) const override { return isLv2Bundle (folder); }

    // A bundle of specifications alone holds no plug-in; one whose manifest cannot be read is the scanner's
    // to judge.
    void addBundle (const std::string& bundle, PluginSearch& search) const override
    {
        auto manifest = readLv2Manifest (bundle);

        if (manifest.readable && manifest.pluginUris.empty() && ! manifest.dynamic)
            return;

        ScanFormat::addBundle (bundle, search);
        search.lv2Uris[bundle] = std::move (manifest.pluginUris);
    }

    bool pluginNeedsRescanning (const std::string& bundle, const KnownFile& known) const override
    {
        return bundleChangedSinceDescribed (bundle, known);
    }

    // A bundle's scan fails as a whole when one of its plug-ins crashes or hangs the scanner; each plug-in is
    // then scanned alone by its URI, and only those that fail alone are blacklisted, as a JUCE host
    // blacklists an LV2 plug-in. A dynamic manifest names none, so such a bundle is not split.
    std::vector<std::string> piecesOfFailedCandidate (const std::string& bundle,
                                                      const PluginSearch& search) const override
    {
        const auto uris = search.lv2Uris.find (bundle);
        return uris != search.lv2Uris.end() ? uris->second : std::vector<std::string>();
    }
};
} // namespace

const ScanFormat& lv2ScanFormat()
{
    static const Lv2Format format;
    return format;
}
} // namespace zav
