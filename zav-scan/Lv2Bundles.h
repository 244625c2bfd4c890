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
};

/** True when folder holds a manifest.ttl, which makes it an LV2 bundle. */
bool isLv2Bundle (const std::string& folder);

/** Reads folder/manifest.ttl with relative URIs resolved against it, as lilv reads it. */
Lv2Manifest readLv2Manifest (const std::string& folder);
} // namespace zav
