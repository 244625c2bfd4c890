#include "zav-scan/formats/ScanFormat.h"

#include "client/Lv2BundlePolicy.h"
#include "lv2/Lv2Bundles.h"
#include "lv2/Lv2SearchPath.h"
#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"
#include "zav-scan/BundleList.h"
#include "zav-scan/PluginSearch.h"
#include "zav-scan/formats/CandidatePieces.h"
#include "zav-scan/formats/PlatformFormats.h"

#include <algorithm>
#include <iterator>
#include <map>

namespace zav
{
namespace
{
// What the search found: the plug-in URIs each bundle holds.
struct Lv2SearchState final : ScanFormatState
{
    Lv2PluginHolders holders{readLv2PluginVersion};
    std::map<std::string, std::vector<std::string>> declared; // the plug-ins of each readable manifest
};

// A bundle's pieces are its plug-ins, which the list keeps under their URIs, as a JUCE host does; how they
// are split is the LV2 bundle policy's.
class Lv2BundlePieces final : public CandidatePieces
{
public:
    // A dynamic manifest names no plug-in, so such a bundle has none and is not split.
    std::vector<std::string> piecesOf (const std::string& bundle, const PluginSearch& search) const override
    {
        const auto* state = search.stateOf<Lv2SearchState> (lv2ScanFormat());
        return state != nullptr ? state->holders.urisOf (bundle) : std::vector<std::string>();
    }

    bool splitsAfter (Outcome wholeScan) const override { return splitsLv2Bundle (wholeScan); }

    // The scanner of a part need not read every manifest to find the bundle when the search vouches that
    // lilv takes every plug-in the bundle declares from it.
    std::vector<std::string> environmentForPart (const std::string& bundle,
                                                 const PluginSearch& search) const override
    {
        const auto* state = search.stateOf<Lv2SearchState> (lv2ScanFormat());

        if (state == nullptr)
            return {};

        const auto declared = state->declared.find (bundle);
        const auto& held = state->holders.urisOf (bundle);

        if (declared == state->declared.end() || held.empty() || held != declared->second)
            return {};

        return {std::string (ZAV_LV2_HOLDER_VARIABLE) + "=" + absolutePath (bundle)};
    }

    std::vector<std::string> environmentForPieces (const std::vector<std::string>& bundles,
                                                   const Environment& environment) const override
    {
        const auto* variable = environment ("LV2_PATH");
        auto path = variable != nullptr ? std::string (variable) : std::string();

        if (variable == nullptr)
            for (const auto& folder : lv2ScanFormat().getDefaultLocationsToSearch (environment))
                path += (path.empty() ? "" : std::string (1, pathListSeparator())) + folder;

        return {lv2PathForPluginsAlone (bundles, path)};
    }

    void takeOverPieces (CandidateOutcome& whole, std::vector<CandidateOutcome>::iterator pieces,
                         std::vector<CandidateOutcome>::iterator end,
                         std::vector<CandidateOutcome>& failedAlone) const override
    {
        takeOverLv2PluginScans (whole, pieces, end, failedAlone);
    }

    CandidateOutcome pieceFailedEarlier (const std::string& uri) const override
    {
        return lv2PluginFailedAloneEarlier (uri);
    }
};

class Lv2Format final : public ScanFormat
{
public:
    const char* getName() const override { return lv2Format; }

    std::vector<EntrySymbol> getEntrySymbols() const override
    {
        return {{"lv2_descriptor", SymbolKind::function}};
    }

    // An LV2 plug-in is a bundle folder (isBundle), whose manifest names its modules.
    std::vector<std::string_view> getFileSuffixes() const override { return {}; }

    // LV2_PATH replaces the usual folders, as lilv reads it.
    std::vector<std::string> getDefaultLocationsToSearch (const Environment& environment) const override
    {
        if (const auto* variable = environment ("LV2_PATH"))
            return expandLv2Path (variable, environment);

        return lv2UsualFolders (environment);
    }

    bool isBundle (const std::string& folder) const override { return isLv2Bundle (folder); }

    // The bundles are loaded as lilv loads those of a search path of the paths searched (LV2_PATH's folders,
    // when none is given), so that each holds the URIs lilv, and the scanner, take from it. A bundle of
    // specifications alone holds no plug-in, nor does one whose plug-ins lilv all takes from others; one
    // whose manifest cannot be read is the scanner's to judge.
    void addBundles (const std::vector<std::string>& bundles, const std::vector<std::string>& searched,
                     PluginSearch& search) const override
    {
        auto& state = search.stateOf<Lv2SearchState> (*this);
        auto& holders = state.holders;
        std::map<std::string, Lv2Manifest> manifests;

        for (const auto& bundle : bundles)
            if (const auto& manifest = manifests.emplace (bundle, readLv2Manifest (bundle)).first->second;
                manifest.readable)
                state.declared[bundle] = manifest.pluginUris;

        for (const auto& bundle : inLilvLoadOrder (bundles, searched))
            holders.load (bundle, manifests.at (bundle));

        std::vector<std::string> candidates;
        std::copy_if (bundles.begin(), bundles.end(), std::back_inserter (candidates),
                      [&] (const std::string& bundle)
                      {
                          const auto& manifest = manifests.at (bundle);
                          return ! manifest.readable || manifest.dynamic || ! holders.urisOf (bundle).empty();
                      });
        addBundlesAsCandidates (*this, candidates, search);
    }

    // The specification bundles of the scanner's search path (these folders, as the scanner expands them),
    // found once here so that no scan reads every bundle's manifest to find them; nothing when a bundle's
    // path holds the list's separator, and the scanner then finds them itself.
    std::vector<std::string> getScannerEnvironment (const Environment& environment) const override
    {
        std::string bundles;

        for (const auto& bundle : findLv2SpecificationBundles (getDefaultLocationsToSearch (environment)))
        {
            if (bundle.find (pathListSeparator()) != std::string::npos)
                return {};

            bundles += (bundles.empty() ? "" : std::string (1, pathListSeparator())) + bundle;
        }

        return {std::string (lv2SpecificationsVariable) + "=" + bundles};
    }

    bool takesModule (const ModuleExports&, bool) const override { return false; }

    // A plug-in URI is no path, and stays.
    bool doesPluginStillExist (const std::string& identifier) const override
    {
        return fileMayStillExist (identifier);
    }

    bool pluginNeedsRescanning (const std::string& bundle, const KnownFile& known) const override
    {
        return bundleChangedSinceDescribed (bundle, known);
    }

    const CandidatePieces* getPieces() const override
    {
        static const Lv2BundlePieces pieces;
        return &pieces;
    }
};
} // namespace

const ScanFormat& lv2ScanFormat()
{
    static const Lv2Format format;
    return format;
}
} // namespace zav
