#pragma once

// LV2 bundles that the Windows tests write beside the fixture bundle: plug-ins declared in a manifest alone,
// which the scanner describes from it without loading their module.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

/** Writes the bundle folder (a path in UTF-8) with a manifest that declares each URI a plug-in named by the
    URI's last part. */
inline void writeLv2Bundle (const std::string& bundle, const std::vector<std::string>& uris)
{
    std::filesystem::create_directories (bundle);
    std::ofstream manifest (bundle + "\\manifest.ttl");
    manifest << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n";

    for (const auto& uri : uris)
        manifest << "<" << uri << "> a lv2:Plugin ; lv2:binary <plugin.dll> ; doap:name \""
                 << uri.substr (uri.rfind (':') + 1) << "\" .\n";
}
