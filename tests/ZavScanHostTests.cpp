// zav-scan's list as a JUCE host sees it: loaded into KnownPluginList, written back with createXml, and
// followed by the host's own PluginDirectoryScanner over the same folders, or by the host library.
#include "client/ProcessRunner.h"
#include "client/ScannerOutputParser.h"
#include "tests/Lv2TwoBundles.h"
#include "tests/ScopedVariable.h"
#include "tests/TemporaryFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <zav/OutOfProcessScanner.h>

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

using namespace std::chrono_literals;
using testing::HasSubstr;

namespace
{
struct Run
{
    int status = -1;
    std::string standardOutput, standardError;
};

Run runZavScan (std::vector<std::string> arguments)
{
    zav::ProcessRequest request;
    request.arguments = {ZAV_SCAN_PATH, "--scanner", ZAV_SCANNER_PATH, "--quiet"};
    request.arguments.insert (request.arguments.end(), arguments.begin(), arguments.end());
    request.timeLimit = 120s;
    const auto result = zav::runProcess (request);
    return {result.exited() ? result.exitCode() : -1, result.standardOutput, result.standardError};
}

// A folder of fixture copies, removed at the end.
class PluginFolder
{
public:
    PluginFolder() : folder (temporary.path) {}

    juce::String add (const juce::String& fixture, const juce::String& name = {})
    {
        const auto copy = folder.getChildFile ((name.isEmpty() ? fixture : name) + ".so");
        copy.getParentDirectory().createDirectory();
        juce::File (ZAV_FIXTURE_DIR).getChildFile (fixture + ".so").copyFileTo (copy);
        return copy.getFullPathName();
    }

    std::string path() const { return folder.getFullPathName().toStdString(); }
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    TemporaryFolder temporary{"zav-scan-host-"};
    juce::File folder;
};

std::unique_ptr<juce::XmlElement> xmlOf (const juce::File& file)
{
    auto xml = juce::parseXML (file);
    EXPECT_NE (xml, nullptr) << file.getFullPathName();
    return xml;
}

std::unique_ptr<juce::KnownPluginList> knownListOf (const juce::File& file)
{
    auto known = std::make_unique<juce::KnownPluginList>();

    if (const auto xml = xmlOf (file))
        known->recreateFromXml (*xml);

    return known;
}

// Each child element of a tag, written alone, so that two lists compare whatever order they keep.
std::multiset<std::string> elementsOf (const juce::XmlElement& list, const juce::String& tag)
{
    std::multiset<std::string> elements;

    for (const auto* child : list.getChildWithTagNameIterator (tag))
        elements.insert (
            child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString());

    return elements;
}

// The descriptions that the scanner itself gives for a file, as a host that ran it would read them.
std::vector<juce::PluginDescription> descriptionsFromScanner (const juce::String& file)
{
    zav::ProcessRequest request;
    request.arguments = {ZAV_SCANNER_PATH, "VST", file.toStdString()};
    request.timeLimit = 60s;
    const auto output = juce::String (zav::runProcess (request).standardOutput);
    std::vector<juce::PluginDescription> descriptions;

    if (const auto xml = juce::parseXML (output.fromFirstOccurrenceOf ("\n", false, false)))
    {
        for (const auto* element : xml->getChildWithTagNameIterator ("PLUGIN"))
        {
            descriptions.emplace_back();
            descriptions.back().loadFromXml (*element);
        }
    }

    return descriptions;
}

// Records the files a host's scan would load, and loads none.
class RecordingScanner : public juce::KnownPluginList::CustomScanner
{
public:
    explicit RecordingScanner (juce::StringArray& filesToRecord) : files (filesToRecord) {}

    bool findPluginTypesFor (juce::AudioPluginFormat&, juce::OwnedArray<juce::PluginDescription>&,
                             const juce::String& fileOrIdentifier) override
    {
        files.add (fileOrIdentifier);
        return true;
    }

    juce::StringArray& files;
};
} // namespace

TEST (ZavScanHost, LoadsEveryPluginAndEveryFailureIntoKnownPluginList)
{
    PluginFolder folder;
    const juce::StringArray scanned{folder.add ("plain_effect"), folder.add ("shell_three_members"),
                                    folder.add ("instrument")};
    folder.add ("null_entry");
    const auto crash = folder.add ("crashes_in_entry");
    const auto list = folder.file ("list.xml");
    ASSERT_EQ (runZavScan ({"--output", list.getFullPathName().toStdString(), folder.path()}).status, 1);

    const auto known = knownListOf (list);
    EXPECT_EQ (known->getNumTypes(), 5);
    EXPECT_EQ (known->getBlacklistedFiles(), juce::StringArray (crash));

    for (const auto& file : scanned)
    {
        SCOPED_TRACE (file);
        const auto fromScanner = descriptionsFromScanner (file);
        ASSERT_FALSE (fromScanner.empty());

        for (auto expected : fromScanner)
        {
            // The scanner leaves uniqueId to its reader; JUCE's VST2 format gives it the plug-in's id.
            expected.uniqueId = expected.deprecatedUid;
            const auto type = known->getTypeForIdentifierString (expected.createIdentifierString());
            ASSERT_NE (type, nullptr) << expected.name;
            EXPECT_EQ (type->uniqueId, type->deprecatedUid);
            EXPECT_NE (type->uniqueId, 0);

            // Equal in every field but the moment of the scan.
            auto listed = *type;
            listed.lastInfoUpdateTime = expected.lastInfoUpdateTime;
            EXPECT_EQ (listed.createXml()->toString(), expected.createXml()->toString());
        }
    }

    // A host's own writer gives the same elements.
    const auto ours = xmlOf (list);
    ASSERT_NE (ours, nullptr);
    const auto hosts = known->createXml();
    EXPECT_EQ (elementsOf (*hosts, "PLUGIN"), elementsOf (*ours, "PLUGIN"));
    EXPECT_EQ (elementsOf (*hosts, "BLACKLISTED"), elementsOf (*ours, "BLACKLISTED"));
}

TEST (ZavScanHost, ReusesTheListAHostWroteBack)
{
    PluginFolder folder;
    folder.add ("plain_effect");
    folder.add ("shell_three_members");
    const auto empty = folder.add ("null_entry");
    const auto crash = folder.add ("crashes_in_entry");
    const auto list = folder.file ("list.xml");
    const auto listPath = list.getFullPathName().toStdString();
    ASSERT_EQ (runZavScan ({"--output", listPath, folder.path()}).status, 1);

    // As a host stores its list: createXml, written with JUCE's defaults.
    ASSERT_TRUE (knownListOf (list)->createXml()->writeTo (list));

    const auto again =
        runZavScan ({"--update", listPath, "--report", "json", "--report-file",
                     folder.file ("report.json").getFullPathName().toStdString(), folder.path()});
    EXPECT_EQ (again.status, 1) << again.standardError; // the crash stays a failure of the collection
    const auto report = folder.file ("report.json").loadFileAsString().toStdString();

    // JUCE drops the NOPLUGINS element, so only the file without plug-ins is scanned again.
    EXPECT_THAT (report, HasSubstr ("\"reused\": 3,"));
    EXPECT_THAT (report,
                 HasSubstr ("{ \"file\": \"" + crash.toStdString() + "\", \"outcome\": \"blacklisted\""));
    EXPECT_THAT (report, HasSubstr ("{ \"file\": \"" + empty.toStdString() +
                                    "\", \"outcome\": \"no-plugin\", \"reason\": \"no plug-in found\", "
                                    "\"reused\": false"));
    EXPECT_EQ (knownListOf (list)->getBlacklistedFiles(), juce::StringArray (crash));
    EXPECT_EQ (knownListOf (list)->getNumTypes(), 4);
}

TEST (ZavScanHost, AHostsOwnSearchOfTheFoldersFindsNothingNewButFilesWithoutPlugins)
{
    PluginFolder folder;
    const auto effect = folder.add ("plain_effect");
    folder.add ("shell_three_members");
    const auto empty = folder.add ("null_entry");
    folder.add ("crashes_in_entry");
    folder.add ("instrument", "sub/instrument");
    ASSERT_TRUE (folder.file ("sub").createSymbolicLink (folder.file ("z-link-to-sub"), false));
    ASSERT_TRUE (juce::File (effect).createSymbolicLink (folder.file ("a-link-to-effect.so"), false));
    const auto list = folder.file ("list.xml");
    ASSERT_EQ (runZavScan ({"--output", list.getFullPathName().toStdString(), folder.path()}).status, 1);

    const auto known = knownListOf (list);
    juce::StringArray loaded;
    known->setCustomScanner (std::make_unique<RecordingScanner> (loaded));
    juce::VSTPluginFormat format;
    juce::PluginDirectoryScanner scanner (
        *known, format, juce::FileSearchPath (folder.folder.getFullPathName()), true, juce::File());
    juce::String name;

    while (scanner.scanNextFile (true, name))
        ;

    EXPECT_EQ (loaded, juce::StringArray (empty));
    EXPECT_NE (known->getTypeForFile (folder.file ("z-link-to-sub/instrument.so").getFullPathName()),
               nullptr);
    EXPECT_NE (known->getTypeForFile (folder.file ("a-link-to-effect.so").getFullPathName()), nullptr);
}

namespace
{
// The name of the plug-in a host gets for the URI (its bundle's name), "" for none.
std::string nameOf (const juce::OwnedArray<juce::PluginDescription>& found)
{
    return found.isEmpty() ? std::string() : found[0]->name.toStdString();
}
} // namespace

// One URI that two bundles declare (tests/Lv2TwoBundles.h): zav-scan lists it, the host library describes
// it and the scanner names its bundle from the bundle lilv keeps, in the search path's order, which here is
// not the folders' order by path.
TEST (ZavScanHost, TakesAnLv2UriThatTwoBundlesDeclareFromTheBundleLilvKeeps)
{
    juce::LV2PluginFormat lv2;

    for (const auto& c : lv2TwoBundleCases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder root{"zav-scan-lv2-"};
        const auto first = root / "z-first", second = root / "a-second";
        writeLv2TwoBundles (c, first, second);
        const auto searchPath = first + ":" + second;
        const ScopedVariable lv2Path{"LV2_PATH", searchPath};
        const auto list = root / "list.xml";
        const auto run = runZavScan ({"--format", "LV2", "--output", list});
        ASSERT_TRUE (run.status == 0 || run.status == 1) << run.standardError;
        const auto known = knownListOf (juce::File (list));
        zav::OutOfProcessScanner scanner (ZAV_SCANNER_PATH);

        for (const auto& [uri, from] : std::vector<std::pair<std::string, std::string>>{
                 {"urn:zav:test:shared", c.shared}, {"urn:zav:test:a1", c.a1}, {"urn:zav:test:b1", c.b1}})
        {
            SCOPED_TRACE (uri);
            const auto listed = known->getTypeForFile (uri);
            EXPECT_EQ (listed != nullptr ? listed->name.toStdString() : std::string(), from);

            juce::OwnedArray<juce::PluginDescription> found;
            scanner.findPluginTypesFor (lv2, found, uri);
            EXPECT_EQ (nameOf (found), from);

            zav::ProcessRequest request;
            request.arguments = {ZAV_SCANNER_PATH, "LV2", uri};
            request.environment = {"ZAV_LV2_WHOLE_BUNDLE=1"};
            request.timeLimit = 60s;
            const auto lines = zav::readLv2BundleLines (zav::runProcess (request).standardOutput);
            EXPECT_EQ (lines.folder,
                       from.empty() ? "" : (from == "a" ? first : second) + "/" + from + ".lv2");
        }
    }
}

// Of two bundles in one folder, lilv loads first the one the system lists first, whatever their names' order.
TEST (ZavScanHost, TakesAnLv2UriOfTwoBundlesOfOneFolderAndOneVersionFromTheBundleTheScannerNames)
{
    TemporaryFolder folder{"zav-scan-lv2-"};
    const auto& equal = *std::find_if (std::begin (lv2TwoBundleCases), std::end (lv2TwoBundleCases),
                                       [] (const auto& c) { return std::string (c.name) == "equal"; });
    std::filesystem::create_directories (folder / "in/b.lv2"); // listed first where a folder keeps its order
    writeLv2TwoBundles (equal, folder / "in", folder / "in");
    const ScopedVariable lv2Path{"LV2_PATH", folder / "in"};
    const auto run = runZavScan ({"--format", "LV2", "--output", folder / "list.xml"});
    ASSERT_EQ (run.status, 0) << run.standardError;

    zav::ProcessRequest request;
    request.arguments = {ZAV_SCANNER_PATH, "LV2", "urn:zav:test:shared"};
    request.environment = {"ZAV_LV2_WHOLE_BUNDLE=1"};
    request.timeLimit = 60s;
    const auto holder = zav::readLv2BundleLines (zav::runProcess (request).standardOutput).folder;
    ASSERT_THAT (holder, testing::AnyOf (folder / "in/a.lv2", folder / "in/b.lv2"));

    const auto listed =
        knownListOf (juce::File (folder / "list.xml"))->getTypeForFile ("urn:zav:test:shared");
    ASSERT_NE (listed, nullptr);
    EXPECT_EQ (listed->name.toStdString(), holder == folder / "in/a.lv2" ? "a" : "b");
}
