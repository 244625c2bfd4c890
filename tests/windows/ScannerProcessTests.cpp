// The scanner on Windows, started as a child on the fixture DLLs: the begin-scan line and the document as on
// Linux (CR LF kept on a standard output in binary), a crash's exception code, and the formats it hosts.
#include "client/ProcessRunner.h"
#include "protocol/ScanProtocol.h"
#include "tests/DocumentLayout.h"
#include "tests/TemporaryFolder.h"
#include "util/FileSystem.h"
#include "util/windows/WideText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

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

zav::ProcessResult scan (const std::string& format, const std::string& file,
                         const std::vector<std::string>& environment = {})
{
    zav::ProcessRequest request;
    request.arguments = {testsFolder + "\\..\\ZavPluginScanner.exe", format, file};
    request.environment = environment;
    request.timeLimit = 60s; // a fault fails the test instead of stalling the run
    auto result = zav::runProcess (request);
    EXPECT_TRUE (result.started) << result.started.getErrorMessage();
    return result;
}

class ScanFolder : public TemporaryFolder
{
public:
    ScanFolder() : TemporaryFolder ("zav-scanner-") {}

    /** Copies what the fixture folder holds at name (a file or a bundle folder) to the same name here, every
        file with the fixed modification time. */
    std::string copyFixture (const std::string& name) const
    {
        namespace fs = std::filesystem;
        const auto source = fs::path (testsFolder) / "fixtures" / name;
        const auto target = *this / name;
        fs::copy (source, target, fs::copy_options::recursive);

        if (fs::is_regular_file (target))
            setFixedTime (zav::widened (target));
        else
            for (const auto& file : fs::recursive_directory_iterator (fs::path (target)))
                if (file.is_regular_file())
                    setFixedTime (file.path().wstring());

        return target;
    }

private:
    static void setFixedTime (const std::wstring& path)
    {
        // FILETIME counts 100 ns from 1601, 11644473600 s before 1970.
        const auto ticks = (fixtureFileTimeSeconds + 11644473600ull) * 10000000ull;
        const FILETIME time{(DWORD)ticks, (DWORD)(ticks >> 32)};
        const auto file = ::CreateFileW (path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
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
};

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
    const auto plugin = folder.copyFixture (expected.fixture);
    const auto result = scan (expected.format, plugin);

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
                                           "TerminateProcess", "TerminateProcess_own_handle"),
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
} // namespace
