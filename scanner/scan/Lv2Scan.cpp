#include "scan/FormatScans.h"

#include "lv2/Lv2Bundles.h"
#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"

// lilv's internal header, not its public one: the scan reads fields of lilv's private structs (the world's
// model, URIs, root class and class cache, a plug-in's URI node) and rebuilds the world's class cache
// (ensurePluginClasses), which no public call does. It holds only for the lilv that JUCE compiles in.
// Read as C++, these C headers trip clang's warnings about their nullability marks and their NULLs.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wnullability-extension"
#pragma clang diagnostic ignored "-Wzero-as-null-pointer-constant"
#endif
extern "C"
{
#include "juce_lv2_config.h"
#include "lilv_internal.h"

#include "filesystem.h"
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// A new lilv in JUCE may move, retype or repurpose these private fields and internal calls, which may still
// compile and then scan wrong; so the build stops here until they have been checked against the new lilv.
static_assert (
    std::string_view (LILV_VERSION) == "0.24.12",
    "JUCE's bundled lilv is no longer 0.24.12: check what scanner/scan/Lv2Scan.cpp uses of lilv_internal.h "
    "against the new lilv (LilvWorld's model, uris.rdf_a, lv2_plugin_class and plugin_classes, which "
    "ensurePluginClasses frees and replaces; LilvPlugin's plugin_uri; LilvPluginClass's uri; "
    "LilvNode's node; lilv_plugin_classes_new, lilv_node_new_from_node and whether "
    "lilv_world_load_plugin_classes still adds to the cache it finds), then update this version");

// The fields' types too, should a new lilv come without a new version number.
template <typename Field, typename Type> constexpr bool lilvFieldIs = std::is_same_v<Field, Type>;
static_assert (lilvFieldIs<decltype (LilvWorld::model), SordModel*> &&
                   lilvFieldIs<decltype (std::declval<LilvWorld>().uris.rdf_a), SordNode*> &&
                   lilvFieldIs<decltype (LilvWorld::lv2_plugin_class), LilvPluginClass*> &&
                   lilvFieldIs<decltype (LilvWorld::plugin_classes), LilvPluginClasses*> &&
                   lilvFieldIs<decltype (LilvPlugin::plugin_uri), LilvNode*> &&
                   lilvFieldIs<decltype (LilvPluginClass::uri), LilvNode*> &&
                   lilvFieldIs<decltype (LilvNode::node), SordNode*>,
               "a private field of JUCE's bundled lilv that scanner/scan/Lv2Scan.cpp uses has a new type");

// JUCE's table of the LV2 specification texts it compiles in. Its header defines the table's function, which
// JUCE's own LV2 host already holds, so the declarations are repeated here as that header has them.
namespace juce::lv2
{
struct BundleResource
{
    const char* name;
    const char* contents;
};

struct Bundle
{
    const char* name;
    std::vector<BundleResource> contents;

    static std::vector<Bundle> getAllBundles();
};
} // namespace juce::lv2

// JUCE 7.0.5's LV2 host is not used for the scan, because it ignores LV2_PATH, reads texts as Latin-1, writes
// its specification files to a temporary folder that a killed scan leaves behind, and caches the plug-in
// classes before it loads them (so class and instrument flag are wrong unless lv2-dev is installed). This
// builds the same description JUCE's getDescription builds, on the lilv JUCE compiles in.
namespace
{
struct WorldFree
{
    void operator() (LilvWorld* world) const { lilv_world_free (world); }
};

struct NodeFree
{
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};

struct CharFree
{
    void operator() (char* text) const { lilv_free (text); }
};

using Node = std::unique_ptr<LilvNode, NodeFree>;

juce::String takeText (LilvNode* node)
{
    const Node owned (node);
    return owned != nullptr ? juce::String::fromUTF8 (lilv_node_as_string (owned.get())) : juce::String();
}

// Parses JUCE's copy of the core specification, which defines the plug-in classes, straight into the world's
// model: lilv loads a bundle only from files, and nothing of a scan is to outlive its process.
void addJuceCoreSpecification (LilvWorld& world)
{
    for (const auto& bundle : juce::lv2::Bundle::getAllBundles())
    {
        if (juce::String (bundle.name) != "core")
            continue;

        for (const auto& resource : bundle.contents)
        {
            const auto base = "file:///juce-lv2/core.lv2/" + juce::String (resource.name);
            const auto baseNode =
                serd_node_from_string (SERD_URI, reinterpret_cast<const uint8_t*> (base.toRawUTF8()));
            auto* env = serd_env_new (&baseNode);
            auto* reader = sord_new_reader (world.model, env, SERD_TURTLE, nullptr);
            serd_reader_read_string (reader, reinterpret_cast<const uint8_t*> (resource.contents));
            serd_reader_free (reader);
            serd_env_free (env);
        }
    }
}

// When no installed bundle defines the classes, they come from JUCE's copy. lilv caches the classes while it
// loads the bundles, so the cache is built again; no plug-in has looked its class up yet.
void ensurePluginClasses (LilvWorld& world)
{
    const Node instrument (lilv_new_uri (&world, LV2_CORE__InstrumentPlugin));

    if (lilv_plugin_classes_get_by_uri (lilv_world_get_plugin_classes (&world), instrument.get()) != nullptr)
        return;

    addJuceCoreSpecification (world);
    // Writes lilv's private cache; the checks under the includes stop the build when lilv changes.
    lilv_plugin_classes_free (world.plugin_classes);
    world.plugin_classes = lilv_plugin_classes_new();
    lilv_world_load_plugin_classes (&world);
}

bool hasGeneratorAncestor (LilvWorld& world, const LilvPluginClass* pluginClass)
{
    const Node generator (lilv_new_uri (&world, LV2_CORE__GeneratorPlugin));

    for (auto* current = pluginClass; current != nullptr;)
    {
        if (lilv_node_equals (lilv_plugin_class_get_uri (current), generator.get()))
            return true;

        const auto* parent = lilv_plugin_class_get_parent_uri (current);

        if (parent == nullptr || lilv_node_equals (parent, lilv_plugin_class_get_uri (current)))
            return false;

        current = lilv_plugin_classes_get_by_uri (lilv_world_get_plugin_classes (&world), parent);
    }

    return false;
}
// The description JUCE's getDescription builds for a plug-in, read as UTF-8.
std::unique_ptr<juce::PluginDescription> describe (LilvWorld& world, const LilvPlugin& plugin)
{
    const Node audioPort (lilv_new_uri (&world, LV2_CORE__AudioPort));
    const Node inputPort (lilv_new_uri (&world, LV2_CORE__InputPort));
    const Node outputPort (lilv_new_uri (&world, LV2_CORE__OutputPort));
    const std::unique_ptr<char, CharFree> bundlePath (
        lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_bundle_uri (&plugin)), nullptr));

    auto description = std::make_unique<juce::PluginDescription>();
    description->name = takeText (lilv_plugin_get_name (&plugin));
    description->descriptiveName = description->name;
    description->lastFileModTime =
        juce::File (juce::String::fromUTF8 (bundlePath.get())).getLastModificationTime();
    description->lastInfoUpdateTime = juce::Time::getCurrentTime();
    description->manufacturerName = takeText (lilv_plugin_get_author_name (&plugin));
    description->pluginFormatName = zav::lv2Format;
    description->numInputChannels = static_cast<int> (
        lilv_plugin_get_num_ports_of_class (&plugin, audioPort.get(), inputPort.get(), nullptr));
    description->numOutputChannels = static_cast<int> (
        lilv_plugin_get_num_ports_of_class (&plugin, audioPort.get(), outputPort.get(), nullptr));

    const auto* pluginClass = lilv_plugin_get_class (&plugin);
    description->category =
        juce::String::fromUTF8 (lilv_node_as_string (lilv_plugin_class_get_label (pluginClass)));
    description->isInstrument = hasGeneratorAncestor (world, pluginClass);
    description->fileOrIdentifier = juce::String::fromUTF8 (lilv_node_as_uri (lilv_plugin_get_uri (&plugin)));

    // JUCE's uid: the URI is unique, so a hash of it should be too.
    description->uniqueId = description->deprecatedUid = juce::DefaultHashFunctions::generateHash (
        description->fileOrIdentifier, std::numeric_limits<int>::max());
    return description;
}

void loadBundle (LilvWorld& world, const juce::File& folder)
{
    const auto path = folder.getFullPathName() + "/";
    auto fileUri =
        serd_node_new_file_uri (reinterpret_cast<const uint8_t*> (path.toRawUTF8()), nullptr, nullptr, true);
    const Node node (lilv_new_uri (&world, reinterpret_cast<const char*> (fileUri.buf)));
    serd_node_free (&fileUri);
    lilv_world_load_bundle (&world, node.get());
}

// Calls visit with every bundle of the search path in the order lilv loads them (its own folder walk).
template <typename Visit> void forEachSearchPathBundle (Visit&& visit)
{
    for (const auto& folder : lv2SearchPathFolders())
        lilv_dir_for_each (folder.getFullPathName().toRawUTF8(), &visit,
                           [] (const char* parent, const char* name, void* data)
                           {
                               const auto bundle =
                                   juce::String::fromUTF8 (zav::pathInFolder (parent, name).c_str());

                               if (zav::isLv2Bundle (bundle.toStdString()))
                                   (*static_cast<Visit*> (data)) (juce::File (bundle));
                           });
}

// The first bundle of the search path that holds the core specification, which alone defines the plug-in
// classes, under the folder name the specification is installed with.
juce::File coreSpecificationBundle()
{
    for (const auto& folder : lv2SearchPathFolders())
        if (const auto bundle = folder.getChildFile ("core.lv2");
            bundle.getChildFile ("manifest.ttl").existsAsFile())
            return bundle;

    return {};
}

using World = std::unique_ptr<LilvWorld, WorldFree>;

// The world a scan by URI read before it could find the URI's bundle by its manifest: every bundle of the
// search path, with the plug-in classes ensured.
World searchPathWorld()
{
    World world (lilv_world_new());

    // lilv would expand the folders of a search path once more in its own way, so it is given none and each
    // bundle is loaded here, in the order of lilv's walk; the rest of lilv_world_load_all still runs.
    const Node none (lilv_new_string (world.get(), ""));
    lilv_world_set_option (world.get(), LILV_OPTION_LV2_PATH, none.get());
    forEachSearchPathBundle (
        [&world] (const juce::File& bundle)
        {
            loadBundle (*world, bundle);
            return true;
        });
    lilv_world_load_all (world.get());
    ensurePluginClasses (*world);
    return world;
}

// The specification bundles of the search path: those zav-scan names, which it found once for all its scans,
// else those whose manifests, read one by one, declare no plug-in.
std::vector<std::string> specificationBundles()
{
    if (const auto* given = std::getenv (zav::lv2SpecificationsVariable))
    {
        juce::StringArray bundles;
        bundles.addTokens (juce::String::fromUTF8 (given),
                           juce::String::charToString ((juce::juce_wchar)zav::pathListSeparator()), {});
        bundles.removeEmptyStrings();
        std::vector<std::string> result;

        for (const auto& bundle : bundles)
            result.push_back (bundle.toStdString());

        return result;
    }

    std::vector<std::string> folders;

    for (const auto& folder : lv2SearchPathFolders())
        folders.push_back (folder.getFullPathName().toStdString());

    return zav::findLv2SpecificationBundles (folders);
}

// The world of every specification for one bundle's plug-ins: a plug-in's class may come from any
// specification, and its description from nothing but its own bundle and the specifications, so the world of
// every bundle of the search path describes it as this one does; the other bundles' plug-ins are left out,
// which is what makes such a scan independent of the collection's size.
World specificationWorld (const juce::File& bundle)
{
    World world (lilv_world_new());

    for (const auto& specification : specificationBundles())
        if (const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (
                juce::String::fromUTF8 (specification.c_str()));
            folder != bundle && zav::isLv2Bundle (specification))
            loadBundle (*world, folder);

    loadBundle (*world, bundle);
    lilv_world_load_specifications (world.get());
    lilv_world_load_plugin_classes (world.get());
    ensurePluginClasses (*world);
    return world;
}

// lilv takes as the plug-in's class the first of its types, in URI order, that is a known class. When that is
// the very first of its types, no class another specification defines could come before it, so the class
// is the one a world of every specification gives.
bool hasSettledClass (LilvWorld& world, const LilvPlugin& plugin)
{
    lilv_plugin_get_class (&plugin); // loads the plug-in's data
    auto* types = sord_search (world.model, plugin.plugin_uri->node, world.uris.rdf_a, nullptr, nullptr);
    bool settled = true; // a plug-in of no other type is of lv2:Plugin in any world

    for (; ! sord_iter_end (types); sord_iter_next (types))
    {
        const auto* type = sord_iter_get_node (types, SORD_OBJECT);

        if (sord_node_get_type (type) != SORD_URI ||
            sord_node_equals (type, world.lv2_plugin_class->uri->node))
            continue;

        const std::unique_ptr<LilvNode, NodeFree> typeNode (lilv_node_new_from_node (&world, type));
        settled = lilv_plugin_classes_get_by_uri (world.plugin_classes, typeNode.get()) != nullptr;
        break;
    }

    sord_iter_free (types);

    return settled;
}
// Describes the plug-ins of a bundle, or only those of onlyUris when it is not empty.
void describeBundle (juce::OwnedArray<juce::PluginDescription>& results, const juce::File& bundle,
                     const juce::StringArray& onlyUris)
{
    const World world (lilv_world_new());
    const auto core = coreSpecificationBundle();

    // A description takes only the plug-in classes from outside the plug-in's bundle, and nearly always a
    // class of the core specification, so this reads the bundle and the core specification (or JUCE's copy of
    // it), which is what makes a bundle scan cheap.
    if (core != juce::File() && core != bundle)
        loadBundle (*world, core);

    loadBundle (*world, bundle);
    lilv_world_load_specifications (world.get());
    lilv_world_load_plugin_classes (world.get());
    ensurePluginClasses (*world);

    const auto* plugins = lilv_world_get_all_plugins (world.get());
    juce::StringArray uris;
    bool classesSettled = true;

    // lilv keeps its plug-ins ordered by URI.
    LILV_FOREACH (plugins, i, plugins)
    {
        const auto* plugin = lilv_plugins_get (plugins, i);
        const auto uri = juce::String::fromUTF8 (lilv_node_as_uri (lilv_plugin_get_uri (plugin)));

        if (! onlyUris.isEmpty() && ! onlyUris.contains (uri))
            continue;

        uris.add (uri);
        classesSettled = classesSettled && hasSettledClass (*world, *plugin);
    }

    if (classesSettled)
    {
        for (const auto& uri : uris)
        {
            const Node uriNode (lilv_new_uri (world.get(), uri.toRawUTF8()));
            results.add (describe (*world, *lilv_plugins_get_by_uri (plugins, uriNode.get())));
        }

        return;
    }

    // Some class may come from another specification: the world of every specification then describes each.
    const auto fullWorld = specificationWorld (bundle);
    const auto* allPlugins = lilv_world_get_all_plugins (fullWorld.get());

    for (const auto& uri : uris)
    {
        const Node uriNode (lilv_new_uri (fullWorld.get(), uri.toRawUTF8()));

        if (const auto* plugin = lilv_plugins_get_by_uri (allPlugins, uriNode.get()))
            results.add (describe (*fullWorld, *plugin));
    }
}
} // namespace

bool looksLikeLv2Uri (const juce::String& text)
{
    // A drive letter's path ("C:\...") reads as a URI of a one-letter scheme.
    return ! zav::isAbsolutePath (text.toStdString()) &&
           serd_uri_string_has_scheme (reinterpret_cast<const uint8_t*> (text.toRawUTF8()));
}

bool isLv2BundleFolder (const juce::String& path)
{
    return ! looksLikeLv2Uri (path) && zav_is_lv2_bundle_folder (path.toRawUTF8());
}

Lv2Declaration findLv2Declaration (const juce::String& uri)
{
    // Every manifest is read, as lilv loads every bundle: a later bundle may replace the URI's plug-in by a
    // newer version. Only the versions of URIs that two bundles declare are read from the bundles' data.
    zav::Lv2PluginHolders holders (zav::readLv2PluginVersion);
    std::map<std::string, juce::File> bundles;
    std::vector<std::pair<std::string, std::vector<std::string>>> declared; // in load order
    forEachSearchPathBundle (
        [&] (const juce::File& bundle)
        {
            const auto path = bundle.getFullPathName().toStdString();
            auto manifest = zav::readLv2Manifest (path);
            holders.load (path, manifest);

            if (bundles.emplace (path, bundle).second)
                declared.emplace_back (path, std::move (manifest.pluginUris));
        });

    Lv2Declaration declaration;

    if (const auto holder = holders.bundleOf (uri.toStdString()); ! holder.empty())
    {
        declaration.bundle = bundles.at (holder);

        for (const auto& held : holders.urisOf (holder))
            declaration.takenFromHere.add (juce::String::fromUTF8 (held.c_str()));
    }

    for (auto& [path, uris] : declared)
        if (! uris.empty() && holders.urisOf (path) == uris)
            declaration.holdings.push_back ({path, std::move (uris)});

    return declaration;
}

void findLv2Types (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& uri)
{
    if (const auto declaration = findLv2Declaration (uri); declaration.bundle != juce::File())
        return describeBundle (results, declaration.bundle, juce::StringArray (uri));

    // Only a dynamic manifest's code can declare it, or lilv passed over every bundle that does, or nothing
    // does: lilv's world of every bundle decides.
    const auto world = searchPathWorld();
    const Node uriNode (lilv_new_uri (world.get(), uri.toRawUTF8()));

    if (const auto* plugin =
            lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uriNode.get()))
        results.add (describe (*world, *plugin));
}

void findLv2BundleTypes (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& folder,
                         const juce::StringArray& part)
{
    describeBundle (results, juce::File::getCurrentWorkingDirectory().getChildFile (folder), part);
}

// An LV2 identifier is a plug-in URI, or a bundle folder whose every plug-in is described.
const FormatScan lv2FormatScan{
    [] (const juce::String& identifier)
    { return looksLikeLv2Uri (identifier) || isLv2BundleFolder (identifier); },
    [] (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& identifier)
    {
        looksLikeLv2Uri (identifier) ? findLv2Types (results, identifier)
                                     : findLv2BundleTypes (results, identifier);
    }};
