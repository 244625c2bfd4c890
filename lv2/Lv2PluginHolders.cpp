#include "lv2/Lv2PluginHolders.h"

#include "util/FileSystem.h"

#include <dirent.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

namespace zav
{
Lv2PluginHolders::Lv2PluginHolders (VersionOf readVersion) : versionOf (std::move (readVersion)) {}

bool Lv2PluginHolders::sameFolder (const std::string& bundle, const std::string& other)
{
    auto identityOf = [this] (const std::string& path)
    {
        auto known = identities.find (path);

        if (known == identities.end())
        {
            const auto status = statusOf (path);
            known =
                identities.emplace (path, status.isFolder() ? std::optional (status.identity) : std::nullopt)
                    .first;
        }

        return known->second;
    };

    const auto identity = identityOf (bundle);
    return identity && identity == identityOf (other);
}

void Lv2PluginHolders::load (const std::string& bundle, const Lv2Manifest& manifest)
{
    // lilv keeps nothing of a bundle whose manifest it could not read to its end.
    if (! manifest.readable)
        return;

    std::set<std::string> replaced;

    for (const auto& uri : manifest.pluginUris)
    {
        const auto holder = bundleOfUri.find (uri);

        // One folder reached by two paths (a link in another folder of the search path) gives the same
        // versions, so the first keeps the plug-in without reading them, which would read every data file.
        if (holder == bundleOfUri.end() || holder->second == bundle || sameFolder (holder->second, bundle))
            continue;

        const auto later = versionOf (bundle, uri);
        const auto earlier = versionOf (holder->second, uri);

        if (earlier < later)
            replaced.insert (holder->second);
        else if (later < earlier)
            return; // lilv passes over the whole bundle
    }

    // lilv unloads a replaced plug-in's whole bundle, its other plug-ins too.
    for (const auto& earlier : replaced)
    {
        for (const auto& uri : urisOfBundle[earlier])
            bundleOfUri.erase (uri);

        urisOfBundle.erase (earlier);
    }

    // Of equal versions, the first bundle keeps the plug-in.
    auto& own = urisOfBundle[bundle];

    for (const auto& uri : manifest.pluginUris)
        if (bundleOfUri.try_emplace (uri, bundle).second)
            own.push_back (uri);

    std::sort (own.begin(), own.end());
}

std::string Lv2PluginHolders::bundleOf (const std::string& uri) const
{
    const auto holder = bundleOfUri.find (uri);
    return holder != bundleOfUri.end() ? holder->second : std::string();
}

const std::vector<std::string>& Lv2PluginHolders::urisOf (const std::string& bundle) const
{
    static const std::vector<std::string> none;
    const auto uris = urisOfBundle.find (bundle);
    return uris != urisOfBundle.end() ? uris->second : none;
}

namespace
{
// The position of each name in its folder as the system lists it, which is the order of lilv's walk.
std::map<std::string, std::size_t> listingOrder (const std::string& folder)
{
    std::map<std::string, std::size_t> positions;

    if (auto* entries = ::opendir (folder.c_str()))
    {
        while (const auto* entry = ::readdir (entries))
            positions.emplace (entry->d_name, positions.size());

        ::closedir (entries);
    }

    return positions;
}
} // namespace

std::vector<std::string> inLilvLoadOrder (const std::vector<std::string>& bundles,
                                          const std::vector<std::string>& searchFolders)
{
    std::vector<std::string> folders;

    for (const auto& folder : searchFolders)
        folders.push_back (absolutePath (folder));

    std::map<std::string, std::map<std::string, std::size_t>> listings;
    using Key = std::tuple<std::size_t, std::string, std::size_t, std::string>;
    std::vector<Key> keys;

    for (const auto& bundle : bundles)
    {
        const auto slash = lastPathSeparator (bundle);
        const auto folder = slash == std::string::npos ? std::string (".")
                                                       : bundle.substr (0, std::max<std::size_t> (slash, 1));
        const auto name = slash == std::string::npos ? bundle : bundle.substr (slash + 1);
        const auto searched = std::find (folders.begin(), folders.end(), folder);
        auto listing = listings.find (folder);

        if (listing == listings.end())
            listing = listings.emplace (folder, listingOrder (folder)).first;

        const auto position = listing->second.find (name);
        keys.emplace_back (
            static_cast<std::size_t> (searched - folders.begin()), searched == folders.end() ? folder : "",
            position != listing->second.end() ? position->second : std::numeric_limits<std::size_t>::max(),
            bundle);
    }

    std::sort (keys.begin(), keys.end());
    std::vector<std::string> ordered;

    for (auto& key : keys)
        ordered.push_back (std::move (std::get<3> (key)));

    return ordered;
}
} // namespace zav
