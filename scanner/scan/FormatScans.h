#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "protocol/ScanProtocol.h"

#include <string>
#include <vector>

/** What the scanner does in one format of the protocol's list: whether it takes a request's file or
    identifier (checked before any plug-in code runs), and how it describes what that holds. */
struct FormatScan
{
    bool (*accepts) (const juce::String& fileOrIdentifier);
    void (*findAllTypes) (juce::OwnedArray<juce::PluginDescription>& results,
                          const juce::String& fileOrIdentifier);
};

/** Each format's scan, defined in that format's file: vstFormatScan and the like (ZAV_PLUGIN_FORMATS). */
#define ZAV_DECLARE_FORMAT_SCAN(stem, name, readableName) extern const FormatScan stem##FormatScan;
ZAV_PLUGIN_FORMATS (ZAV_DECLARE_FORMAT_SCAN)
#undef ZAV_DECLARE_FORMAT_SCAN

/** Adds a description per descriptor of a LADSPA file: JUCE's, with each descriptor's own maker and ports. */
void findLadspaTypes (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& file);

/** Adds JUCE's description of each class of a VST3 bundle, its texts read from the whole of each of the
    plug-in's text fields and no further. */
void findVst3Types (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& bundle);

/** Adds the description of the LV2 plug-in with this URI, as JUCE's LV2 host describes it once mended. */
void findLv2Types (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& uri);

/** The bundle of the search path that lilv takes an LV2 plug-in URI from, found by reading the manifests in
    lilv's order and, where two bundles declare a URI, the versions lilv chooses by (none when no manifest
    declares the URI, or lilv passes over every bundle that does), and the plug-in URIs that lilv takes from
    that bundle, which a scan of each URI also describes from it. */
struct Lv2Declaration
{
    /** Another bundle that holds every plug-in its manifest declares, as the search found it. */
    struct Holding
    {
        std::string folder;
        std::vector<std::string> uris; // in URI order
    };

    juce::File bundle;
    juce::StringArray takenFromHere; // in URI order
    std::vector<Holding> holdings;   // by the search alone, every such bundle in lilv's load order
};

Lv2Declaration findLv2Declaration (const juce::String& uri);

/** The declaration of the URI by the bundle folder alone that a parent found holds it and every plug-in its
    manifest declares: that folder, and the plug-ins that manifest declares, when it reads to its end and
    declares the URI; else none. */
Lv2Declaration findLv2DeclarationIn (const juce::String& folder, const juce::String& uri);

/** Adds the description of every LV2 plug-in of the bundle folder, or of those of part when it is not
    empty, each as findLv2Types describes it. */
void findLv2BundleTypes (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& folder,
                         const juce::StringArray& part = {});

/** The LV2 search path's folders, in order, read as zav-scan reads them and each made absolute (a relative
    one, ~name/ of a user the system does not know among them, against the working folder): lilv cannot name
    a bundle in a relative folder by a file URI, and crashes on one. As the LV2 convention has it, LV2_PATH,
    when set, is the search path; else JUCE's folders on this platform. */
std::vector<juce::File> lv2SearchPathFolders();

/** True when the path is no URI but a folder that holds a manifest.ttl: an LV2 bundle. */
bool isLv2BundleFolder (const juce::String& path);

/** True when the text is a URI by its scheme, the test JUCE's LV2 host applies to an identifier. */
bool looksLikeLv2Uri (const juce::String& text);
