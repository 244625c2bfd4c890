#include "client/ProcessRunner.h"
#include "protocol/ScanProtocol.h"
#include "tests/EndedProcess.h"
#include "tests/ProcessChecks.h"
#include "tests/SystemLimits.h"
#include "tests/TemporaryFolder.h"
#include "util/FileSystem.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/list/ListReader.h"

#include <gmock/gmock.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using testing::HasSubstr;

extern char** environ;

namespace
{
struct ZavScanRun
{
    int status = -1; // the exit status, or -1 when zav-scan did not exit by itself
    std::string standardOutput;
    std::string standardError;
};

// Runs zav-scan with the built scanner unless the arguments name one; under a shell's ulimit when limit gives
// its options.
ZavScanRun runZavScan (std::vector<std::string> arguments, bool giveScanner = true,
                       const std::string& limit = {})
{
    zav::ProcessRequest request;
    request.arguments = {ZAV_SCAN_PATH};

    if (! limit.empty())
        request.arguments.insert (request.arguments.begin(),
                                  {"/bin/sh", "-c", "ulimit " + limit + " && exec \"$0\" \"$@\""});

    if (giveScanner)
        request.arguments.insert (request.arguments.end(), {"--scanner", ZAV_SCANNER_PATH});

    request.arguments.insert (request.arguments.end(), arguments.begin(), arguments.end());
    request.timeLimit = 120s; // a fault fails the test instead of stalling the run

    const auto result = zav::runProcess (request);
    EXPECT_FALSE (result.timedOut) << "zav-scan did not end";
    return {result.exited() ? result.exitCode() : -1, result.standardOutput, result.standardError};
}

std::string contentOf (const std::string& path)
{
    std::string text;
    return zav::readWholeFile (path, text) ? text : std::string();
}

std::vector<std::string> namesIn (const std::string& folder)
{
    std::vector<std::string> names;
    EXPECT_TRUE (zav::listFolder (folder, names));
    return names;
}

std::map<std::string, std::string> outcomesIn (const std::string& json)
{
    static const std::regex entry ("\"file\": \"([^\"]*)\", \"outcome\": \"([a-z-]*)\"");
    std::map<std::string, std::string> outcomes;

    for (std::sregex_iterator match (json.begin(), json.end(), entry), end; match != end; ++match)
        outcomes[(*match)[1]] = (*match)[2];

    return outcomes;
}

std::size_t pluginElementCount (const std::string& text)
{
    std::size_t count = 0;

    for (auto at = text.find ("<PLUGIN "); at != std::string::npos; at = text.find ("<PLUGIN ", at + 1))
        ++count;

    return count;
}

// The PLUGIN lines that the scanner itself prints for a file.
std::string elementsFromScanner (const std::string& file)
{
    zav::ProcessRequest request;
    request.arguments = {ZAV_SCANNER_PATH, "VST", file};
    request.timeLimit = 60s;
    const auto output = zav::runProcess (request).standardOutput;
    const std::string open = "<VALIDPLUGINDESCRIPTIONS>\r\n", close = "</VALIDPLUGINDESCRIPTIONS>\r\n";
    const auto start = output.find (open), end = output.find (close);

    if (start == std::string::npos || end == std::string::npos)
        return "(no elements from the scanner: " + output + ")";

    return output.substr (start + open.size(), end - start - open.size());
}

// Starts zav-scan with the built scanner, its standard error going to errorFile, or with standard input and
// standard error closed when errorFile is empty.
pid_t spawnZavScan (const std::vector<std::string>& arguments, const std::string& errorFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    if (errorFile.empty())
    {
        posix_spawn_file_actions_addclose (&actions, STDIN_FILENO);
        posix_spawn_file_actions_addclose (&actions, STDERR_FILENO);
    }
    else
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorFile.c_str(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> all{ZAV_SCAN_PATH, "--scanner", ZAV_SCANNER_PATH};
    all.insert (all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;

    for (auto& argument : all)
        argv.push_back (argument.data());

    argv.push_back (nullptr);
    pid_t pid = -1;

    if (::posix_spawn (&pid, ZAV_SCAN_PATH, &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

// zav-scan's wait status, or -1 when it had not ended after 10 s and was killed.
int waitForZavScan (pid_t pid)
{
    int status = 0;

    for (int i = 0; i < 500; ++i, std::this_thread::sleep_for (20ms))
        if (::waitpid (pid, &status, WNOHANG) == pid)
            return status;

    ::kill (pid, SIGKILL);
    ::waitpid (pid, &status, 0);
    return -1;
}

void waitForText (const std::string& file, const std::string& text)
{
    for (int i = 0; i < 500 && contentOf (file).find (text) == std::string::npos; ++i)
        std::this_thread::sleep_for (20ms);
}

// The JSON report's entry for a file up to its standard error.
std::string reportEntry (const std::string& file, const std::string& outcome, const std::string& reason,
                         bool retried)
{
    return "{ \"file\": \"" + file + "\", \"outcome\": \"" + outcome + "\", \"reason\": \"" + reason +
           "\", \"reused\": false, \"retried\": " + (retried ? "true" : "false");
}

// A mount namespace of this process's own: as root at once, and as a user inside a user namespace where it is
// root as well, so that what it mounts is its own.
bool enterMountNamespace()
{
    if (::unshare (CLONE_NEWNS) == 0)
        return true;

    const auto uid = std::to_string (::getuid()), gid = std::to_string (::getgid());

    if (::unshare (CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;

    std::ofstream ("/proc/self/setgroups") << "deny";
    std::ofstream ("/proc/self/uid_map") << "0 " + uid + " 1";
    std::ofstream ("/proc/self/gid_map") << "0 " + gid + " 1";
    return ::getuid() == 0;
}

void setModificationTime (const std::string& file, time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ (::utimensat (AT_FDCWD, file.c_str(), times, 0), 0);
}
} // namespace

TEST (ZavScanProcess, GivesEachFixtureItsOutcomeAndListsTheGoodOnesAsTheScannerWroteThem)
{
    const struct
    {
        const char* fixture;
        const char* outcome;
    } cases[] = {
        {"plain_effect", "scanned"},
        {"instrument", "scanned"},
        {"shell_three_members", "scanned"},
        {"large_shell", "scanned"},
        {"name_needs_escaping", "scanned"},
        {"prints_to_stdout", "scanned"},
        {"prints_megabytes", "scanned"},
        {"starts_lingering_child", "scanned"},
        {"null_entry", "no-plugin"},
        {"no_entry", nullptr}, // exports no entry point of any format, so it is no candidate
        {"needs_missing_library", "not-loaded"},
        {"crashes_in_entry", "crashed"},
        {"hangs_in_entry", "timed-out"},
        {"ignores_sigterm_and_hangs", "timed-out"},
        {"joins_parents_group_and_hangs", "timed-out"},
        {"calls_exit", "quit"},
    };

    PluginFolder folder;

    for (const auto& c : cases)
        folder.add (c.fixture);

    const auto list = folder.path + "/list.xml";
    // Long enough for the large shell under the sanitizers; the hanging fixtures take twice this long, as
    // each timed-out file is scanned once more.
    const auto run = runZavScan ({"--timeout", "4", "--output", list, "--report", "json", folder.path});

    EXPECT_EQ (run.status, 1);
    EXPECT_THAT (run.standardError, HasSubstr ("crashed (SIGSEGV)"));
    const auto outcomes = outcomesIn (run.standardOutput);
    const auto listText = contentOf (list);
    const auto reading = zav::readPluginList (listText);
    EXPECT_TRUE (reading.result) << reading.result.getErrorMessage();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fixture);
        const auto file = folder.path + "/" + c.fixture + ".so";

        if (c.outcome == nullptr)
        {
            EXPECT_EQ (outcomes.count (file), 0u) << run.standardOutput;
            continue;
        }

        ASSERT_EQ (outcomes.count (file), 1u) << run.standardOutput;
        EXPECT_EQ (outcomes.at (file), c.outcome);

        const auto blacklisted = "  <BLACKLISTED id=\"" + file + "\"/>\r\n";
        const auto isBlacklisted =
            std::string ("crashed timed-out quit").find (c.outcome) != std::string::npos;
        EXPECT_EQ (listText.find (blacklisted) != std::string::npos, isBlacklisted);
        EXPECT_EQ (listText.find ("<NOPLUGINS format=\"VST\" file=\"" + file + "\"") != std::string::npos,
                   c.outcome == std::string ("no-plugin"));

        // Each description the scanner gives is in the list (their attributes are compared in the JUCE
        // tests).
        const auto* known = zav::findKnown (reading.list, zav::vstFormat, file);

        if (c.outcome == std::string ("scanned"))
        {
            ASSERT_NE (known, nullptr);
            EXPECT_EQ (known->elements.size(), pluginElementCount (elementsFromScanner (file)));
        }
        else
            EXPECT_THAT (listText, testing::Not (HasSubstr ("file=\"" + file + "\" uniqueId")));
    }

    expectNoProcessLeft (folder.path);
}

// The summary counts each file once, and the plug-ins as the list holds them: a folder reached through a link
// lists its plug-ins under both paths.
TEST (ZavScanProcess, SumsUpWhatWasReusedAndScannedAndWhatTheListHolds)
{
    PluginFolder folder;
    std::filesystem::create_directory (folder.path + "/sub");
    folder.add ("plain_effect", "sub/plain_effect");
    folder.add ("crashes_in_entry", "sub/crashes_in_entry");
    std::filesystem::create_directory_symlink ("sub", folder.path + "/link");
    const auto list = folder.path + "/list.xml";
    const auto countOf = [] (const std::string& text, const std::string& part)
    {
        std::size_t count = 0;

        for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
            ++count;

        return count;
    };

    const auto first = runZavScan ({"--output", list, folder.path});
    const auto elements = countOf (contentOf (list), "<PLUGIN ");
    EXPECT_EQ (elements, 2u);
    const auto head =
        "zav-scan: 2 files in [0-9.]+ m?s; the list holds " + std::to_string (elements) + " plug-ins\n";
    EXPECT_THAT (first.standardError, testing::ContainsRegex ("\n" + head + "  scanned +1\n  crashed +1\n"));
    EXPECT_THAT (first.standardError, testing::Not (HasSubstr ("reused")));

    // Nothing changed: nothing scanned, no "[0/0]", and the crash counted once, as failed earlier.
    const auto second = runZavScan ({"--output", list, folder.path});
    EXPECT_THAT (second.standardError,
                 testing::ContainsRegex ("^" + head + "  reused from the list +1\n  failed earlier +1\n"));
    EXPECT_THAT (second.standardError, testing::Not (HasSubstr ("scanned  ")));
    EXPECT_THAT (second.standardError, testing::Not (HasSubstr ("[0/")));
}

// Failures in plain words, what was passed over counted; --verbose names it, with each failure's technical
// reason and the folders searched.
TEST (ZavScanProcess, SaysWhatWasPassedOverAndWhyTheFailuresFailedMoreWithVerbose)
{
    PluginFolder folder;
    const auto library = folder.add ("no_entry");
    const auto crash = folder.add ("crashes_in_entry");
    const auto list = folder.path + "/list.xml";

    const auto plain = runZavScan ({"--output", list, folder.path});
    EXPECT_EQ (plain.status, 1);
    EXPECT_THAT (plain.standardError,
                 HasSubstr ("  " + crash + ": the plug-in crashed the scanner; it is blacklisted\n"));
    EXPECT_THAT (plain.standardError, testing::Not (HasSubstr ("SIGSEGV)\n")));
    EXPECT_THAT (
        plain.standardError,
        HasSubstr ("zav-scan: passed over 1 library that exports no plug-in entry point (--verbose names "
                   "them)\n"));
    EXPECT_THAT (plain.standardError, testing::Not (HasSubstr (library)));

    const auto verbose = runZavScan ({"-v", "--retry-failed", "--output", list, folder.path});
    EXPECT_EQ (verbose.status, 1);
    EXPECT_THAT (verbose.standardError,
                 HasSubstr ("zav-scan: candidates found: LADSPA 0, LV2 0, VST 1, VST3 0\n"));
    EXPECT_THAT (verbose.standardError,
                 HasSubstr ("zav-scan: passed over " + library +
                            ": a library that exports no entry point of VST or LADSPA\n"));
    EXPECT_THAT (
        verbose.standardError,
        HasSubstr ("  " + crash +
                   ": the plug-in crashed the scanner; it is blacklisted\n      (crashed (SIGSEGV))\n"));

    // Without paths, the folders searched are named; an empty one ends with a word, not in silence.
    TemporaryFolder empty;
    ::setenv ("LADSPA_PATH", empty.path.c_str(), 1);
    const auto none = runZavScan ({"--verbose", "--format", "LADSPA"});
    ::unsetenv ("LADSPA_PATH");
    EXPECT_EQ (none.status, 0);
    EXPECT_THAT (none.standardError, HasSubstr ("zav-scan: LADSPA folders: " + empty.path + "\n"));
    EXPECT_THAT (none.standardError, HasSubstr ("zav-scan: no plug-in files found\n"));
}

TEST (ZavScanProcess, RescansOnlyWhatChangedSinceTheListWasWritten)
{
    PluginFolder folder;
    const auto effect = folder.add ("plain_effect");
    folder.add ("null_entry");
    const auto crash = folder.add ("crashes_in_entry");
    const auto list = folder.path + "/list.xml";
    const std::vector<std::string> arguments{"--output", list, "--report", "json", folder.path};

    const auto first = runZavScan (arguments);
    const auto firstList = contentOf (list);
    EXPECT_THAT (first.standardOutput, HasSubstr ("\"reused\": 0,"));

    struct stat before, after;
    ASSERT_EQ (::stat (list.c_str(), &before), 0);

    // --update names the list to reuse and, without --output, the one to write.
    const auto second = runZavScan ({"--update", list, "--report", "json", folder.path});
    EXPECT_EQ (second.status, 1); // the crash stays a failure of the collection
    EXPECT_THAT (second.standardOutput, HasSubstr ("\"reused\": 3,"));
    EXPECT_THAT (second.standardError, HasSubstr ("--retry-failed"));
    EXPECT_EQ (contentOf (list), firstList);

    // Its text came out the same, so the file itself was left alone.
    ASSERT_EQ (::stat (list.c_str(), &after), 0);
    EXPECT_EQ (after.st_ino, before.st_ino);
    EXPECT_EQ (after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ (after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_NE (::access ((list + ".bak").c_str(), F_OK), 0);

    setModificationTime (effect, 1600000000);
    const auto third = runZavScan (arguments);
    EXPECT_THAT (third.standardOutput, HasSubstr ("\"reused\": 2,"));
    EXPECT_THAT (third.standardOutput, HasSubstr ("{ \"file\": \"" + effect +
                                                  "\", \"outcome\": \"scanned\", "
                                                  "\"reason\": \"scanned\", \"reused\": false"));
    EXPECT_THAT (contentOf (list), HasSubstr ("fileTime=\"174876e8000\""));

    auto retry = arguments;
    retry.push_back ("--retry-failed");
    const auto fourth = runZavScan (retry);
    EXPECT_THAT (fourth.standardOutput, HasSubstr ("\"reused\": 2,"));
    EXPECT_THAT (fourth.standardOutput,
                 HasSubstr ("{ \"file\": \"" + crash + "\", \"outcome\": \"crashed\""));
}

TEST (ZavScanProcess, RefusesAListWithADoctypeOrDeepNestingAndLeavesItAlone)
{
    PluginFolder folder;
    folder.add ("plain_effect");
    const auto list = folder.path + "/list.xml";
    std::string deep;

    for (int level = 0; level < 100000; ++level)
        deep += "<a>";

    for (const auto& hostile : std::vector<std::string>{
             std::string ("<!DOCTYPE KNOWNPLUGINS [<!ENTITY a \"&a;\">]><KNOWNPLUGINS>&a;</KNOWNPLUGINS>"),
             "<KNOWNPLUGINS>" + deep + "</KNOWNPLUGINS>", "<KNOWNPLUGINS><?x?>text</KNOWNPLUGINS>"})
    {
        SCOPED_TRACE (hostile.substr (0, 40));
        std::ofstream (list) << hostile;

        const auto refused = runZavScan ({"--update", list, folder.path});
        EXPECT_EQ (refused.status, 2);
        EXPECT_THAT (refused.standardError, HasSubstr ("is no plug-in list"));
        EXPECT_EQ (contentOf (list), hostile);
    }
}

TEST (ZavScanProcess, LeavesAListItCannotParseAloneUnlessForced)
{
    PluginFolder folder;
    const auto effect = folder.add ("plain_effect");
    const auto list = folder.path + "/list.xml";
    const std::string notAList = "<KNOWNPLUGINS>cut short";
    std::ofstream (list) << notAList;

    const auto refused = runZavScan ({"--output", list, folder.path});
    EXPECT_EQ (refused.status, 2);
    EXPECT_THAT (refused.standardError, HasSubstr ("is no plug-in list"));
    EXPECT_THAT (refused.standardError, HasSubstr ("--force"));
    EXPECT_EQ (contentOf (list), notAList);

    const auto forced = runZavScan ({"--force", "--output", list, folder.path});
    EXPECT_EQ (forced.status, 0) << forced.standardError;
    EXPECT_THAT (contentOf (list), HasSubstr ("file=\"" + effect + "\""));
    EXPECT_EQ (contentOf (list + ".bak"), notAList);
}

TEST (ZavScanProcess, KeepsTheEntriesOfAFolderItCannotRead)
{
    PluginFolder folder;
    ::mkdir ((folder.path + "/locked").c_str(), 0755);
    const auto hidden = folder.add ("plain_effect", "locked/plain_effect");
    folder.add ("instrument");
    const auto list = folder.path + "/list.xml";

    // Root reads every folder, so as root the second run is made as an unprivileged user, who must reach the
    // programs (a build under a private home folder is out of its reach).
    std::vector<std::string> asUser;

    if (::geteuid() == 0)
    {
        asUser = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        zav::ProcessRequest probe;
        probe.arguments = asUser;
        probe.arguments.insert (probe.arguments.end(), {"/usr/bin/test", "-x", ZAV_SCAN_PATH, "-a", "-x",
                                                        ZAV_SCANNER_PATH, "-a", "-r", ZAV_SCANNER_PATH});
        probe.timeLimit = 10s;

        if (::access (asUser.front().c_str(), X_OK) != 0 || zav::runProcess (probe).exitCode() != 0)
            GTEST_SKIP() << "as root, but without setpriv or programs an unprivileged user can run";

        ::chmod (folder.path.c_str(), 0777);
    }

    ASSERT_EQ (runZavScan ({"--output", list, folder.path}).status, 0);
    ::chown (list.c_str(), 65534, 65534);
    ::chmod ((folder.path + "/locked").c_str(), 0);

    zav::ProcessRequest request;
    request.arguments = asUser;
    request.arguments.insert (request.arguments.end(),
                              {ZAV_SCAN_PATH, "--scanner", ZAV_SCANNER_PATH, "--output", list, folder.path});
    request.timeLimit = 120s;
    const auto run = zav::runProcess (request);
    ::chmod ((folder.path + "/locked").c_str(), 0755);

    EXPECT_EQ (run.exitCode(), 0) << run.standardError;
    EXPECT_THAT (run.standardError, HasSubstr ("cannot read the folder " + folder.path + "/locked"));
    EXPECT_THAT (run.standardError, HasSubstr ("kept the entries of 1 file "));
    EXPECT_NE (zav::findKnown (zav::readPluginList (contentOf (list)).list, zav::vstFormat, hidden), nullptr);
}

TEST (ZavScanProcess, TwoRunsOnOneListKeepBothRunsFiles)
{
    PluginFolder first, second;
    const auto hang = first.add ("hangs_in_entry");
    const auto effect = second.add ("plain_effect");
    const auto list = first.path + "/list.xml";

    // The hanging file keeps the first run, and so its lock, for two seconds.
    auto firstRun = std::async (std::launch::async,
                                [&] {
                                    return runZavScan ({"--timeout", "2", "--output", list, first.path});
                                });

    for (int i = 0; i < 500 && ! zav::isRegularFile (list); ++i)
        std::this_thread::sleep_for (10ms);

    const auto refused = runZavScan ({"--no-wait", "--output", list, second.path});
    EXPECT_EQ (refused.status, 2);
    EXPECT_THAT (refused.standardError, HasSubstr ("another zav-scan run is using the list"));

    const auto waited = runZavScan ({"--output", list, second.path});
    EXPECT_EQ (waited.status, 0) << waited.standardError;
    EXPECT_THAT (waited.standardError, HasSubstr ("waiting for another run"));
    EXPECT_EQ (firstRun.get().status, 1);

    const auto reading = zav::readPluginList (contentOf (list));
    EXPECT_NE (zav::findKnown (reading.list, zav::vstFormat, hang), nullptr);
    EXPECT_NE (zav::findKnown (reading.list, zav::vstFormat, effect), nullptr);
}

TEST (ZavScanProcess, LeavesAWholeListAndNoScannerWhenInterrupted)
{
    PluginFolder folder;
    const auto effect = folder.add ("plain_effect");
    const auto list = folder.path + "/list.xml";
    ASSERT_EQ (runZavScan ({"--output", list, folder.path}).status, 0);

    const auto hang = folder.add ("hangs_in_entry");
    const auto stubborn = folder.add ("ignores_sigterm_and_hangs");
    folder.add ("null_entry");
    setModificationTime (effect, 1600000000);

    const auto errorFile = folder.path + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorFile.c_str(),
                                      O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char* argv[] = {ZAV_SCAN_PATH, "--scanner",  ZAV_SCANNER_PATH,    "--jobs", "4", "--timeout", "60",
                          "--output",    list.c_str(), folder.path.c_str(), nullptr};
    pid_t pid;
    ASSERT_EQ (::posix_spawn (&pid, ZAV_SCAN_PATH, &actions, nullptr, const_cast<char**> (argv), environ), 0);
    posix_spawn_file_actions_destroy (&actions);

    // Interrupt once the two quick files are done and both hanging scanners run.
    for (int i = 0; i < 500 && contentOf (errorFile).find ("[2/4]") == std::string::npos; ++i)
        std::this_thread::sleep_for (20ms);

    EXPECT_THAT (contentOf (errorFile), HasSubstr ("[2/4]"));
    EXPECT_EQ (processesMentioning (hang).size(), 1u);
    EXPECT_EQ (processesMentioning (stubborn).size(), 1u);
    ::kill (pid, SIGINT);

    int status = 0;

    for (int i = 0; i < 500 && ::waitpid (pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for (20ms);

    if (::waitpid (pid, &status, WNOHANG) == 0)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
        FAIL() << "zav-scan did not end after SIGINT";
    }

    EXPECT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 130);
    expectNoProcessLeft (folder.path);

    const auto reading = zav::readPluginList (contentOf (list));
    ASSERT_TRUE (reading.result) << reading.result.getErrorMessage();
    EXPECT_EQ (zav::findKnown (reading.list, zav::vstFormat, effect)->fileTime, "174876e8000");
    EXPECT_EQ (zav::findKnown (reading.list, zav::vstFormat, hang), nullptr)
        << "an interrupted scan is no failure of the plug-in";
    EXPECT_EQ (zav::findKnown (reading.list, zav::vstFormat, stubborn), nullptr);
    EXPECT_THAT (contentOf (errorFile), HasSubstr ("interrupted"));
    // The plug-ins, the list, the list it replaced (list.xml.bak) and the error output.
    EXPECT_EQ (std::distance (std::filesystem::directory_iterator (folder.path), {}), 7)
        << "a temporary list was left behind";
}

TEST (ZavScanProcess, EndsWhatAScanLeftBehindHoweverZavScanEnds)
{
    const struct
    {
        const char* how;
        const char* pluginThen; // what the plug-in does after it started its detached child
        int signalNumber;       // sent to zav-scan while another scan hangs; 0: none
        int status;
    } cases[] = {
        {"normal end", "describe", 0, 0},
        {"the scan crashes", "crash", 0, 1},
        {"SIGTERM", "describe", SIGTERM, 128 + SIGTERM},
        {"SIGINT", "describe", SIGINT, 128 + SIGINT},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        PluginFolder folder;
        folder.add ("starts_detached_child");

        if (c.signalNumber != 0)
            folder.add ("hangs_in_entry");

        const auto pidFile = folder.path + "/child.pid", errorFile = folder.path + "/stderr.txt";
        ::setenv ("ZAV_FIXTURE_PID_FILE", pidFile.c_str(), 1);
        ::setenv ("ZAV_FIXTURE_THEN", c.pluginThen, 1);
        const auto pid = spawnZavScan (
            {"--jobs", "2", "--timeout", "60", "--output", folder.path + "/list.xml", folder.path},
            errorFile);
        ::unsetenv ("ZAV_FIXTURE_PID_FILE");
        ::unsetenv ("ZAV_FIXTURE_THEN");
        ASSERT_GT (pid, 0);

        if (c.signalNumber != 0)
        {
            // The scan that started it has ended, the other one still runs.
            waitForText (errorFile, "[1/2]");
            EXPECT_GT (readPid (pidFile), 0);
            EXPECT_FALSE (processIsRunning (readPid (pidFile))) << "outlived its scan";
            ::kill (pid, c.signalNumber);
        }

        const auto status = waitForZavScan (pid);
        EXPECT_TRUE (WIFEXITED (status)) << contentOf (errorFile);
        EXPECT_EQ (WEXITSTATUS (status), c.status);

        // Not a moment later: zav-scan has reaped it before it exited.
        const auto child = readPid (pidFile);
        ASSERT_GT (child, 0);
        EXPECT_FALSE (processIsRunning (child));

        if (processIsRunning (child))
            ::kill (child, SIGKILL);
    }
}

TEST (ZavScanProcess, ScansATimedOutFileOnceMoreAloneBeforeBlacklistingIt)
{
    PluginFolder folder;
    const auto slow = folder.add ("hangs_on_first_scan");
    const auto hang = folder.add ("hangs_in_entry");
    const auto effect = folder.add ("plain_effect");
    const auto list = folder.path + "/list.xml";

    ::setenv ("ZAV_FIXTURE_MARKER_FILE", (folder.path + "/first-scan-done").c_str(), 1);
    const auto run = runZavScan (
        {"--timeout", "2", "--output", list, "--report-file", folder.path + "/report.json", folder.path});
    ::unsetenv ("ZAV_FIXTURE_MARKER_FILE");
    const auto report = contentOf (folder.path + "/report.json");

    EXPECT_EQ (run.status, 1);
    EXPECT_THAT (report, HasSubstr (reportEntry (slow, "scanned", "scanned (on a second try, alone)", true)));
    EXPECT_THAT (report, HasSubstr (reportEntry (hang, "timed-out",
                                                 "timed out after 2 s (on a second try, alone)", true)));
    EXPECT_THAT (report, HasSubstr (reportEntry (effect, "scanned", "scanned", false)));
    EXPECT_THAT (run.standardError, HasSubstr ("scanning 2 files that timed out once more, alone"));
    EXPECT_THAT (run.standardError,
                 HasSubstr ("(2 files that timed out were scanned once more, alone, at the end)"));

    const auto listText = contentOf (list);
    EXPECT_THAT (listText, HasSubstr ("file=\"" + slow + "\""));
    EXPECT_THAT (listText, HasSubstr ("<BLACKLISTED id=\"" + hang + "\"/>"));
    EXPECT_THAT (listText, testing::Not (HasSubstr ("<BLACKLISTED id=\"" + slow + "\"/>")));
}

TEST (ZavScanProcess, ScansAFileThatCouldNotBeLoadedAgainOnEveryRunAndSaysWhy)
{
    PluginFolder folder;
    const auto missing = folder.add ("needs_missing_library");
    const auto empty = folder.add ("null_entry");
    const auto list = folder.path + "/list.xml";

    for (const auto* reused : {"\"reused\": 0,", "\"reused\": 1,"})
    {
        SCOPED_TRACE (reused);
        const auto run = runZavScan ({"--output", list, "--report", "json", folder.path});

        EXPECT_EQ (run.status, 1);
        EXPECT_THAT (run.standardOutput, HasSubstr (reused));
        EXPECT_THAT (run.standardOutput,
                     HasSubstr (reportEntry (missing, "not-loaded", "could not load", false)));
        EXPECT_THAT (
            run.standardError,
            HasSubstr ("  " + missing + ": could not be loaded; it is scanned again on every run\n"));
        EXPECT_THAT (run.standardError,
                     HasSubstr ("      Could not load the module: libzav_missing_library.so: "
                                "cannot open shared object file"));
        EXPECT_THAT (run.standardError, HasSubstr ("scanned again on every run"));

        const auto listText = contentOf (list);
        EXPECT_THAT (listText, HasSubstr ("<NOPLUGINS format=\"VST\" file=\"" + empty + "\""));
        EXPECT_THAT (listText, testing::Not (HasSubstr (missing)));
    }
}

TEST (ZavScanProcess, QuotesFileNamesPrintablyEvenWhenQuiet)
{
    PluginFolder folder;
    folder.add ("plain_effect");
    folder.add ("plain_effect", "\x1b]2;title\x07\xff");
    const auto escape = "\x1b[2J";

    const ZavScanRun runs[] = {
        runZavScan ({"--quiet", "--output", folder.path + "/list.xml", folder.path}),
        runZavScan ({"--quiet", "--scanner", folder.path + "/" + escape, folder.path}, false),
        runZavScan ({"--quiet", "--timeout", escape, folder.path}),
        runZavScan ({"--quiet", folder.path + "/" + escape + ".so"}),
    };

    EXPECT_THAT (runs[0].standardError, HasSubstr ("passed over a file whose name is not UTF-8"));

    for (const auto& run : runs)
    {
        EXPECT_NE (run.standardError, "");
        EXPECT_EQ (run.standardError.find_first_of ("\x1b\x07"), std::string::npos) << run.standardError;
    }
}

TEST (ZavScanProcess, RunsWithStandardInputAndStandardErrorClosed)
{
    PluginFolder folder;
    const std::vector<std::string> files{folder.add ("plain_effect"), folder.add ("instrument"),
                                         folder.add ("shell_three_members")};
    const auto list = folder.path + "/list.xml";

    // One at a time, so that the later scans start after the first progress line.
    const auto status = waitForZavScan (spawnZavScan ({"--jobs", "1", "--output", list, folder.path}, ""));

    EXPECT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
    const auto reading = zav::readPluginList (contentOf (list));
    ASSERT_TRUE (reading.result) << reading.result.getErrorMessage();

    for (const auto& file : files)
        EXPECT_EQ (reading.list.count ({zav::vstFormat, file}), 1u) << file;
}

TEST (ZavScanProcess, SearchesTheVariablesFoldersAndFindsTheScannerBesideItself)
{
    PluginFolder folder;
    const auto effect = folder.add ("plain_effect");

    // The variables reach zav-scan through the environment it inherits from this process.
    ::setenv ("LXVST_PATH", ("/nonexistent:" + folder.path).c_str(), 1);
    ::unsetenv ("VST_PATH");
    // VST alone: the other formats' folders are this machine's.
    const auto run = runZavScan ({"--quiet", "--format", "VST"}, false);
    ::unsetenv ("LXVST_PATH");

    EXPECT_EQ (run.status, 0) << run.standardError;
    EXPECT_EQ (run.standardError, "");
    EXPECT_THAT (run.standardOutput,
                 testing::StartsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                                      "<KNOWNPLUGINS>\r\n  <PLUGIN name=\"plain_effect\""));
    EXPECT_THAT (run.standardOutput, HasSubstr ("file=\"" + effect + "\""));
}

// The plug-in files of the VST2 packages the project installs; none when dpkg does not know them.
std::vector<std::string> filesOfInstalledPluginPackages()
{
    std::vector<std::string> files;

    for (const auto& path : filesOfPackages ({ZAV_PACKAGES_VST}))
        if (path.size() > 3 && path.compare (path.size() - 3, 3, ".so") == 0 &&
            std::filesystem::is_regular_file (path))
            files.push_back (path);

    return files;
}

// Only the project's own plug-in packages, so that the test holds on a machine with more plug-ins than those.
// Any end that a real file may honestly have is accepted, as long as the status agrees with the outcomes;
// what never is: a file not found or refused, or a scanner output that zav-scan could not read.
TEST (ZavScanProcess, ScansThePluginFilesOfTheInstalledPackages)
{
    const auto files = filesOfInstalledPluginPackages();

    if (files.empty())
        GTEST_SKIP() << "none of the VST2 plug-in packages is installed";

    PluginFolder listFolder;
    std::vector<std::string> arguments = {"--report", "json", "--output", listFolder.path + "/list.xml"};
    arguments.insert (arguments.end(), files.begin(), files.end());
    const auto run = runZavScan (arguments);

    const auto outcomes = outcomesIn (run.standardOutput);
    bool allFine = true;

    for (const auto& file : files)
    {
        SCOPED_TRACE (file);
        ASSERT_EQ (outcomes.count (file), 1u) << run.standardOutput;
        const auto& outcome = outcomes.at (file);
        EXPECT_THAT (outcome, testing::AnyOf ("scanned", "no-plugin", "crashed", "timed-out", "quit"));
        allFine = allFine && (outcome == "scanned" || outcome == "no-plugin");
    }

    EXPECT_EQ (run.status, allFine ? 0 : 1) << run.standardError;
}

TEST (ZavScanProcess, RefusesBadRequestsWithStatus2)
{
    PluginFolder folder;
    folder.add ("plain_effect");
    const auto text = folder.path + "/notes.txt";
    std::ofstream (text) << "x";
    // Nobody reads or writes it: opening it would block.
    const auto fifo = folder.path + "/fifo.xml";
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0644), 0);
    const auto range = "from 0.1 to 86400";

    const struct
    {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--jobs", "0", folder.path}, "--jobs"},
        {{"--timeout", "0", folder.path}, range},
        {{"--timeout", "0.05", folder.path}, range},
        {{"--timeout", "nan", folder.path}, range},
        {{"--timeout", "inf", folder.path}, range},
        {{"--timeout", "1e300", folder.path}, range},
        {{"--timeout", "1e16", folder.path}, range},
        {{"--timeout", "9223372036854775807", folder.path}, range},
        {{"--timeout", "86401", folder.path}, range},
        {{"--output", fifo, folder.path}, "is not a regular file"},
        {{"--update", fifo, folder.path}, "is not a regular file"},
        {{"--output", folder.path, folder.path}, "is not a regular file"},
        {{"--output", folder.path + "/list.xml", "--report-file", fifo, folder.path},
         "the report was not written"},
        {{"--report", "xml", folder.path}, "--report"},
        {{folder.path + "/missing"}, "cannot read"},
        {{text}, "not a plug-in file (a regular file named *.so), a bundle or a folder"},
        {{"--format", "VST", text}, "not a VST2 plug-in file"},
        {{"--format", "AU", folder.path}, "--format"},
        {{"--report", "json", folder.path}, "--output"},
        {{"--update", folder.path + "/missing.xml", folder.path}, "cannot read the list"},
        {{"--output", folder.path + "/missing/list.xml", folder.path}, "cannot write"},
        {{"--scanner", folder.path + "/missing", folder.path}, "cannot run the scanner"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.front() + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
        const auto run = runZavScan (c.arguments, c.arguments.front() != "--scanner");
        EXPECT_EQ (run.status, 2);
        EXPECT_EQ (run.standardOutput, "");
        EXPECT_THAT (run.standardError, HasSubstr (c.message));

        // Errors of the option parser and of zav-scan itself have one shape.
        const auto lineStart = run.standardError.rfind ('\n', run.standardError.find (c.message));
        EXPECT_EQ (
            run.standardError.compare (lineStart == std::string::npos ? 0 : lineStart + 1, 10, "zav-scan: "),
            0)
            << run.standardError;
    }

    expectNoProcessLeft (folder.path);
}

// A list is replaced by a file made beside it: a folder that takes no new file is refused before any scanner
// runs, not after all of them. Root may write /proc as access() tells it, but can make no file there.
TEST (ZavScanProcess, RefusesAListItCannotCreateBeforeTheFirstScan)
{
    PluginFolder folder;
    folder.add ("plain_effect");
    const auto marker = folder.path + "/scanned";
    const auto scanner = folder.path + "/scanner.sh";
    std::ofstream (scanner) << "#!/bin/sh\ntouch '" << marker << "'\n";
    ASSERT_EQ (::chmod (scanner.c_str(), 0755), 0);

    // A link is followed to the file that it names, which must be replaced where it is: here the
    // process's own name, which it may write, in a folder that takes no new file.
    const auto link = folder.path + "/linked-list.xml";
    ASSERT_EQ (::symlink ("/proc/self/comm", link.c_str()), 0);

    for (const auto& [list, folderRefused] :
         {std::pair<std::string, std::string> ("/proc/zav-scan-list.xml", "/proc"),
          {"/proc/self/zav-scan-list.xml", "/proc/self"},
          {link, "/proc/self"}})
    {
        SCOPED_TRACE (list);
        const auto run = runZavScan ({"--scanner", scanner, "--output", list, folder.path}, false);
        EXPECT_EQ (run.status, 2);
        EXPECT_THAT (run.standardError,
                     testing::MatchesRegex ("zav-scan: cannot write to " + list +
                                            ": cannot create a file in " + folderRefused + ": [^\n]+\n"));
        EXPECT_FALSE (std::filesystem::exists (marker));
    }
}

// A list file as the runs below find it: at given / "list.xml", or given through a link there to the file
// real / "real.xml".
struct ListLayout
{
    explicit ListLayout (bool throughLink) : listSide (throughLink ? real : given)
    {
        if (throughLink)
            std::filesystem::create_symlink (real / "real.xml", list);

        std::ofstream (listSide / listName())
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<KNOWNPLUGINS/>\n";
    }

    std::string listName() const { return &listSide == &real ? "real.xml" : "list.xml"; }

    TemporaryFolder given, real;
    const TemporaryFolder& listSide; // where the list's file is, and so its new copy
    const std::string list = given / "list.xml";
};

// A run killed while it wrote leaves its hidden copies: the list's beside the list's file, the backup's
// beside the list's name. The next run on the list removes those of a run that has ended, on both sides of a
// link, and nothing else: names of another form (rsync's copies, a backup the user made) or of a process that
// runs.
TEST (ZavScanProcess, RemovesTheHiddenCopiesADeadRunLeftBesideItsListOnBothSidesOfALink)
{
    PluginFolder folder;
    folder.add ("plain_effect");
    const auto ended = std::to_string (endedProcessId()), running = std::to_string (::getpid());

    for (const auto throughLink : {false, true})
    {
        SCOPED_TRACE (throughLink ? "a list given through a link" : "a list");
        const ListLayout layout (throughLink);
        const auto listStem = "." + layout.listName() + ".";
        const std::vector<std::string> left = {layout.listSide / (listStem + "zav-" + ended + "-AbC123"),
                                               layout.given / (".list.xml.bak.zav-" + ended + "-x9Y8z7"),
                                               layout.listSide / (".zav-scan-probe.zav-" + ended + "-q1W2e3"),
                                               layout.given / (".zav-scan-probe.zav-" + ended + "-q1W2e4")};
        const std::vector<std::string> kept = {layout.listSide / (listStem + "AbC123"),
                                               layout.listSide / (listStem + "backup"),
                                               layout.listSide / (listStem + "zav-" + running + "-AbC123"),
                                               layout.given / (".list.xml.bak.zav-" + running + "-AbC123"),
                                               layout.given / (".list.xml.AbC12"),
                                               layout.given / (".other.xml.zav-" + ended + "-AbC123"),
                                               layout.given / ("list.xml.zav-" + ended + "-AbC123")};

        for (const auto& names : {left, kept})
            for (const auto& name : names)
                std::ofstream (name) << "<?xml";

        const auto run = runZavScan ({"--quiet", "--output", layout.list, folder.path});
        ASSERT_EQ (run.status, 0) << run.standardError;

        for (const auto& name : left)
            EXPECT_FALSE (std::filesystem::exists (name)) << name;

        for (const auto& name : kept)
            EXPECT_TRUE (std::filesystem::exists (name)) << name;
    }
}

// A link planted at FILE.bak (in a shared folder) is replaced by the backup, never written through; a list
// given through a link is written where the link points, and the link stays.
TEST (ZavScanProcess, ReplacesALinkAtTheBackupNameInsteadOfWritingTheFileItNames)
{
    PluginFolder folder;
    const auto effect = folder.add ("plain_effect");

    for (const auto throughLink : {false, true})
    {
        SCOPED_TRACE (throughLink ? "a list given through a link" : "a list");
        const ListLayout layout (throughLink);
        const auto earlier = contentOf (layout.listSide / layout.listName());
        const auto victim = layout.real.write ("victim", "not to be overwritten");
        std::filesystem::create_symlink (victim, layout.list + ".bak");

        const auto run = runZavScan ({"--quiet", "--output", layout.list, folder.path});
        ASSERT_EQ (run.status, 0) << run.standardError;

        EXPECT_EQ (contentOf (victim), "not to be overwritten");
        EXPECT_FALSE (std::filesystem::is_symlink (layout.list + ".bak"));
        EXPECT_EQ (contentOf (layout.list + ".bak"), earlier);
        EXPECT_EQ (std::filesystem::is_symlink (layout.list), throughLink);
        EXPECT_THAT (contentOf (layout.listSide / layout.listName()), HasSubstr ("file=\"" + effect + "\""));
    }
}

// Past a file-size limit the list or the report is not written, whole or at all: the earlier file stays as it
// was and no hidden copy is left beside it.
TEST (ZavScanProcess, LeavesTheListAndTheReportAsTheyWerePastAFileSizeLimit)
{
    PluginFolder folder;
    folder.add ("plain_effect");
    folder.add ("shell_three_members");
    TemporaryFolder lists;
    const auto list = lists / "list.xml", report = lists / "report.json";
    ASSERT_EQ (runZavScan ({"--quiet", "--output", list, "--report-file", report, folder.path}).status, 0);
    const auto earlierList = contentOf (list), earlierReport = contentOf (report);
    ASSERT_GT (earlierList.size(), 1024u);
    folder.add ("instrument"); // so that the new list differs
    const struct
    {
        std::vector<std::string> arguments;
        std::string reason;
    } cases[] = {
        {{"--update", list}, "zav-scan: the list was not written: cannot write " + list + ": "},
        {{"--report-file", report}, "zav-scan: the report was not written: cannot write " + report + ": "}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reason);
        auto arguments = c.arguments;
        arguments.insert (arguments.end(), {"--quiet", folder.path});
        const auto run = runZavScan (arguments, true, "-f 2");
        EXPECT_EQ (run.status, 2);
        EXPECT_THAT (run.standardError, HasSubstr (c.reason));
        EXPECT_THAT (run.standardError, HasSubstr (": File too large\n"));
        EXPECT_EQ (contentOf (list), earlierList);
        EXPECT_EQ (contentOf (report), earlierReport);
        EXPECT_THAT (namesIn (lists.path), testing::ElementsAre ("list.xml", "report.json"));
    }
}

// A full disk, on a small file system of the test's own: mounted in a mount namespace of a forked child,
// where the system lets the test make one (root, or a user namespace).
TEST (ZavScanProcess, LeavesTheListAsItWasOnAFullDisk)
{
    PluginFolder folder;
    folder.add ("plain_effect");
    TemporaryFolder disk;
    const auto list = disk / "list.xml";
    const auto said = saidInForkedChild (
        [&]
        {
            if (! enterMountNamespace() ||
                ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount ("tmpfs", disk.path.c_str(), "tmpfs", 0, "size=8k") != 0)
                return std::string ("no file system of our own");

            const auto first = runZavScan ({"--quiet", "--output", list, folder.path});
            const auto earlier = contentOf (list);
            folder.add ("large_shell");
            const auto full = runZavScan ({"--quiet", "--update", list, folder.path});
            std::string names;

            for (const auto& name : namesIn (disk.path))
                names += name + " ";

            return std::to_string (first.status) + " " + std::to_string (full.status) + " " +
                   (contentOf (list) == earlier ? "as it was " : "changed ") + names +
                   (full.standardError.find ("zav-scan: the list was not written: cannot write ") == 0
                        ? full.standardError.substr (full.standardError.rfind (": ") + 2)
                        : full.standardError);
        });

    if (said == "no file system of our own")
        GTEST_SKIP() << "this system lets the test mount no file system";

    EXPECT_EQ (said, "0 2 as it was list.xml No space left on device\n");
}

// A system that makes no thread (a limit on processes or on memory): the run stops before any scan, saying
// why, and the list stays as it was.
TEST (ZavScanProcess, StopsWithStatus2AndTheListAsItWasWhenNoThreadCanBeMade)
{
    PluginFolder folder;
    folder.add ("plain_effect");
    TemporaryFolder lists;
    const auto list = lists / "list.xml";
    ASSERT_EQ (runZavScan ({"--quiet", "--output", list, folder.path}).status, 0);
    const auto earlier = contentOf (list);
    folder.add ("instrument");

    const auto said =
        saidWhenRefused (Refused::threads,
                         [&]
                         {
                             const auto run = runZavScan ({"--quiet", "--update", list, folder.path});
                             return std::to_string (run.status) + " " + run.standardError;
                         });
    EXPECT_EQ (said, "2 zav-scan: cannot start a thread to scan with: Resource temporarily unavailable\n");
    EXPECT_EQ (contentOf (list), earlier);
    EXPECT_THAT (namesIn (lists.path), testing::ElementsAre ("list.xml"));
}

TEST (ZavScanProcess, AnswersHelpAndVersion)
{
    // Not on a terminal, the help is laid out for 80 columns.
    const auto help = runZavScan ({"--help"});
    EXPECT_EQ (help.status, 0);
    EXPECT_THAT (help.standardOutput, testing::StartsWith ("Usage: zav-scan [OPTIONS] [PATH...]\n"));
    EXPECT_THAT (help.standardOutput, HasSubstr ("\n  --retry-failed  "));
    EXPECT_THAT (help.standardOutput, HasSubstr ("\n  -j, --jobs N  "));
    EXPECT_THAT (help.standardOutput, HasSubstr ("\nExit status:\n  0  "));
    EXPECT_THAT (help.standardOutput, HasSubstr ("(130 for Ctrl-C)"));
    EXPECT_THAT (help.standardOutput, HasSubstr ("\nExamples:\n  zav-scan "));
    EXPECT_THAT (help.standardOutput, HasSubstr ("zav-scan --format LV2 ~/.lv2"));

    // The formats, from their list, however the lines are wrapped.
    const auto words = std::regex_replace (help.standardOutput, std::regex ("\\s+"), " ");
    EXPECT_THAT (words, HasSubstr (" Scans VST2, VST3, LV2 and LADSPA plug-ins, each in a ZavPluginScanner"));
    EXPECT_THAT (words,
                 HasSubstr (" Scan only this format (VST, VST3, LV2 or LADSPA); may be repeated; default: "
                            "all four "));

    // No type names or validator texts of the option parser.
    for (const auto* artefact : {"TEXT", "UINT", ":{", " in [", " ..."})
        EXPECT_EQ (help.standardOutput.find (artefact), std::string::npos) << artefact;

    std::istringstream lines (help.standardOutput);

    for (std::string line; std::getline (lines, line);)
        EXPECT_LT (line.size(), 80u) << line;

    const auto version = runZavScan ({"--version"});
    EXPECT_EQ (version.status, 0);
    EXPECT_THAT (version.standardOutput, testing::MatchesRegex ("zav-scan [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}
