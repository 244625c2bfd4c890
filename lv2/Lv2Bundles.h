#pragma once

#include "lv2/Lv2PluginHolders.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zav
{
/** True when folder holds a manifest.ttl, which makes it an LV2 bundle. */
bool isLv2Bundle (const std::string& folder);

/** Reads folder/manifest.ttl with relative URIs resolved against it, as lilv reads it. */
Lv2Manifest readLv2Manifest (const std::string& folder);

/** The version of the plug-in of the bundle folder as lilv reads it: lv2:minorVersion and lv2:microVersion
    from the manifest and the plug-in's rdfs:seeAlso files, each as atoi reads it, both 0 unless both are
    given. */
Lv2Version readLv2PluginVersion (const std::string& folder, const std::string& uri);

/** The part of a bundle's URIs that holds asked, when they are dealt in turn to as few parts of at most
    partSize as take them all: the URI at index i goes to part i % parts, so that URIs asked one after another
    in their order fall in different parts. All of them when partSize is 0 or not below their number; none
    when asked is not among them. */
std::vector<std::string> lv2BundlePartOf (const std::vector<std::string>& uris, const std::string& asked,
                                          std::size_t partSize);

/** The bundles directly in the folders (in the folders' order, each folder's as it lists them) whose manifest
    reads to its end and declares no plug-in nor a dynamic manifest: the specifications. */
std::vector<std::string> findLv2SpecificationBundles (const std::vector<std::string>& folders);

/** The environment variable through which zav-scan hands the scanner the specification bundles of the LV2
    search path, colon-separated, so that no scan has to read every bundle's manifest to find them. */
inline constexpr const char* lv2SpecificationsVariable = "ZAV_LV2_SPECIFICATIONS";
} // namespace zav
