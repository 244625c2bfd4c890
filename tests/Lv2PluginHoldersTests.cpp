// Which bundle holds an LV2 plug-in URI, as lilv loads bundles one after another; the process tests show
// the scanner and zav-scan following it over real manifests.
#include "lv2/Lv2PluginHolders.h"
#include "tests/TemporaryFolder.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <map>
#include <set>
#include <utility>

using testing::ElementsAre;
using testing::IsEmpty;

namespace
{
zav::Lv2Manifest manifestOf (std::vector<std::string> uris, bool readable = true)
{
    zav::Lv2Manifest manifest;
    manifest.readable = readable;
    manifest.pluginUris = std::move (uris);
    return manifest;
}
} // namespace

TEST (Lv2PluginHolders, GivesEachUriToTheFirstBundleThatDeclaresItOfOneVersion)
{
    zav::Lv2PluginHolders holders ([] (const std::string&, const std::string&) { return zav::Lv2Version(); });
    holders.load ("/p/a.lv2", manifestOf ({"urn:x", "urn:y"}));
    holders.load ("/p/b.lv2", manifestOf ({"urn:y", "urn:z"}));
    holders.load ("/p/c.lv2", manifestOf ({"urn:x"}));
    EXPECT_THAT (holders.urisOf ("/p/a.lv2"), ElementsAre ("urn:x", "urn:y"));
    EXPECT_THAT (holders.urisOf ("/p/b.lv2"), ElementsAre ("urn:z"));
    EXPECT_THAT (holders.urisOf ("/p/c.lv2"), IsEmpty());
    EXPECT_THAT (holders.urisOf ("/p/unknown.lv2"), IsEmpty());
    EXPECT_EQ (holders.bundleOf ("urn:y"), "/p/a.lv2");
    EXPECT_EQ (holders.bundleOf ("urn:unknown"), "");
}

// A newer version takes the URI and drops the older one's bundle whole; an older one is passed over whole,
// even where it would have replaced another bundle's plug-in; a manifest that did not read is not loaded.
TEST (Lv2PluginHolders, KeepsTheHighestVersionAndDropsOrPassesOverWholeBundles)
{
    const std::map<std::pair<std::string, std::string>, zav::Lv2Version> versions = {
        {{"b", "urn:y"}, {0, 1}}, {{"b", "urn:z"}, {0, 2}}, {{"c", "urn:z"}, {0, 1}},
        {{"d", "urn:y"}, {0, 1}}, {{"d", "urn:w"}, {1, 0}}, {{"e", "urn:w"}, {2, 0}},
        {{"f", "urn:v"}, {9, 9}}};
    std::set<std::pair<std::string, std::string>> read;
    zav::Lv2PluginHolders holders (
        [&] (const std::string& bundle, const std::string& uri)
        {
            read.insert ({bundle, uri});
            const auto version = versions.find ({bundle, uri});
            return version != versions.end() ? version->second : zav::Lv2Version();
        });

    holders.load ("a", manifestOf ({"urn:x", "urn:y"}));
    holders.load ("b", manifestOf ({"urn:y", "urn:z"}));
    EXPECT_THAT (holders.urisOf ("a"), IsEmpty()); // urn:x goes with its bundle
    EXPECT_EQ (holders.bundleOf ("urn:x"), "");
    EXPECT_THAT (holders.urisOf ("b"), ElementsAre ("urn:y", "urn:z"));

    holders.load ("c", manifestOf ({"urn:w", "urn:z"}));
    EXPECT_THAT (holders.urisOf ("c"), IsEmpty());
    EXPECT_EQ (holders.bundleOf ("urn:w"), "");

    holders.load ("d", manifestOf ({"urn:w", "urn:y"})); // urn:y of b's version: b keeps it
    EXPECT_THAT (holders.urisOf ("d"), ElementsAre ("urn:w"));

    holders.load ("e", manifestOf ({"urn:w", "urn:y"})); // newer than d's urn:w, older than b's urn:y
    EXPECT_THAT (holders.urisOf ("e"), IsEmpty());
    EXPECT_THAT (holders.urisOf ("d"), ElementsAre ("urn:w"));
    EXPECT_THAT (holders.urisOf ("b"), ElementsAre ("urn:y", "urn:z"));

    holders.load ("f", manifestOf ({"urn:v", "urn:z"}, false));
    EXPECT_THAT (holders.urisOf ("f"), IsEmpty());
    EXPECT_EQ (holders.bundleOf ("urn:z"), "b");

    // Versions are read only where two bundles declare one URI.
    for (const auto& [bundle, uri] : read)
        EXPECT_NE (uri, "urn:x") << bundle;

    EXPECT_EQ (read.count ({"f", "urn:z"}), 0u);
}

TEST (Lv2PluginHolders, LoadsBundlesByTheSearchPathsFoldersThenTheOthersByFolder)
{
    TemporaryFolder root;
    for (const auto* bundle : {"one/x.lv2", "two/y.lv2", "three/z.lv2", "four/w.lv2"})
        std::filesystem::create_directories (root / bundle);

    const auto order = zav::inLilvLoadOrder (
        {root / "four/w.lv2", root / "one/x.lv2", root / "three/z.lv2", root / "two/y.lv2"},
        {root / "two", root / "missing", root / "one/"});
    EXPECT_THAT (order, ElementsAre (root / "two/y.lv2", root / "one/x.lv2", root / "four/w.lv2",
                                     root / "three/z.lv2"));
}

TEST (Lv2PluginHolders, ReadsNoVersionsOfABundleThatTheSearchPathReachesTwice)
{
#ifdef _WIN32
    GTEST_SKIP()
        << "a second path to a bundle is a symbolic link, which wine does not make and Windows makes "
           "only for an administrator or in developer mode";
#endif
    TemporaryFolder first, second, other;
    std::filesystem::create_directories (first / "a.lv2");
    std::filesystem::create_directories (other / "a.lv2");
    std::filesystem::create_directory_symlink (first / "a.lv2", second / "a.lv2");
    int versionsRead = 0;
    zav::Lv2PluginHolders holders (
        [&versionsRead] (const std::string&, const std::string&)
        {
            ++versionsRead;
            return zav::Lv2Version{};
        });

    holders.load (first / "a.lv2", manifestOf ({"urn:x", "urn:y"}));
    holders.load (second / "a.lv2", manifestOf ({"urn:x", "urn:y"}));
    EXPECT_EQ (versionsRead, 0);
    EXPECT_EQ (holders.bundleOf ("urn:y"), first / "a.lv2");

    // Another folder of the same name is another bundle, whose versions decide.
    holders.load (other / "a.lv2", manifestOf ({"urn:x"}));
    EXPECT_EQ (versionsRead, 2);
    EXPECT_THAT (holders.urisOf (first / "a.lv2"), ElementsAre ("urn:x", "urn:y"));
}
