#include "zav-scan/formats/ScanFormat.h"

#include "protocol/ScanProtocol.h"
#include "util/Files.h"
#include "zav-scan/BundleList.h"
#include "lv2/Lv2Bundles.h"
#include "zav-scan/PluginSearch.h"

#include <algorithm>
#include <cctype>

namespace zav
{
namespace
{
// As lilv expands each folder of LV2_PATH before it reads it: $NAME (capitals, digits and underscores) is the
// variable's value, and a ~ before a slash or at the end is $HOME; a variable that is not set stays as
// written.
std::string expandedAsLilvDoes (const std::string& folder, const Environment& environment)
{
    std::string out;
    const auto valueOf = [&environment] (const std::string& name)
    {
        const auto* value = environment (name.c_str());
        return value != nullptr ? std::string (value) : "$" + name;
    };

    for (std::size_t at = 0; at < folder.size();)
    {
        if (folder[at] == '$')
        {
            auto end = at + 1;

            while (end < folder.size() && (std::isupper ((unsigned char)folder[end]) ||
                                           std::isdigit ((unsigned char)folder[end]) || folder[end] == '_'))
                ++end;

            out += valueOf (folder.substr (at + 1, end - at - 1));
            at = end;
        }
        else if (folder[at] == '~' && (at + 1 == folder.size() || folder[at + 1] == '/'))
        {
            out += valueOf ("HOME");
            ++at;
        }
        else
            out += folder[at++];
    }

    return out;
}

class Lv2Format final : public ScanFormat
{
public:
    const char* getName() const override { return lv2Format; }

    // LV2_PATH replaces the usual folders, as lilv reads it.
    std::vector<std::string> getDefaultLocationsToSearch (const Environment& environment) const override
    {
        if (const auto* variable = environment ("LV2_PATH"))
        {
            std::vector<std::string> folders;

            for (const auto& folder : splitColonList (variable))
                folders.push_back (expandedAsLilvDoes (folder, environment));

            return folders;
        }

        return usualFolders (environment, {"/.lv2"}, {"/usr/local/lib/lv2", "/usr/lib/lv2"});
    }

    bool isBundle (const std::string& folder) const override { return isLv2Bundle (folder); }

    // A bundle of specifications alone holds no plug-in; one whose manifest cannot be read is the scanner's
    // to judge. A plug-in URI belongs to the first bundle that declares it (bundles come by path), as lilv
    // keeps the first of two plug-ins of one URI, so a bundle whose plug-ins all belong to others holds none.
    void addBundle (const std::string& bundle, PluginSearch& search) const override
    {
        auto manifest = readLv2Manifest (bundle);
        std::vector<std::string> own;

        for (auto& uri : manifest.pluginUris)
            if (search.lv2BundleOf.try_emplace (uri, bundle).second)
                own.push_back (std::move (uri));

        // A bundle of specifications alone, or one whose plug-ins another bundle already declared.
        if (manifest.readable && own.empty() && ! manifest.dynamic)
            return;

        ScanFormat::addBundle (bundle, search);
        search.lv2Uris[bundle] = std::move (own);
    }

    // The specification bundles of the scanner's search path (these folders, as the scanner expands them),
    // found once here so that no scan reads every bundle's manifest to find them; nothing when a bundle's
    // path holds the list's separator, and the scanner then finds them itself.
    std::vector<std::string> getScannerEnvironment (const Environment& environment) const override
    {
        std::string bundles;

        for (const auto& bundle : findLv2SpecificationBundles (getDefaultLocationsToSearch (environment)))
        {
            if (bundle.find (':') != std::string::npos)
                return {};

            bundles += (bundles.empty() ? "" : ":") + bundle;
        }

        return {std::string (lv2SpecificationsVariable) + "=" + bundles};
    }

    bool pluginNeedsRescanning (const std::string& bundle, const KnownFile& known) const override
    {
        return bundleChangedSinceDescribed (bundle, known);
    }

    // A bundle's scan fails as a whole when one of its plug-ins crashes or hangs the scanner; each plug-in is
    // then scanned alone by its URI, and only those that fail alone are blacklisted, as a JUCE host
    // blacklists an LV2 plug-in. A dynamic manifest names none, so such a bundle is not split.
    // The scanner finds a plug-in by its URI in LV2_PATH's bundles, or the usual folders', so the folders
    // that hold the split bundles come first, where the bundle given by a path outside them is found too.
    std::vector<std::string> environmentForPieces (const std::vector<std::string>& bundles,
                                                   const Environment& environment) const override
    {
        std::vector<std::string> folders;

        for (const auto& bundle : bundles)
            if (const auto folder = bundle.substr (0, std::max<std::size_t> (bundle.rfind ('/'), 1));
                std::find (folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back (folder);

        const auto* variable = environment ("LV2_PATH");
        auto path = variable != nullptr ? std::string (variable) : std::string();

        if (variable == nullptr)
            for (const auto& folder : getDefaultLocationsToSearch (environment))
                path += (path.empty() ? "" : ":") + folder;

        for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
            path = *folder + (path.empty() ? "" : ":") + path;

        return {"LV2_PATH=" + path};
    }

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
