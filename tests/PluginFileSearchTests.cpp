/*
 * Checks how paths given by a user become the list of plug-in files to scan. The search tests
 * build a small tree in a temporary folder of their own, run zav::findPluginFiles over it and
 * compare its candidates, and where it matters the other paths, warnings and error message, with
 * exact paths. ElementsAre also fixes the order, so the expected lists run in byte order, capitals
 * before small letters. The last two tests check the text handling of paths and colon lists, and
 * make no files.
 */
#include "tests/ScannerTexts.h"
#include "tests/TemporaryFolder.h"
#include "util/FileSystem.h"
#include "zav-scan/PluginFileSearch.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/PluginSearch.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

using testing::ElementsAre;
using testing::HasSubstr;

using namespace scannerTexts;

TEST (ZavScanCandidates, FindsEachPluginFileOnceFollowingLinksWithoutLooping)
{
    TemporaryFolder folder;
    const auto& root = folder.path;
    ::mkdir ((root + "/sub").c_str(), 0755);
    ::mkdir ((root + "/Bundle.vst").c_str(), 0755);
    ::mkdir ((root + "/folder.so").c_str(), 0755);
    // The link a-link-to-b.so sorts before b.so, so the link's path becomes the candidate and b.so
    // is listed as its other path.
    folder.write ("b.so");
    folder.write ("C.SO");
    folder.write ("readme.txt");
    folder.write ("sub/d.so");
    folder.write ("Bundle.vst/Bundle.so");
    ::symlink ((root + "/b.so").c_str(), (root + "/a-link-to-b.so").c_str());
    ::symlink ((root + "/sub").c_str(), (root + "/z-link-to-sub").c_str());
    ::symlink (root.c_str(), (root + "/sub/loop").c_str());
    ::symlink ((root + "/missing.so").c_str(), (root + "/dangling.so").c_str());
    ::mkfifo ((root + "/fifo.so").c_str(), 0644);
    // The byte e9 opens a three-byte character in UTF-8, but a full stop follows it, so the name
    // is invalid: it gives a warning and no candidate.
    folder.write ("not-utf8-\xe9.so");

    // The last folder lies inside the first, so it is searched as part of it, as JUCE searches it.
    const auto search = zav::findPluginFiles ({root, root + "/sub/d.so", root + "/z-link-to-sub"}, {".so"},
                                              true, "a plug-in file");
    EXPECT_TRUE (search.result) << search.result.getErrorMessage();
    EXPECT_THAT (search.candidates, ElementsAre (root + "/Bundle.vst/Bundle.so", root + "/C.SO",
                                                 root + "/a-link-to-b.so", root + "/sub/d.so"));
    // Every other path that JUCE's search of the same folders gives, and none that goes round the loop.
    EXPECT_THAT (
        search.otherPaths,
        ElementsAre (testing::Pair (root + "/a-link-to-b.so", ElementsAre (root + "/b.so")),
                     testing::Pair (root + "/sub/d.so", ElementsAre (root + "/z-link-to-sub/d.so"))));
    // Exactly one warning: the dangling link, the fifo and the folder named like a plug-in are
    // passed over silently.
    EXPECT_THAT (search.warnings, ElementsAre (HasSubstr ("not UTF-8")));
}

// Links cannot multiply a search: each folder is searched under a few of its paths at most, and a link to a
// folder above it (up to "/") is not followed.
TEST (ZavScanCandidates, SearchesThroughLinksInBoundedWork)
{
    TemporaryFolder folder;
    const auto root = folder.path;
    // Two links on each of 16 levels give 2^16 = 65536 paths to the one file, which a search
    // without a bound would walk.
    const auto depth = 16;

    // Runs to depth inclusive: c16 holds the file and gets no links, while c15 still needs it as a
    // target.
    for (int level = 0; level <= depth; ++level)
        ::mkdir ((root + "/c" + std::to_string (level)).c_str(), 0755);

    for (int level = 0; level < depth; ++level)
        for (const auto* link : {"/a", "/b"})
            ::symlink ((root + "/c" + std::to_string (level + 1)).c_str(),
                       (root + "/c" + std::to_string (level) + link).c_str());

    folder.write ("c" + std::to_string (depth) + "/p.so");
    std::string first = root + "/c0";

    // Taking "/a" at each level gives the path that sorts first, which is the one expected as the
    // candidate.
    for (int level = 0; level < depth; ++level)
        first += "/a";

    const auto chain = zav::findPluginFiles ({root + "/c0"}, {".so"}, true, "a plug-in file");
    EXPECT_THAT (chain.candidates, ElementsAre (first + "/p.so"));
    ASSERT_LE (chain.otherPaths.size(), 1u);

    // begin() may only be read when there is an entry, so an empty map counts as no other paths.
    const auto others = chain.otherPaths.empty() ? 0u : chain.otherPaths.begin()->second.size();
    EXPECT_LE (others, 3u);

    // Searched from inside, a link back to the folder above is passed over.
    ::mkdir ((root + "/outer").c_str(), 0755);
    ::mkdir ((root + "/outer/inner").c_str(), 0755);
    // Would turn up as a second candidate if the link "up" were followed out of inner.
    folder.write ("outer/beside.so");
    const auto inside = folder.write ("outer/inner/in.so");
    ::symlink ((root + "/outer").c_str(), (root + "/outer/inner/up").c_str());
    ::symlink ("/", (root + "/outer/inner/root").c_str());
    EXPECT_THAT (zav::findPluginFiles ({root + "/outer/inner"}, {".so"}, true, "a plug-in file").candidates,
                 ElementsAre (inside));
}

// A format names its files by their endings, in any case; the search finds the files of every ending it is
// given and no others.
TEST (ZavScanCandidates, FindsTheFilesOfEachSuffixInAnyCase)
{
    TemporaryFolder folder;
    const auto root = folder.path;

    // The last two are near misses: ".so" in the middle of a name, and "so" without its dot.
    for (const auto* name : {"a.so", "B.SO", "c.dll", "sub/d.Dll", "e.txt", "f.so.txt", "so"})
        folder.write (name);

    const auto search = [&root] (const std::vector<std::string_view>& suffixes)
    { return zav::findPluginFiles ({root}, suffixes, true, "a plug-in file").candidates; };
    EXPECT_THAT (search ({".so"}), ElementsAre (root + "/B.SO", root + "/a.so"));
    EXPECT_THAT (search ({".so", ".dll"}),
                 ElementsAre (root + "/B.SO", root + "/a.so", root + "/c.dll", root + "/sub/d.Dll"));
    // No suffixes match nothing, rather than everything.
    EXPECT_THAT (search ({}), testing::IsEmpty());
    // A file given by its own path must match a suffix too; it is refused, not skipped.
    EXPECT_EQ (
        zav::findPluginFiles ({root + "/c.dll"}, {".so"}, true, "a plug-in file").result.getErrorMessage(),
        "not a plug-in file: " + root + "/c.dll");
}

TEST (ZavScanCandidates, RefusesGivenPathsThatAreNoPluginFileOrFolder)
{
    TemporaryFolder folder;
    const auto text = folder.write ("notes.txt");

    // Only wording for the message, which puts "not " before it and the path after it; the suffix
    // list decides what matches.
    const auto accepted = "a plug-in file (a regular file named *.so) or a folder";
    EXPECT_THAT (
        zav::findPluginFiles ({folder.path + "/missing"}, {".so"}, true, accepted).result.getErrorMessage(),
        HasSubstr ("cannot read"));
    EXPECT_EQ (zav::findPluginFiles ({text}, {".so"}, true, accepted).result.getErrorMessage(),
               std::string ("not ") + accepted + ": " + text);
    // With the third argument false, the same missing path and wrongly named file are no error.
    EXPECT_TRUE (zav::findPluginFiles ({folder.path + "/missing", text}, {".so"}, false, accepted).result);
    EXPECT_THAT (zav::findPlugins ({&zav::vstScanFormat()}, {text}, true).result.getErrorMessage(),
                 HasSubstr ("not a VST2 plug-in file"));
}

TEST (ZavScanCandidates, MakesPathsAbsoluteAndClean)
{
    EXPECT_EQ (zav::absolutePath ("/a/./b//c/"), "/a/b/c");
    EXPECT_EQ (zav::absolutePath ("/"), "/");
    EXPECT_EQ (zav::absolutePath ("/tmp/../tmp"), "/tmp");

    // Given no buffer, getcwd allocates one of the size needed, which the caller must free.
    char* current = ::getcwd (nullptr, 0);
    EXPECT_EQ (zav::absolutePath ("x.so"), std::string (current) + "/x.so");
    std::free (current);
}

TEST (ZavScanCandidates, SplitsColonListsAsPathAndTheFormatVariablesHoldThem)
{
    using testing::ElementsAre;
    EXPECT_THAT (zav::splitPathList ("/a::/b:"), ElementsAre ("/a", "/b"));
    EXPECT_THAT (zav::splitPathList (""), ElementsAre());
    EXPECT_THAT (zav::splitPathList (nullptr), ElementsAre());
    // Keeping empty entries, three colons give four parts, the last one empty; by default both
    // empty ones are dropped.
    EXPECT_THAT (zav::splitPathList ("/a::/b:", true), ElementsAre ("/a", "", "/b", ""));
    EXPECT_THAT (zav::splitPathList ("", true), ElementsAre (""));
}
