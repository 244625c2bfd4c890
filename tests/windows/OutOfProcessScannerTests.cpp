// The host library on Windows: a JUCE 7 host scans the fixture DLLs through zav::OutOfProcessScanner and
// zav::scanInParallel with a scanner copied into a folder whose name holds spaces and non-ASCII characters,
// and zav-list-plugins.exe lists a folder of them.
#include "client/ProcessRunner.h"
#include "protocol/ScanProtocol.h"
#include "tests/TemporaryFolder.h"
#include "tests/windows/Lv2Bundles.h"
#include "util/FileSystem.h"
#include "util/windows/WideText.h"

#include <zav/ParallelScan.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testing::HasSubstr;

namespace
{
namespace fs = std::filesystem;

// The build's programs and fixtures, found from this program's folder (the build's tests/) in the system's
// own form of the path, which the build's names of them are not under wine.
const std::string testsFolder = zav::folderOfRunningProgram();
const std::string buildFolder = zav::absolutePath (testsFolder + "\\..");

// A folder name that the system's code page cannot spell, with spaces.
const std::string unusualName = "Zav Sc\xc3\xa4nner \xe9\x9f\xb3";

fs::path wide (const std::string& path)
{
    return fs::path (zav::widened (path));
}

// Sets an environment variable of this process (unsets it for nothing) while it lives, in the wide
// environment that the library reads and the scanners inherit.
class ScopedWideVariable
{
public:
    ScopedWideVariable (const char* variableName, const std::optional<std::string>& value)
        : name (variableName), previous (zav::environmentVariable (variableName))
    {
        set (value);
    }

    ~ScopedWideVariable() { set (previous); }

    ScopedWideVariable (const ScopedWideVariable&) = delete;
    ScopedWideVariable& operator= (const ScopedWideVariable&) = delete;

private:
    void set (const std::optional<std::string>& value)
    {
        ::SetEnvironmentVariableW (zav::widened (name).c_str(),
                                   value ? zav::widened (*value).c_str() : nullptr);
    }

    std::string name;
    std::optional<std::string> previous;
};

// A temporary folder with a folder of the unusual name in it, holding copies of the build's programs.
class ProgramFolder : public TemporaryFolder
{
public:
    explicit ProgramFolder (const std::vector<std::string>& programs) : TemporaryFolder ("zav-host-")
    {
        folder = *this / unusualName;
        fs::create_directory (wide (folder));

        for (const auto& program : programs)
            EXPECT_TRUE (::CopyFileW (zav::widened (buildFolder + "\\" + program).c_str(),
                                      zav::widened (folder + "\\" + program).c_str(), TRUE))
                << program;
    }

    std::string folder;
};

// A temporary folder of copied fixtures (DLLs and bundle folders).
class PluginFolder : public TemporaryFolder
{
public:
    PluginFolder() : TemporaryFolder ("zav-host-plugins-") {}

    std::string add (const std::string& fixture)
    {
        const auto target = *this / fixture;
        fs::copy (wide (testsFolder + "\\fixtures\\" + fixture), wide (target), fs::copy_options::recursive);
        return target;
    }
};

// The processes whose program file lies in folder.
std::set<DWORD> processesRunningFrom (const std::string& folder)
{
    const auto prefix = zav::widened (folder + "\\");
    const zav::OwnedHandle snapshot (::CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof (entry);
    std::set<DWORD> found;

    for (auto more = ::Process32FirstW (snapshot.get(), &entry); more;
         more = ::Process32NextW (snapshot.get(), &entry))
    {
        const zav::OwnedHandle process (
            ::OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        std::wstring image (32768, L'\0');
        auto size = (DWORD)image.size();

        if (process.isOpen() && ::QueryFullProcessImageNameW (process.get(), 0, image.data(), &size) &&
            ::_wcsnicmp (image.c_str(), prefix.c_str(), prefix.size()) == 0)
            found.insert (entry.th32ProcessID);
    }

    return found;
}

void expectNoProcessLeft (const std::string& folder)
{
    for (int i = 0; i < 100 && ! processesRunningFrom (folder).empty(); ++i)
        std::this_thread::sleep_for (20ms);

    EXPECT_TRUE (processesRunningFrom (folder).empty()) << "a process of " << folder << " still runs";
}

// Every field of a description but the time it was made.
std::string fieldsOf (const juce::PluginDescription& d)
{
    juce::String joined;

    for (const auto& field :
         {d.name, d.descriptiveName, d.pluginFormatName, d.category, d.manufacturerName, d.version,
          d.fileOrIdentifier, juce::String (d.lastFileModTime.toMilliseconds()), juce::String (d.uniqueId),
          juce::String (d.deprecatedUid), juce::String ((int)d.isInstrument),
          juce::String (d.numInputChannels), juce::String (d.numOutputChannels),
          juce::String ((int)d.hasSharedContainer)})
        joined << field << " | ";

    return joined.toStdString();
}

std::multiset<std::string> typesForFile (const juce::KnownPluginList& list, const std::string& file)
{
    std::multiset<std::string> found;

    for (const auto& type : list.getTypes())
        if (type.fileOrIdentifier.startsWith (juce::String::fromUTF8 (file.c_str())))
            found.insert (fieldsOf (type));

    return found;
}

// What JUCE itself describes, loading the plug-in in this process.
std::multiset<std::string> describedInProcess (juce::AudioPluginFormat& format, const std::string& file)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::String::fromUTF8 (file.c_str()));
    std::multiset<std::string> all;

    for (const auto* description : found)
        all.insert (fieldsOf (*description));

    return all;
}

std::string reasonFor (const zav::OutOfProcessScanner& scanner, const std::string& file)
{
    const auto report = scanner.getReport (juce::String::fromUTF8 (file.c_str()));
    return report ? report->reason.toStdString() : "(not scanned)";
}

struct HostOnWindows : public testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::VSTPluginFormat format;
};

struct ParallelScanOnWindows : public HostOnWindows, public testing::WithParamInterface<int>
{
};

TEST_P (ParallelScanOnWindows, DescribesAsJuceDoesInProcessAndBlacklistsTheHostileWithinTheTimeLimit)
{
    const ProgramFolder programs ({"ZavPluginScanner.exe"});
    PluginFolder plugins;
    const auto effect = plugins.add ("plain_effect.dll");
    const auto crash = plugins.add ("crashes_in_entry.dll");
    const auto quits = plugins.add ("ends_process.dll");
    const auto hangs = plugins.add ("hangs_in_entry.dll");
    const ScopedWideVariable route ("ZAV_FIXTURE_END", "ExitProcess");

    zav::OutOfProcessScanner scanner (
        juce::String::fromUTF8 ((programs.folder + "\\ZavPluginScanner.exe").c_str()));
    ASSERT_TRUE (scanner.checkScanner (format).wasOk()) << scanner.checkScanner (format).getErrorMessage();
    scanner.setTimeLimit (2000);
    juce::KnownPluginList list;
    zav::PluginsToScan toScan;
    toScan.folders.add (juce::File (juce::String::fromUTF8 (plugins.path.c_str())));
    zav::ParallelScanOptions options;
    options.threadCount = GetParam();
    const auto scan = zav::scanInParallel (list, scanner, format, toScan, options);

    ASSERT_TRUE (scan.result.wasOk()) << scan.result.getErrorMessage();
    EXPECT_EQ (scan.filesToScan, 4);
    EXPECT_EQ (scan.filesDone, 4);
    EXPECT_TRUE (scan.failedFiles.isEmpty());

    auto blacklist = list.getBlacklistedFiles();
    blacklist.sort (false);
    EXPECT_EQ (blacklist, juce::StringArray (crash.c_str(), quits.c_str(), hangs.c_str()));
    EXPECT_EQ (reasonFor (scanner, crash), "crashed (EXCEPTION_ACCESS_VIOLATION)");
    EXPECT_EQ (reasonFor (scanner, quits), "quit (status 3)");
    EXPECT_EQ (reasonFor (scanner, hangs), "timed out after 2 s (on a second try, alone)");
    EXPECT_TRUE (scanner.getReport (quits.c_str())->errorTail.contains (ZAV_MESSAGE_PLUGIN_QUIT));

    const auto described = typesForFile (list, effect);
    EXPECT_EQ (described.size(), 1u);
    EXPECT_EQ (described, describedInProcess (format, effect));
    // 'ZvPe', written out so that the id does not only agree with itself.
    EXPECT_EQ (list.getTypes()[0].uniqueId, 0x5a765065);
    expectNoProcessLeft (programs.folder);
}

INSTANTIATE_TEST_SUITE_P (Threads, ParallelScanOnWindows, testing::Values (1, 4),
                          [] (const auto& test) { return std::to_string (test.param); });

// The host finds a VST3 bundle as its folder; JUCE on Windows describes, and loads in process, only the
// module file inside it.
TEST_F (HostOnWindows, AVst3BundleIsDescribedAsJuceDoesInProcess)
{
    PluginFolder plugins;
    const auto bundle = plugins.add ("minimal_vst3.vst3");
    juce::VST3PluginFormat vst3;
    zav::OutOfProcessScanner scanner (
        juce::String::fromUTF8 ((buildFolder + "\\ZavPluginScanner.exe").c_str()));
    juce::KnownPluginList list;
    zav::PluginsToScan toScan;
    toScan.folders.add (juce::File (juce::String::fromUTF8 (plugins.path.c_str())));
    const auto scan = zav::scanInParallel (list, scanner, vst3, toScan);

    ASSERT_TRUE (scan.result.wasOk()) << scan.result.getErrorMessage();
    EXPECT_EQ (scan.filesToScan, 1);
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty()) << reasonFor (scanner, bundle);
    ASSERT_EQ (list.getNumTypes(), 1);
    const auto module = bundle + "\\Contents\\x86_64-win\\minimal_vst3.vst3";
    EXPECT_EQ (list.getTypes()[0].fileOrIdentifier.toStdString(), module);
    EXPECT_EQ (typesForFile (list, bundle), describedInProcess (vst3, module));
}

TEST_F (HostOnWindows, ACancelledScanOfAHangingPlugInBlacklistsNothingAndLeavesNoProcess)
{
    const ProgramFolder programs ({"ZavPluginScanner.exe"});
    PluginFolder plugins;
    const auto hangs = plugins.add ("hangs_in_entry.dll");
    zav::OutOfProcessScanner scanner (
        juce::String::fromUTF8 ((programs.folder + "\\ZavPluginScanner.exe").c_str()));
    // Checked first, so that the process seen below is the scan's.
    ASSERT_TRUE (scanner.checkScanner (format).wasOk());
    std::atomic<bool> cancel{false};
    zav::OutOfProcessScanReport report;
    std::thread scanning (
        [&]
        {
            juce::OwnedArray<juce::PluginDescription> found;
            report = scanner.scanFile (format, found, hangs.c_str(), [&cancel] { return cancel.load(); });
        });

    // The scanner is seen running first, so that the check below could see one left.
    for (int i = 0; i < 1000 && processesRunningFrom (programs.folder).empty(); ++i)
        std::this_thread::sleep_for (10ms);

    EXPECT_FALSE (processesRunningFrom (programs.folder).empty());
    cancel = true;
    scanning.join();

    EXPECT_EQ (report.end, zav::HostScanEnd::notScanned);
    EXPECT_EQ (report.reason, "interrupted");
    expectNoProcessLeft (programs.folder);
}

struct LocateCase
{
    const char* name;
    const char* given;    // "<scanner>": the copied scanner, "<stem>" the same without its .exe
    const char* variable; // ZAV_PLUGIN_SCANNER, or nullptr to leave it unset
    const char* path;     // PATH; "<folder>": the copied scanner's folder
    bool found;           // the copied scanner is found, or else none
    const char* problem;  // part of the problem when none is found
};

void PrintTo (const LocateCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string expand (std::string text, const std::string& folder)
{
    const auto scanner = folder + "\\ZavPluginScanner.exe";

    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"<scanner>", scanner},
          std::pair<std::string, std::string>{"<stem>", scanner.substr (0, scanner.size() - 4)},
          std::pair<std::string, std::string>{"<folder>", folder}})
        for (auto at = text.find (name); at != std::string::npos; at = text.find (name))
            text.replace (at, name.size(), value);

    return text;
}

struct LocateScannerOnWindows : public HostOnWindows, public testing::WithParamInterface<LocateCase>
{
};

TEST_P (LocateScannerOnWindows, TakesANameWithoutItsExeAndPathsAtSemicolons)
{
    const auto& c = GetParam();
    const ProgramFolder programs ({"ZavPluginScanner.exe"});
    const ScopedWideVariable variable (
        "ZAV_PLUGIN_SCANNER",
        c.variable != nullptr ? std::optional (expand (c.variable, programs.folder)) : std::nullopt);
    const ScopedWideVariable searchPath ("PATH", expand (c.path, programs.folder));
    zav::OutOfProcessScanner scanner (juce::String::fromUTF8 (expand (c.given, programs.folder).c_str()));

    EXPECT_EQ (scanner.getScannerPath().toStdString(),
               c.found ? programs.folder + "\\ZavPluginScanner.exe" : "");
    EXPECT_THAT (scanner.getScannerProblem().toStdString(), HasSubstr (expand (c.problem, programs.folder)));

    if (c.found)
    {
        EXPECT_TRUE (scanner.checkScanner (format).wasOk())
            << scanner.checkScanner (format).getErrorMessage();
    }
}

INSTANTIATE_TEST_SUITE_P (
    Cases, LocateScannerOnWindows,
    testing::Values (
        LocateCase{"GivenPathWithoutItsExe", "<stem>", nullptr, "C:\\nowhere", true, ""},
        LocateCase{"VariableWithoutItsExe", "", "<stem>", "C:\\nowhere", true, ""},
        LocateCase{"PathAtSemicolons", "", nullptr, "C:\\nowhere;;<folder>", true, ""},
        LocateCase{"QuotedPathEntry", "", nullptr, "\"<folder>\"", true, ""},
        LocateCase{"NoneOnPath", "", nullptr, "C:\\nowhere;C:\\also-nowhere", false,
                   "no ZavPluginScanner beside this program nor on PATH"},
        LocateCase{"MissingUncPath", "\\\\server\\share\\ZavPluginScanner.exe", nullptr, "<folder>", false,
                   "the scanner \\\\server\\share\\ZavPluginScanner.exe is not an executable file"},
        LocateCase{"NotAProgram", "<folder>\\..", nullptr, "<folder>", false, "is not an executable file"}),
    [] (const auto& test) { return std::string (test.param.name); });

// An LV2 host asks URI by URI: the scanner finds each on LV2_PATH's drive-letter folders and describes its
// whole bundle, which it names by its folder, for the host to answer the bundle's other URIs from.
TEST_F (HostOnWindows, FindsLv2PluginsByTheirUrisOnASemicolonSearchPath)
{
    const ProgramFolder programs ({"ZavPluginScanner.exe"});
    PluginFolder plugins;
    fs::create_directory (wide (plugins / "lv2"));
    plugins.add ("lv2\\zav-fixtures.lv2");
    const std::vector<std::string> three = {"urn:zav:test:three1", "urn:zav:test:three2",
                                            "urn:zav:test:three3"};
    writeLv2Bundle (plugins / "lv2\\three.lv2", three);
    const ScopedWideVariable lv2Path ("LV2_PATH", "C:\\nowhere;" + plugins / "lv2");

    zav::OutOfProcessScanner scanner (
        juce::String::fromUTF8 ((programs.folder + "\\ZavPluginScanner.exe").c_str()));
    juce::LV2PluginFormat lv2;
    auto uris = three;
    uris.push_back ("urn:zav:fixtures:utf8-instrument");

    for (const auto& uri : uris)
    {
        SCOPED_TRACE (uri);
        juce::OwnedArray<juce::PluginDescription> found;
        EXPECT_TRUE (scanner.findPluginTypesFor (lv2, found, uri));
        ASSERT_EQ (found.size(), 1);
        EXPECT_EQ (found[0]->fileOrIdentifier.toStdString(), uri);
        EXPECT_EQ (scanner.getReport (uri)->reason, "scanned");
    }

    juce::OwnedArray<juce::PluginDescription> instrument;
    scanner.findPluginTypesFor (lv2, instrument, "urn:zav:fixtures:utf8-instrument");
    ASSERT_EQ (instrument.size(), 1);
    EXPECT_EQ (instrument[0]->name, juce::String::fromUTF8 ("Zav \u03bc-Law Synth"));
    EXPECT_TRUE (instrument[0]->isInstrument);
    expectNoProcessLeft (programs.folder);
}

// Drive letters hold ':', so the folders go to the scanner at ';', each once.
TEST_F (HostOnWindows, HandsTheLv2ScannerItsFoldersAtSemicolons)
{
    const ScopedWideVariable lv2Path ("LV2_PATH", "D:\\lv2;;C:\\x;\"E:\\quoted\"");

    EXPECT_EQ (zav::lv2SearchPathFor ({"C:\\x", "C:\\a;b", "\\\\server\\share\\lv2"}),
               "LV2_PATH=C:\\x;\\\\server\\share\\lv2;D:\\lv2;E:\\quoted");
}

zav::ProcessResult runExampleHost (const std::string& program, std::vector<std::string> arguments)
{
    zav::ProcessRequest request;
    request.arguments = {program};
    request.arguments.insert (request.arguments.end(), arguments.begin(), arguments.end());
    request.environment = {"PATH=C:\\nowhere"}; // so that a scanner is found beside it or not at all
    request.timeLimit = 60s;
    return zav::runProcess (request);
}

std::string withCrLf (const std::string& text)
{
    return std::regex_replace (text, std::regex ("\n"), "\r\n");
}

TEST_F (HostOnWindows, TheExampleHostFindsItsScannerBesideItAndListsTypesAndBlacklist)
{
    const ProgramFolder programs ({"zav-list-plugins.exe", "ZavPluginScanner.exe"});
    PluginFolder plugins;
    const auto effect = plugins.add ("plain_effect.dll");
    const auto crash = plugins.add ("crashes_in_entry.dll");
    const auto hangs = plugins.add ("hangs_in_entry.dll");
    const auto listFile = programs.folder + "\\list.xml";

    const auto run = runExampleHost (programs.folder + "\\zav-list-plugins.exe",
                                     {"--jobs", "2", "--timeout", "2", "--output", listFile, plugins.path});

    ASSERT_TRUE (run.exited()) << run.standardError;
    EXPECT_EQ (run.exitCode(), 0) << run.standardError;
    EXPECT_EQ (run.standardOutput, withCrLf ("Plug-in types: 1\n"
                                             "  plain_effect | Zav Fixtures | VST | 5a765065 | " +
                                             effect +
                                             "\n"
                                             "Blacklisted: 2\n"
                                             "  " +
                                             crash +
                                             ": crashed (EXCEPTION_ACCESS_VIOLATION)\n"
                                             "  " +
                                             hangs + ": timed out after 2 s (on a second try, alone)\n"));

    juce::KnownPluginList list;
    const auto xml = juce::parseXML (juce::File (juce::String::fromUTF8 (listFile.c_str())));
    ASSERT_NE (xml, nullptr);
    list.recreateFromXml (*xml);
    ASSERT_EQ (list.getNumTypes(), 1);
    EXPECT_EQ (list.getTypes()[0].uniqueId, 0x5a765065);
    EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray (crash.c_str(), hangs.c_str()));
    expectNoProcessLeft (programs.folder);
}

TEST_F (HostOnWindows, TheExampleHostSaysWhenItHasNoScanner)
{
    const ProgramFolder programs ({"zav-list-plugins.exe"});
    const auto host = programs.folder + "\\zav-list-plugins.exe";

    const struct
    {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--scanner", "C:\\nowhere\\ZavPluginScanner", programs.path},
         "the scanner C:\\nowhere\\ZavPluginScanner is not an executable file"},
        {{programs.path},
         "no ZavPluginScanner beside this program nor on PATH; set ZAV_PLUGIN_SCANNER to the scanner's "
         "path"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        const auto run = runExampleHost (host, c.arguments);

        EXPECT_EQ (run.exitCode(), 2);
        EXPECT_EQ (run.standardOutput, "");
        EXPECT_EQ (run.standardError, "zav-list-plugins: " + c.message + "\r\n");
    }
}
} // namespace
