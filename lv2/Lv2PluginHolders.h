#pragma once

#include "util/FileSystem.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zav
{
/** What an LV2 bundle's manifest.ttl declares, read as text without loading any of the bundle's code. */
struct Lv2Manifest
{
    bool readable = false;               // a regular manifest.ttl that parsed to its end
    std::vector<std::string> pluginUris; // the subjects declared lv2:Plugin, sorted, each once
    bool dynamic = false;                // declares a dynamic manifest, whose plug-ins only its code names

    /** A bundle of specifications alone: read to its end, no plug-in and no dynamic manifest. */
    bool specificationsOnly() const { return readable && pluginUris.empty() && ! dynamic; }
};

/** A plug-in's version, by which lilv chooses between two bundles that declare its URI: minor, then micro. */
struct Lv2Version
{
    int minor = 0;
    int micro = 0;

    bool operator<(const Lv2Version& other) const
    {
        return std::tie (minor, micro) < std::tie (other.minor, other.micro);
    }
};

/** Which bundle lilv takes each plug-in URI from as it loads bundles one after another: the one rule of which
    bundle holds a URI, which zav-scan's search and the scanner's URI lookup both follow (a host reads it from
    the scanner's whole-bundle lines). A bundle whose manifest does not read to its end is not loaded. The
    first bundle that declares a URI holds it, unless a later one declares it with a higher version: lilv
    then unloads the earlier bundle whole, its other plug-ins too. A bundle that declares a URI held with a
    higher version is passed over whole. Versions are read only for URIs that two bundles declare, and not
    where the two are one folder reached by two paths. */
class Lv2PluginHolders
{
public:
    /** Reads the version of the plug-in of that URI in that bundle (lv2/Lv2Bundles.h's
        readLv2PluginVersion). */
    using VersionOf = std::function<Lv2Version (const std::string& bundle, const std::string& uri)>;

    explicit Lv2PluginHolders (VersionOf readVersion);

    /** Loads the bundle, whose manifest reads so, after those loaded before. */
    void load (const std::string& bundle, const Lv2Manifest& manifest);

    /** The bundle lilv takes the URI from, empty for none. */
    std::string bundleOf (const std::string& uri) const;

    /** The URIs lilv takes from the bundle, sorted; none when it takes none. The reference lives as long as
        this object, until the next load. */
    const std::vector<std::string>& urisOf (const std::string& bundle) const;

private:
    bool sameFolder (const std::string& bundle, const std::string& other);

    VersionOf versionOf;
    std::map<std::string, std::optional<FileIdentity>> identities; // of the bundles looked at, by path
    std::map<std::string, std::string> bundleOfUri;
    std::map<std::string, std::vector<std::string>> urisOfBundle;
};

/** The bundles in the order lilv loads them from these search folders: those directly in a search folder by
    the folders' order, each folder's in the order the system lists them (lilv's walk); then the others, by
    their folder's path, each folder's as it lists them. */
std::vector<std::string> inLilvLoadOrder (const std::vector<std::string>& bundles,
                                          const std::vector<std::string>& searchFolders);
} // namespace zav
