#include "zav-scan/formats/ScanFormat.h"

#include "client/XmlText.h"
#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"
#include "util/Text.h"
#include "zav-scan/BundleList.h"
#include "zav-scan/formats/PlatformFormats.h"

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

    // A bundle folder (isBundle), on Windows also the module file alone.
    std::vector<std::string_view> getFileSuffixes() const override { return vst3FileSuffixes(); }

    // As JUCE's VST3 host: VST3_PATH's folders come before the usual ones, not instead of them.
    std::vector<std::string> getDefaultLocationsToSearch (const Environment& environment) const override
    {
        auto folders = splitPathList (environment ("VST3_PATH"));
        const auto usual = vst3UsualFolders (environment);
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
        // The search of files inside a bundle may have found its module file already.
        const auto& found = search.byFormat[getName()].candidates;
        std::vector<std::string> candidates;

        for (const auto& bundle : bundles)
            if (auto candidate = vst3CandidateOf (bundle);
                std::find (found.begin(), found.end(), candidate) == found.end())
                candidates.push_back (std::move (candidate));

        addBundlesAsCandidates (*this, candidates, search);
    }

    // A module file that is no readable module is the scanner's to judge.
    bool takesModule (const ModuleExports& exports, bool) const override
    {
        return ! exports.readable || exports.exportsAnyOf (getEntrySymbols());
    }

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
