#pragma once

#include <functional>
#include <map>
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

/** True when folder holds a manifest.ttl, which makes it an LV2 bundle. */
bool isLv2Bundle (const std::string& folder);

/** Reads folder/manifest.ttl with relative URIs resolved against it, as lilv reads it. */
Lv2Manifest readLv2Manifest (const std::string& folder);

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

/** The version of the plug-in of the bundle folder as lilv reads it: lv2:minorVersion and lv2:microVersion
    from the manifest and the plug-in's rdfs:seeAlso files, each as atoi reads it, both 0 unless both are
    given. */
Lv2Version readLv2PluginVersion (const std::string& folder, const std::string& uri);

/** Which bundle lilv takes each plug-in URI from as it loads bundles one after another. The first bundle
    that declares a URI holds it, unless a later one declares it with a higher version: lilv then unloads the
    earlier bundle whole, its other plug-ins too. A bundle that declares a URI held with a higher version is
    passed over whole. */
class Lv2PluginHolders
{
public:
    using VersionOf = std::function<Lv2Version (const std::string& bundle, const std::string& uri)>;

    explicit Lv2PluginHolders (VersionOf readVersion = readLv2PluginVersion);

    /** Loads the bundle, which declares these URIs, after those loaded before. */
    void load (const std::string& bundle, const std::vector<std::string>& declared);

    /** The bundle lilv takes the URI from, empty for none. */
    std::string bundleOf (const std::string& uri) const;

    /** The URIs lilv takes from the bundle, sorted. */
    std::vector<std::string> urisOf (const std::string& bundle) const;

private:
    VersionOf versionOf;
    std::map<std::string, std::string> bundleOfUri;
    std::map<std::string, std::vector<std::string>> urisOfBundle;
};

/** The bundles directly in the folders (in the folders' order, each folder's as it lists them) whose manifest
    reads to its end and declares no plug-in nor a dynamic manifest: the specifications. */
std::vector<std::string> findLv2SpecificationBundles (const std::vector<std::string>& folders);

/** The environment variable through which zav-scan hands the scanner the specification bundles of the LV2
    search path, colon-separated, so that no scan has to read every bundle's manifest to find them. */
inline constexpr const char* lv2SpecificationsVariable = "ZAV_LV2_SPECIFICATIONS";
} // namespace zav
