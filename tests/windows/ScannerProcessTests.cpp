// The scanner on Windows, started as a child on the fixture DLLs: the begin-scan line and the document as on
// Linux (CR LF kept on a standard output in binary), a crash's exception code, the formats it hosts, and
// what it does about each hostile plug-in.
#include "client/ProcessRunner.h"
#include "protocol/ScanProtocol.h"
#include "tests/DocumentLayout.h"
#include "tests/TemporaryFolder.h"
#include "tests/windows/ProcessIds.h"
#include "util/FileSystem.h"
#include "util/windows/WideText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using testing::HasSubstr;

namespace
{
// Every copied fixture gets this modification time (2023-11-14 22:13:20 UTC), so its fileTime is known.
constexpr std::uint64_t fixtureFileTimeSeconds = 1700000000;

// The build's programs and fixtures are found from this program's folder (the build's tests/), in the
// system's own form of the path, which the build's names of them are not under wine.
const std::string testsFolder = zav::folderOfRunningProgram();

// The time limit is a host's: the scan and what it started end at it, as zav-scan's and the host library's.
zav::ProcessResult scan (const std::string& format, const std::string& file,
                         const std::vector<std::string>& environment = {},
                         std::chrono::milliseconds timeLimit = 60s) // a fault fails the test, not the run
{
    zav::ProcessRequest request;
    request.arguments = {testsFolder + "\\..\\ZavPluginScanner.exe", format, file};
    request.environment = environment;
    request.timeLimit = timeLimit;
    auto result = zav::runProcess (request);
    EXPECT_TRUE (result.started) << result.started.getErrorMessage();
    return result;
}

// A case's one NAME=value, if it has one.
std::vector<std::string> environmentOf (const char* entry)
{
    return entry != nullptr ? std::vector<std::string>{entry} : std::vector<std::string>{};
}

class ScanFolder : public TemporaryFolder
{
public:
    ScanFolder() : TemporaryFolder ("zav-scanner-") {}

    /** Copies what the fixture folder holds at name (a file or a bundle folder) to copiedAs here (a path in
        UTF-8; by default the same name), every file with the fixed modification time. */
    std::string copyFixture (const std::string& name, const std::string& copiedAs = {}) const
    {
        namespace fs = std::filesystem;
        const auto source = fs::path (testsFolder) / "fixtures" / name;
        const auto target = *this / (copiedAs.empty() ? name : copiedAs);
        const fs::path wideTarget (zav::widened (target));
        fs::create_directories (wideTarget.parent_path());
        fs::copy (source, wideTarget, fs::copy_options::recursive);

        if (! fs::is_regular_file (wideTarget))
            for (const auto& file : fs::recursive_directory_iterator (wideTarget))
                if (file.is_regular_file())
                    setFixedTime (file.path().wstring());

        // The folder's last: an LV2 bundle's time is its folder's.
        setFixedTime (wideTarget.wstring());
        return target;
    }

private:
    static void setFixedTime (const std::wstring& path)
    {
        // FILETIME counts 100 ns from 1601, 11644473600 s before 1970.
        const auto ticks = (fixtureFileTimeSeconds + 11644473600ull) * 10000000ull;
        const FILETIME time{(DWORD)ticks, (DWORD)(ticks >> 32)};
        // Backup semantics open a folder as well.
        const auto file = ::CreateFileW (path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE (file, INVALID_HANDLE_VALUE);
        EXPECT_TRUE (::SetFileTime (file, nullptr, nullptr, &time));
        ::CloseHandle (file);
    }
};

// The document with its one infoUpdateTime, the time of the scan, replaced by {now}.
std::string withScanTimeHidden (const std::string& text)
{
    return std::regex_replace (text, std::regex ("infoUpdateTime=\"[0-9a-f]+\""), "infoUpdateTime=\"{now}\"");
}

// Laid out as the Linux tests' documents are, and wrapped anew for the folder they name ({dir}).
struct Expected
{
    const char* name;
    const char* format;
    const char* fixture;
    const char* document;
    const char* environment = nullptr; // one NAME=value for the fixture
    const char* copiedAs = nullptr;    // the fixture's path in the scanned folder, if not its own name
};

const char* const emptyDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS/>
)";

const char* const replacesStandardHandlesDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="replaces_standard_handles" descriptiveName="Zav Replaces Standard Handles"
          format="VST" category="Effect" manufacturer="Zav Fixtures" version="1.0.0.0"
          file="{dir}\replaces_standard_handles.dll" uid="5a765268"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

const char* const startsLingeringChildDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="starts_lingering_child" descriptiveName="Zav Starts Lingering Child"
          format="VST" category="Effect" manufacturer="Zav Fixtures" version="1.0.0.0"
          file="{dir}\starts_lingering_child.dll" uid="5a764c63"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

const char* const printsMegabytesDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="prints_megabytes" descriptiveName="Zav Prints Megabytes"
          format="VST" category="Effect" manufacturer="Zav Fixtures" version="1.0.0.0"
          file="{dir}\prints_megabytes.dll" uid="5a764d62"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

const Expected documents[] = {
    {"plain_vst2_dll", "VST", "plain_effect.dll", R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="plain_effect" descriptiveName="Zav Plain Effect" format="VST"
          category="Effect" manufacturer="Zav Fixtures" version="1.2.3.0"
          file="{dir}\plain_effect.dll" uid="5a765065"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)"},
    // JUCE on Windows describes the module file inside the bundle, and hashes its class id in COM order.
    {"vst3_bundle_folder", "VST3", "minimal_vst3.vst3", R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="Zav Minimal VST3" format="VST3" category="Audio Module Class"
          manufacturer="Zav Fixtures" version=""
          file="{dir}\minimal_vst3.vst3\Contents\x86_64-win\minimal_vst3.vst3"
          uid="e1ba0132" uniqueId="f1b30a16" isInstrument="0" fileTime="18bcfe56800"
          infoUpdateTime="{now}" numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)"},
    // The arguments in UTF-8 through the manifest's code page, which the formats' narrow checks of the file
    // (stat) need as well; the name is the file's, which JUCE's writer gives as character references.
    {"non_ascii_path", "VST", "plain_effect.dll", R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="&#201;ffet &#9731; &#38899;" descriptiveName="Zav Plain Effect" format="VST"
          category="Effect" manufacturer="Zav Fixtures" version="1.2.3.0"
          file="{dir}\&#220;n&#239;c&#248;d&#233; &#9881;\&#201;ffet &#9731; &#38899;.dll" uid="5a765065"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)",
     nullptr, "Ünïcødé ⚙\\Éffet ☃ 音.dll"},
    // JUCE catches what the entry point throws and finds no plug-in, as on Linux.
    {"exception_from_entry", "VST", "throws_exception.dll", emptyDocument},
    // The scanner's own handle to standard output is neither the one GetStdHandle gives nor closable.
    {"standard_output_closed", "VST", "replaces_standard_handles.dll", replacesStandardHandlesDocument,
     "ZAV_FIXTURE_HANDLE_WAY=close"},
    {"standard_output_replaced", "VST", "replaces_standard_handles.dll", replacesStandardHandlesDocument,
     "ZAV_FIXTURE_HANDLE_WAY=replace"},
};

void PrintTo (const Expected& expected, std::ostream* out)
{
    *out << expected.name;
}

class ScannerDocumentTest : public testing::TestWithParam<Expected>
{
};

TEST_P (ScannerDocumentTest, GivesTheBeginScanLineAndTheDocumentWithItsCrLf)
{
    const auto& expected = GetParam();
    const ScanFolder folder;
    const auto plugin = folder.copyFixture (expected.fixture, expected.copiedAs ? expected.copiedAs : "");
    const auto result = scan (expected.format, plugin, environmentOf (expected.environment));

    ASSERT_TRUE (result.exited()) << result.standardError;
    EXPECT_EQ (result.exitCode(), 0) << result.standardError;

    const auto beginLine = zav::beginScanLine (expected.format, plugin) + "\n";
    ASSERT_EQ (result.standardOutput.substr (0, beginLine.size()), beginLine);

    // The document keeps the CR LF of JUCE's writer; the scanner adds one line feed.
    EXPECT_EQ (withScanTimeHidden (result.standardOutput.substr (beginLine.size())),
               printedDocument (expected.document, folder.path));
}

INSTANTIATE_TEST_SUITE_P (Fixtures, ScannerDocumentTest, testing::ValuesIn (documents),
                          [] (const auto& parameter) { return std::string (parameter.param.name); });

TEST (ScannerOnWindows, CrashEndsWithTheExceptionCodeAndNoDocument)
{
    const ScanFolder folder;
    const auto plugin = folder.copyFixture ("crashes_in_entry.dll");
    const auto result = scan ("VST", plugin);

    ASSERT_TRUE (result.crashed()) << result.standardError;
    EXPECT_EQ (result.end.crashName, "EXCEPTION_ACCESS_VIOLATION");
    EXPECT_EQ (result.standardOutput, zav::beginScanLine ("VST", plugin) + "\n");
}

// JUCE hosts no LADSPA plug-in on Windows, so the format is refused before any file is looked at.
TEST (ScannerOnWindows, LadspaIsAnUnknownFormat)
{
    const auto result = scan ("LADSPA", "C:\\plugins\\effect.dll");

    ASSERT_TRUE (result.exited());
    EXPECT_EQ (result.exitCode(), ZAV_STATUS_UNKNOWN_FORMAT);
    EXPECT_EQ (result.standardOutput, "");
    EXPECT_THAT (result.standardError, HasSubstr ("Unknown plugin format: LADSPA"));
}
// Each route by which a plug-in ends the process before its scan is done gives the status of a plug-in that
// quit, and the document never comes; abort is a crash.
class ScannerEndTest : public testing::TestWithParam<const char*>
{
};

TEST_P (ScannerEndTest, PluginThatEndsTheProcessGivesThePluginQuitStatus)
{
    const ScanFolder folder;
    const auto plugin = folder.copyFixture ("ends_process.dll");
    const auto result = scan ("VST", plugin, {std::string ("ZAV_FIXTURE_END=") + GetParam()});

    ASSERT_TRUE (result.exited()) << result.standardError;
    EXPECT_EQ (result.exitCode(), ZAV_STATUS_PLUGIN_QUIT);
    EXPECT_EQ (result.standardOutput, zav::beginScanLine ("VST", plugin) + "\n");
    EXPECT_THAT (result.standardError, HasSubstr (ZAV_MESSAGE_PLUGIN_QUIT));
}

INSTANTIATE_TEST_SUITE_P (Routes, ScannerEndTest,
                          testing::Values ("exit", "_exit", "ExitProcess", "ExitProcess_thread",
                                           "TerminateProcess", "TerminateProcess_own_handle",
                                           "TerminateProcess_thread", "TerminateProcess_own_handle_thread",
                                           "exit_DllMain", "ExitProcess_DllMain", "TerminateProcess_DllMain"),
                          [] (const auto& parameter) { return std::string (parameter.param); });

TEST (ScannerOnWindows, AbortIsACrash)
{
    const ScanFolder folder;
    const auto plugin = folder.copyFixture ("ends_process.dll");
    const auto result = scan ("VST", plugin, {"ZAV_FIXTURE_END=abort"});

    ASSERT_TRUE (result.crashed()) << result.standardError;
    EXPECT_EQ (result.standardOutput, zav::beginScanLine ("VST", plugin) + "\n");
}

// printf, _write (1) and WriteFile on the standard output handle all reach standard error.
TEST (ScannerOnWindows, WhatAPluginWritesReachesStandardError)
{
    const ScanFolder folder;
    const auto plugin = folder.copyFixture ("ends_process.dll");
    const auto result = scan ("VST", plugin, {"ZAV_FIXTURE_END=write"});

    ASSERT_TRUE (result.exited()) << result.standardError;
    EXPECT_EQ (result.exitCode(), 0) << result.standardError;
    EXPECT_THAT (result.standardOutput, HasSubstr ("descriptiveName=\"Zav Ends Process\""));

    for (const auto* route : {"[printf]", "[_write]", "[WriteFile]"})
    {
        EXPECT_THAT (result.standardOutput, testing::Not (HasSubstr (route)));
        EXPECT_THAT (result.standardError, HasSubstr (route));
    }
}

// A crash ends the scan at once with its code, whatever the plug-in did about crashes first, and no debugger
// writes into standard output.
struct CrashCase
{
    const char* name;
    const char* fixture;
    const char* environment;
    const char* crashName;
    const char* inStandardError;    // what the crash's end writes there, if anything
    const char* notInStandardError; // what the plug-in's own end of a crash would write there
};

void PrintTo (const CrashCase& c, std::ostream* out)
{
    *out << c.name;
}

const CrashCase crashes[] = {
    // The plug-in's filter is taken but never put in place: its crash reporter would wait for ever.
    {"own_exception_filter", "installs_exception_filter.dll", nullptr, "EXCEPTION_ACCESS_VIOLATION", "",
     "[the plug-in's filter]"},
    // An exception that escapes the discovery call ends in std::terminate, which aborts, as on Linux and as
    // Microsoft's runtime ends one: abort's code, not the exception's.
    {"exception_from_open", "throws_exception.dll", "ZAV_FIXTURE_THROW_WHERE=open",
     "STATUS_STACK_BUFFER_OVERRUN", "terminate called", "[the plug-in's filter]"},
    // One that no C++ frame stands below reaches the crash filter, which lets it go on to the same end.
    {"exception_from_thread", "throws_exception.dll", "ZAV_FIXTURE_THROW_WHERE=thread",
     "STATUS_STACK_BUFFER_OVERRUN", "thrown by the fixture from its thread", "[the plug-in's filter]"},
};

class ScannerCrashTest : public testing::TestWithParam<CrashCase>
{
};

TEST_P (ScannerCrashTest, CrashEndsTheScanAtOnceWithItsCode)
{
    const auto& c = GetParam();
    const ScanFolder folder;
    const auto plugin = folder.copyFixture (c.fixture);
    const auto result = scan ("VST", plugin, environmentOf (c.environment));

    ASSERT_FALSE (result.timedOut) << result.standardError;
    ASSERT_TRUE (result.crashed()) << result.standardError;
    EXPECT_EQ (result.end.crashName, c.crashName);
    EXPECT_EQ (result.standardOutput, zav::beginScanLine ("VST", plugin) + "\n");
    EXPECT_THAT (result.standardError, HasSubstr (c.inStandardError));
    EXPECT_THAT (result.standardError, testing::Not (HasSubstr (c.notInStandardError)));
}

INSTANTIATE_TEST_SUITE_P (Crashes, ScannerCrashTest, testing::ValuesIn (crashes),
                          [] (const auto& parameter) { return std::string (parameter.param.name); });

// At the host's time limit the scanner is ended with all it started, and nothing of it runs on.
TEST (ScannerOnWindows, HangingPluginEndsAtTheTimeLimitWithTheScanner)
{
    const ScanFolder folder;
    const auto plugin = folder.copyFixture ("hangs_in_entry.dll");
    const auto pidFile = folder / "scanner.pid";
    const auto result = scan ("VST", plugin, {"ZAV_FIXTURE_PID_FILE=" + pidFile}, 3s);

    EXPECT_TRUE (result.timedOut);
    EXPECT_FALSE (result.exited());
    EXPECT_EQ (result.standardOutput, zav::beginScanLine ("VST", plugin) + "\n");

    const auto scanner = readPid (pidFile);
    ASSERT_NE (scanner, 0u);
    EXPECT_FALSE (stillRunsAfterASecond (scanner));
}

// The child holds the scanner's standard output and error open and would outlive the time limit; the scan
// still ends with the scanner, and the job object ends the child with it.
TEST (ScannerOnWindows, NothingAPluginStartsOutlivesTheScan)
{
    const ScanFolder folder;
    const auto plugin = folder.copyFixture ("starts_lingering_child.dll");
    const auto pidFile = folder / "child.pid";
    const auto result =
        scan ("VST", plugin, {"ZAV_FIXTURE_CHILD_SECONDS=120", "ZAV_FIXTURE_PID_FILE=" + pidFile});

    ASSERT_TRUE (result.exited()) << result.standardError;
    EXPECT_EQ (result.exitCode(), 0) << result.standardError;
    const auto beginLine = zav::beginScanLine ("VST", plugin) + "\n";
    EXPECT_EQ (withScanTimeHidden (result.standardOutput),
               beginLine + printedDocument (startsLingeringChildDocument, folder.path));

    const auto child = waitForPid (pidFile);
    ASSERT_NE (child, 0u);
    EXPECT_FALSE (stillRunsAfterASecond (child));
}

// Megabytes on standard output, interleaved with as many on standard error, all reach standard error, and
// the document comes whole.
TEST (ScannerOnWindows, FloodOfStandardOutputReachesStandardErrorAndTheDocumentStaysWhole)
{
    const ScanFolder folder;
    const auto plugin = folder.copyFixture ("prints_megabytes.dll");
    const auto result = scan ("VST", plugin, {"ZAV_FIXTURE_MEGABYTES=4"});

    ASSERT_TRUE (result.exited()) << result.standardError.substr (0, 200);
    EXPECT_EQ (result.exitCode(), 0);
    const auto beginLine = zav::beginScanLine ("VST", plugin) + "\n";
    EXPECT_EQ (withScanTimeHidden (result.standardOutput),
               beginLine + printedDocument (printsMegabytesDocument, folder.path));

    // 4 MiB on each stream, in lines of 64 KiB.
    const auto chunk = std::string (65535, 'm') + "\n";
    std::size_t chunks = 0;

    for (auto at = result.standardError.find (chunk); at != std::string::npos;
         at = result.standardError.find (chunk, at + chunk.size()))
        ++chunks;

    EXPECT_EQ (chunks, 128u);
}

// A module the loader refuses (a DLL it needs is nowhere to be found) is named with the system's reason, as
// the Linux scanner names the dynamic loader's.
TEST (ScannerOnWindows, ModuleTheLoaderRefusesIsNamedWithTheSystemsReason)
{
    const ScanFolder folder;
    const auto plugin = folder.copyFixture ("needs_missing_library.dll");
    const auto result = scan ("VST", plugin);

    ASSERT_TRUE (result.exited()) << result.standardError;
    EXPECT_EQ (result.exitCode(), 0);
    EXPECT_EQ (withScanTimeHidden (result.standardOutput),
               zav::beginScanLine ("VST", plugin) + "\n" + printedDocument (emptyDocument, folder.path));
    EXPECT_THAT (result.standardError,
                 HasSubstr (ZAV_MESSAGE_NOT_LOADED + zav::systemMessage (ERROR_MOD_NOT_FOUND) + "\n"));
}

// LV2 as on Linux, in Windows' paths: a plug-in URI looked up on a ';'-separated LV2_PATH of drive-letter
// folders (either separator), a bundle named by its drive-letter folder, and the whole bundle of a URI, found
// on the search path or in the holder the parent names. {dir} is the folder the bundle is copied to.
struct Lv2Case
{
    const char* name;
    const char* identifier; // the URI, or the bundle's folder
    std::vector<const char*> environment;
    const char* leadingLines; // before the begin-scan line
    bool found = true;
};

const char* const lv2Uri = "urn:zav:fixtures:utf8-instrument";

const char* const lv2InstrumentDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="Zav &#956;-Law Synth" format="LV2" category="Instrument Plugin"
          manufacturer="Zo&#235; &#198;r&#248;sk&#248;bing" version=""
          file="urn:zav:fixtures:utf8-instrument" uid="f623827" isInstrument="1"
          fileTime="18bcfe56800" infoUpdateTime="{now}" numInputs="1"
          numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

const char* const lv2BundleLines =
    "LV2 bundle: {dir}\\zav-fixtures.lv2\nLV2 plug-in: urn:zav:fixtures:utf8-instrument\n";

const Lv2Case lv2Cases[] = {
    {"uri_on_search_path", lv2Uri, {"LV2_PATH=C:\\nowhere;{dir}"}, ""},
    {"uri_on_search_path_with_slashes", lv2Uri, {"LV2_PATH={dir/}"}, ""},
    {"uri_off_search_path", lv2Uri, {"LV2_PATH=C:\\nowhere"}, "", false},
    {"bundle_folder", "{dir}\\zav-fixtures.lv2", {"LV2_PATH=C:\\nowhere"}, ""},
    {"whole_bundle_from_search_path",
     lv2Uri,
     {"LV2_PATH=C:\\nowhere;{dir}", "ZAV_LV2_WHOLE_BUNDLE=1", "ZAV_LV2_HOLDINGS=1"},
     lv2BundleLines},
    {"whole_bundle_from_named_holder",
     lv2Uri,
     {"LV2_PATH=C:\\nowhere", "ZAV_LV2_WHOLE_BUNDLE=1", "ZAV_LV2_HOLDER={dir}\\zav-fixtures.lv2"},
     lv2BundleLines},
};

void PrintTo (const Lv2Case& lv2Case, std::ostream* out)
{
    *out << lv2Case.name;
}

// The case's text for the folder: {dir} as it is, {dir/} with '/' between its parts.
std::string inFolder (const std::string& text, const std::string& folder)
{
    auto slashed = folder;
    std::replace (slashed.begin(), slashed.end(), '\\', '/');
    return replaceAll (replaceAll (text, "{dir/}", slashed), "{dir}", folder);
}

class ScannerLv2Test : public testing::TestWithParam<Lv2Case>
{
};

TEST_P (ScannerLv2Test, GivesTheDocumentAsOnLinux)
{
    const auto& lv2Case = GetParam();
    const ScanFolder folder;
    folder.copyFixture ("lv2\\zav-fixtures.lv2", "zav-fixtures.lv2");
    const auto identifier = inFolder (lv2Case.identifier, folder.path);
    std::vector<std::string> environment;

    for (const auto* entry : lv2Case.environment)
        environment.push_back (inFolder (entry, folder.path));

    const auto result = scan ("LV2", identifier, environment);

    ASSERT_TRUE (result.exited()) << result.standardError;
    EXPECT_EQ (result.exitCode(), 0) << result.standardError;

    // The whole bundle's scan is the scan of its folder.
    const auto scanned = *lv2Case.leadingLines != '\0' ? folder / "zav-fixtures.lv2" : identifier;
    const auto leading =
        inFolder (lv2Case.leadingLines, folder.path) + zav::beginScanLine ("LV2", scanned) + "\n";
    ASSERT_EQ (result.standardOutput.substr (0, leading.size()), leading) << result.standardError;
    EXPECT_EQ (withScanTimeHidden (result.standardOutput.substr (leading.size())),
               printedDocument (lv2Case.found ? lv2InstrumentDocument : emptyDocument, folder.path));
}

INSTANTIATE_TEST_SUITE_P (Requests, ScannerLv2Test, testing::ValuesIn (lv2Cases),
                          [] (const auto& parameter) { return std::string (parameter.param.name); });
} // namespace
