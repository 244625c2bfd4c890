#include "zav-scan/formats/ScanFormat.h"

#include "protocol/ScanProtocol.h"
#include "zav-scan/formats/PlatformFormats.h"

namespace zav
{
namespace
{
class VstFormat final : public ScanFormat
{
public:
    const char* getName() const override { return vstFormat; }

    std::vector<EntrySymbol> getEntrySymbols() const override
    {
        return {{"VSTPluginMain", SymbolKind::function}, {"main", SymbolKind::function}};
    }

    std::vector<std::string_view> getFileSuffixes() const override { return vstFileSuffixes(); }

    std::vector<std::string> getDefaultLocationsToSearch (const Environment& environment) const override
    {
        return vstFoldersToSearch (environment);
    }

    bool isBundle (const std::string&) const override { return false; }

    void addBundles (const std::vector<std::string>& bundles, const std::vector<std::string>&,
                     PluginSearch& search) const override
    {
        addBundlesAsCandidates (*this, bundles, search);
    }

    // A file that is no readable module is the scanner's to judge, and so is one named as a path itself that
    // exports no other format's entry symbol either (a LADSPA one).
    bool takesModule (const ModuleExports& exports, bool named) const override
    {
        return ! exports.readable || exports.exportsAnyOf (getEntrySymbols()) ||
               (named && exports.exported.empty());
    }

    bool pluginNeedsRescanning (const std::string&, const KnownFile&) const override { return false; }

    bool doesPluginStillExist (const std::string& file) const override { return fileMayStillExist (file); }

    const CandidatePieces* getPieces() const override { return nullptr; }

    std::vector<std::string> getScannerEnvironment (const Environment&) const override { return {}; }
};
} // namespace

const ScanFormat& vstScanFormat()
{
    static const VstFormat format;
    return format;
}
} // namespace zav
