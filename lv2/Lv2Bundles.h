#pragma once

#include <string>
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

/** The bundles directly in the folders (in the folders' order, each folder's as it lists them) whose manifest
    reads to its end and declares no plug-in nor a dynamic manifest: the specifications. */
std::vector<std::string> findLv2SpecificationBundles (const std::vector<std::string>& folders);

/** The environment variable through which zav-scan hands the scanner the specification bundles of the LV2
    search path, colon-separated, so that no scan has to read every bundle's manifest to find them. */
inline constexpr const char* lv2SpecificationsVariable = "ZAV_LV2_SPECIFICATIONS";
} // namespace zav
