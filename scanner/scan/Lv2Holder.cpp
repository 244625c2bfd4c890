#include "scan/FormatScans.h"

#include "lv2/Lv2Bundles.h"

#include <algorithm>

// The parent vouches that lilv takes from this bundle every plug-in its manifest declares, so the manifest
// alone says which; only that it still declares the URI is checked, as the bundle may have changed since.
Lv2Declaration findLv2DeclarationIn (const juce::String& folder, const juce::String& uri)
{
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (folder);
    const auto path = bundle.getFullPathName().toStdString();
    Lv2Declaration declaration;

    if (! zav::isLv2Bundle (path))
        return declaration;

    const auto manifest = zav::readLv2Manifest (path);
    const auto& uris = manifest.pluginUris;

    if (! manifest.readable || ! std::binary_search (uris.begin(), uris.end(), uri.toStdString()))
        return declaration;

    declaration.bundle = bundle;

    for (const auto& declaredHere : uris)
        declaration.takenFromHere.add (juce::String::fromUTF8 (declaredHere.c_str()));

    return declaration;
}
