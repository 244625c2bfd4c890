// zav-scan.exe under Windows over a folder of fixture DLLs: the healthy ones listed, the others blacklisted
// within the time limit and no scanner left running, the list read back and rewritten byte for byte, and a
// run that meets the list locked by another handle.
#include "client/ProcessRunner.h"
#include "protocol/ScanProtocol.h"
#include "tests/TemporaryFolder.h"
#include "tests/windows/Lv2Bundles.h"
#include "util/FileSystem.h"
#include "util/windows/WideText.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/list/ListReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testing::HasSubstr;

namespace
{
// The build's programs and fixtures are found from this program's folder (the build's tests/), in the
// system's own form of the path.
const std::string testsFolder = zav::folderOfRunningProgram();

struct ZavScanRun
{
    int status = -1; // the exit status, or -1 when zav-scan did not exit by itself
    std::string standardOutput;
    std::string standardError;
};

// A folder of copied fixtures and a copy of the scanner of its own, so that a scanner left running is known
// by its program file, whatever else runs under the same system.
class ScanFolder : public TemporaryFolder
{
public:
    ScanFolder() : TemporaryFolder ("zav-scan-")
    {
        std::filesystem::create_directory (*this / "plugins");
        std::filesystem::copy_file (testsFolder + "\\..\\ZavPluginScanner.exe", scanner);
    }

    /** Copies what the fixture folder holds at name (a file or a bundle folder) into plugins\, as it is. */
    std::string add (const std::string& name) const
    {
        const auto target = plugins + "\\" + name;
        std::filesystem::copy (testsFolder + "\\fixtures\\" + name, target,
                               std::filesystem::copy_options::recursive);
        return target;
    }

    ZavScanRun run (std::vector<std::string> arguments,
                    const std::vector<std::string>& environment = {}) const
    {
        zav::ProcessRequest request;
        request.arguments = {testsFolder + "\\..\\zav-scan.exe", "--scanner", scanner};
        request.arguments.insert (request.arguments.end(), arguments.begin(), arguments.end());
        request.environment = environment;
        request.timeLimit = 120s; // a fault fails the test instead of stalling the run

        const auto result = zav::runProcess (request);
        EXPECT_TRUE (result.started) << result.started.getErrorMessage();
        EXPECT_FALSE (result.timedOut) << "zav-scan did not end";
        return {result.exited() ? result.exitCode() : -1, result.standardOutput, result.standardError};
    }

    /** The processes of this system that run this folder's scanner, by a snapshot of them all. */
    std::vector<DWORD> runningScanners() const
    {
        std::vector<DWORD> found;
        const zav::OwnedHandle snapshot (::CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0));
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof (entry);

        for (auto more = ::Process32FirstW (snapshot.get(), &entry); more;
             more = ::Process32NextW (snapshot.get(), &entry))
        {
            const zav::OwnedHandle process (
                ::OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
            std::wstring image (MAX_PATH * 4, L'\0');
            auto size = (DWORD)image.size();

            if (process.isOpen() && ::QueryFullProcessImageNameW (process.get(), 0, image.data(), &size))
                if (zav::statusOf (zav::narrowed (image.substr (0, size))).identity ==
                    zav::statusOf (scanner).identity)
                    found.push_back (entry.th32ProcessID);
        }

        return found;
    }

    const std::string plugins = *this / "plugins";
    const std::string scanner = *this / "ZavPluginScanner.exe";
};

std::string contentOf (const std::string& path)
{
    std::string text;
    return zav::readWholeFile (path, text) ? text : std::string();
}

// The JSON report's outcome of each file, by its path as the report writes it (a backslash doubled).
std::map<std::string, std::string> outcomesIn (const std::string& json)
{
    static const std::regex entry ("\"file\": \"([^\"]*)\", \"outcome\": \"([a-z-]*)\"");
    std::map<std::string, std::string> outcomes;

    for (std::sregex_iterator match (json.begin(), json.end(), entry), end; match != end; ++match)
        outcomes[std::regex_replace ((*match)[1].str(), std::regex (R"(\\\\)"), "\\")] = (*match)[2];

    return outcomes;
}
} // namespace

TEST (ZavScanOnWindows, ListsTheHealthyPluginsAndBlacklistsTheOthersWithNoScannerLeft)
{
    const struct
    {
        const char* fixture;
        const char* format;
        const char* listed; // what the list names, below the folder of plug-ins
        const char* outcome;
    } cases[] = {
        {"plain_effect.dll", "VST", "plain_effect.dll", "scanned"},
        // A bundle is scanned and listed by its module file, as JUCE lists it on Windows.
        {"minimal_vst3.vst3", "VST3", "minimal_vst3.vst3\\Contents\\x86_64-win\\minimal_vst3.vst3",
         "scanned"},
        {"crashes_in_entry.dll", "VST", "crashes_in_entry.dll", "crashed"},
        {"ends_process.dll", "VST", "ends_process.dll", "quit"}, // by ExitProcess, as ZAV_FIXTURE_END asks
        {"hangs_in_entry.dll", "VST", "hangs_in_entry.dll", "timed-out"},
    };

    ScanFolder folder;

    for (const auto& c : cases)
        folder.add (c.fixture);

    const auto list = folder / "list.xml";
    const auto run = folder.run ({"--timeout", "2", "--output", list, "--report", "json", folder.plugins},
                                 {"ZAV_FIXTURE_END=ExitProcess"});

    EXPECT_EQ (run.status, 1) << run.standardError;
    EXPECT_THAT (run.standardError, HasSubstr ("crashed (EXCEPTION_ACCESS_VIOLATION)"));
    const auto outcomes = outcomesIn (run.standardOutput);
    const auto listText = contentOf (list);
    const auto reading = zav::readPluginList (listText);
    ASSERT_TRUE (reading.result) << reading.result.getErrorMessage();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fixture);
        const auto file = folder.plugins + "\\" + c.listed;
        ASSERT_EQ (outcomes.count (file), 1u) << run.standardOutput;
        EXPECT_EQ (outcomes.at (file), c.outcome);

        const auto scanned = c.outcome == std::string ("scanned");
        EXPECT_EQ (listText.find ("  <BLACKLISTED id=\"" + file + "\"/>\r\n") == std::string::npos, scanned);
        const auto* known = zav::findKnown (reading.list, c.format, file);
        EXPECT_EQ (known != nullptr && ! known->elements.empty(), scanned);
    }

    EXPECT_THAT (folder.runningScanners(), testing::IsEmpty());

    // The snapshot sees this folder's scanner while one runs, so that the check above could fail.
    std::atomic<bool> seen{false};
    auto hanging =
        std::async (std::launch::async,
                    [&]
                    {
                        zav::ProcessRequest request;
                        request.arguments = {folder.scanner, "VST", folder.plugins + "\\hangs_in_entry.dll"};
                        request.timeLimit = 30s;
                        request.stop = zav::StopSource ([&seen] { return seen.load(); });
                        return zav::runProcess (request);
                    });

    for (int i = 0; i < 400 && ! seen; ++i, std::this_thread::sleep_for (50ms))
        seen = ! folder.runningScanners().empty();

    EXPECT_TRUE (seen);
    hanging.wait();
    EXPECT_THAT (folder.runningScanners(), testing::IsEmpty());
}

// LV2 bundles in a drive-letter folder: each scanned as its folder and listed by its plug-ins' URIs, the
// fixture's whole, and on two threads a bundle of three in parts, whose scanners zav-scan hands the bundle
// as the URIs' holder and which name it in their bundle lines.
TEST (ZavScanOnWindows, ListsThePluginsOfLv2BundlesByTheirUris)
{
    ScanFolder folder;
    std::filesystem::create_directory (folder.plugins + "\\lv2");
    const auto fixture = folder.add ("lv2\\zav-fixtures.lv2");
    const auto three = folder.plugins + "\\three.lv2";
    writeLv2Bundle (three, {"urn:zav:test:three1", "urn:zav:test:three2", "urn:zav:test:three3"});

    const auto list = folder / "list.xml";
    const auto run =
        folder.run ({"--format", "LV2", "--jobs", "2", "--output", list, "--report", "json", folder.plugins});

    EXPECT_EQ (run.status, 0) << run.standardError;
    EXPECT_THAT (run.standardOutput, HasSubstr ("\"reason\": \"scanned\""));
    EXPECT_THAT (run.standardOutput, testing::Not (HasSubstr ("split")));
    const auto outcomes = outcomesIn (run.standardOutput);
    EXPECT_EQ (outcomes, (std::map<std::string, std::string>{{fixture, "scanned"}, {three, "scanned"}}));

    const auto reading = zav::readPluginList (contentOf (list));
    ASSERT_TRUE (reading.result) << reading.result.getErrorMessage();

    for (const auto* uri : {"urn:zav:fixtures:utf8-instrument", "urn:zav:test:three1", "urn:zav:test:three2",
                            "urn:zav:test:three3"})
    {
        SCOPED_TRACE (uri);
        const auto* known = zav::findKnown (reading.list, "LV2", uri);
        ASSERT_NE (known, nullptr);
        EXPECT_EQ (known->elements.size(), 1u);
    }

    EXPECT_THAT (contentOf (list), HasSubstr ("name=\"Zav &#956;-Law Synth\""));
}

TEST (ZavScanOnWindows, ReadsItsListBackAndRewritesItByteForByte)
{
    ScanFolder folder;
    folder.add ("plain_effect.dll");
    folder.add ("minimal_vst3.vst3");
    const auto list = folder / "list.xml";

    ASSERT_EQ (folder.run ({"--output", list, folder.plugins}).status, 0);
    const auto first = contentOf (list);
    EXPECT_THAT (first, HasSubstr ("\r\n"));
    EXPECT_TRUE (zav::readPluginList (first).result);

    // Every file is reused from the list, which is written again as it was, with no backup of it.
    const auto again = folder.run ({"--update", list, folder.plugins});
    EXPECT_EQ (again.status, 0) << again.standardError;
    EXPECT_EQ (contentOf (list), first);
    EXPECT_FALSE (zav::statusOf (list + ".bak").exists());
}

TEST (ZavScanOnWindows, WaitsForTheListLockedByAnotherHandleOrFailsAtOnceWithNoWait)
{
    ScanFolder folder;
    folder.add ("plain_effect.dll");
    const auto list = folder / "list.xml";
    ASSERT_EQ (folder.run ({"--output", list, folder.plugins}).status, 0);
    const auto written = contentOf (list);

    zav::FileLock lock;
    ASSERT_EQ (zav::lockFile (list, false, {}, lock).outcome, zav::FileLock::Attempt::Outcome::locked);

    const auto refused = folder.run ({"--no-wait", "--output", list, folder.plugins});
    EXPECT_EQ (refused.status, 2);
    EXPECT_THAT (refused.standardError, HasSubstr ("another zav-scan run is using the list " + list));
    EXPECT_EQ (contentOf (list), written);

    // The lock leaves the list free to be replaced: the run that waited for it writes it once it is let go.
    auto waiting = std::async (std::launch::async,
                               [&] {
                                   return folder.run ({"--output", list, folder.plugins});
                               });
    EXPECT_EQ (waiting.wait_for (3s), std::future_status::timeout);
    lock = zav::FileLock();
    const auto waited = waiting.get();
    EXPECT_EQ (waited.status, 0) << waited.standardError;
    EXPECT_EQ (contentOf (list), written);
}

// The help names the formats zav-scan has on Windows and VST2's variable there; LADSPA is no choice.
TEST (ZavScanOnWindows, OffersNoLadspaAndSaysWhichVariableNamesTheVst2Folders)
{
    const ScanFolder folder;
    const auto help = folder.run ({"--help"});
    EXPECT_EQ (help.status, 0);
    EXPECT_THAT (help.standardOutput, HasSubstr ("Scans VST2, VST3 and LV2 plug-ins"));
    EXPECT_THAT (help.standardOutput, HasSubstr ("(VST, VST3 or LV2)"));
    EXPECT_THAT (help.standardOutput, HasSubstr ("(for VST2 those of VST_PATH, or the usual ones when"));
    EXPECT_THAT (help.standardOutput, testing::Not (HasSubstr ("LADSPA")));

    const auto refused = folder.run ({"--format", "LADSPA", folder.plugins});
    EXPECT_EQ (refused.status, 2);
    EXPECT_THAT (refused.standardError, HasSubstr ("--format"));
}
