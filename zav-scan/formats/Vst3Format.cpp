#include "zav-scan/formats/ScanFormat.h"

#include "client/XmlText.h"
#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"
#include "util/Text.h"
#include "zav-scan/BundleList.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace zav
{
namespace
{
// An attribute's value as JUCE's String::getHexValue32 reads it: each hexadecimal digit in turn, whatever
// else stands between them, so that only the last eight count.
std::uint32_t hexValue32 (std::string_view escaped)
{
    std::string value;

    if (! unescapeAttributeValue (escaped, value))
        value = escaped;

    std::uint32_t result = 0;

    for (const auto c : value)
    {
        const auto digit = c >= '0' && c <= '9'   ? c - '0'
                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;

        if (digit >= 0)
            result = (result << 4) | (std::uint32_t)digit;
    }

    return result;
}

// Earlier scanners wrote JUCE's uniqueId as uid too, where JUCE's VST3 format gives a class two ids: a type
// with one id in both fields is out of date, and scanned again it gets both.
bool describedWithOneId (const KnownFile& known)
{
    return std::any_of (known.elements.begin(), known.elements.end(),
                        [] (const SharedText& element)
                        {
                            return hexValue32 (attributeOf (element.str(), "uid")) ==
                                   hexValue32 (attributeOf (element.str(), "uniqueId"));
                        });
}

class Vst3Format final : public ScanFormat
{
public:
    const char* getName() const override { return vst3Format; }

    std::vector<EntrySymbol> getEntrySymbols() const override
    {
        return {{"GetPluginFactory", SymbolKind::function}};
    }

    // On Linux a VST3 plug-in is a bundle folder (isBundle), never a plain file of that name.
    std::vector<std::string_view> getFileSuffixes() const override { return {}; }

    // As JUCE's VST3 host: VST3_PATH's folders come before the usual ones, not instead of them.
    std::vector<std::string> getDefaultLocationsToSearch (const Environment& environment) const override
    {
        auto folders = splitPathList (environment ("VST3_PATH"));
        const auto usual = usualFolders (environment, {"/.vst3"}, {"/usr/local/lib/vst3", "/usr/lib/vst3"});
        folders.insert (folders.end(), usual.begin(), usual.end());
        return folders;
    }

    bool isBundle (const std::string& folder) const override
    {
        return endsWithIgnoringCase (folder, ".vst3");
    }

    void addBundles (const std::vector<std::string>& bundles, const std::vector<std::string>&,
                     PluginSearch& search) const override
    {
        addBundlesAsCandidates (*this, bundles, search);
    }

    bool takesModule (const ModuleExports&, bool) const override { return false; }

    bool pluginNeedsRescanning (const std::string& bundle, const KnownFile& known) const override
    {
        return describedWithOneId (known) || bundleChangedSinceDescribed (bundle, known);
    }

    bool doesPluginStillExist (const std::string& bundle) const override
    {
        return fileMayStillExist (bundle);
    }

    const CandidatePieces* getPieces() const override { return nullptr; }

    std::vector<std::string> getScannerEnvironment (const Environment&) const override { return {}; }
};
} // namespace

const ScanFormat& vst3ScanFormat()
{
    static const Vst3Format format;
    return format;
}
} // namespace zav
