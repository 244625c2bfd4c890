/*
 * Runs the built zav-scan as a real process over fixture plug-ins and judges it by its exit
 * status, its two output streams and the list it writes. A test fills a PluginFolder, passes its
 * path to runZavScan and looks up the paths that add returned in the report or the list. The
 * interruption test spawns zav-scan itself, because it must act while the run is going on. The
 * folder's unique path also marks the processes working on it, so leftovers can be found in /proc.
 * Expected statuses are 0 for a clean collection, 1 when a plug-in failed, 2 for a refused request
 * and 130 after SIGINT.
 */
#include "client/ProcessRunner.h"
#include "protocol/ScanProtocol.h"
#include "util/Files.h"
#include "zav-scan/PluginList.h"

#include <gmock/gmock.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
using testing::HasSubstr;

// POSIX leaves the declaration of environ to the program; the interruption test hands it to
// posix_spawn.
extern char** environ;

namespace
{
struct ZavScanRun
{
    int status = -1; // the exit status, or -1 when zav-scan did not exit by itself
    std::string standardOutput;
    std::string standardError;
};

// Runs zav-scan with the built scanner unless the arguments name one.
ZavScanRun runZavScan (std::vector<std::string> arguments, bool giveScanner = true)
{
    zav::ProcessRequest request;
    request.arguments = {ZAV_SCAN_PATH};

    // Without this pair zav-scan has to find the scanner by itself, unless the caller's arguments
    // name one.
    if (giveScanner)
        request.arguments.insert (request.arguments.end(), {"--scanner", ZAV_SCANNER_PATH});

    request.arguments.insert (request.arguments.end(), arguments.begin(), arguments.end());
    request.timeLimit = 120s; // a fault fails the test instead of stalling the run

    const auto result = zav::runProcess (request);
    EXPECT_FALSE (result.timedOut) << "zav-scan did not end";
    return {result.exited() ? result.exitCode() : -1, result.standardOutput, result.standardError};
}

// An unreadable file gives the same empty text as an empty one. Polling depends on that: a log may
// not exist yet, and a process may end before its /proc entry is read.
std::string contentOf (const std::string& path)
{
    std::string text;
    return zav::readWholeFile (path, text) ? text : std::string();
}

// A folder of copies of fixture plug-ins, so that a test may touch them and can tell its own processes apart.
class PluginFolder
{
public:
    PluginFolder()
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zav-scan-plugins-XXXXXX";
        path = ::mkdtemp (pattern);
    }

    ~PluginFolder() { std::filesystem::remove_all (path); }

    // Returns the full path of the copy, the same text that the tests expect in the report and the
    // list. copy_file throws when the target exists, so a name can be added only once per folder.
    std::string add (const std::string& fixture, const std::string& name = {})
    {
        const auto copy = path + "/" + (name.empty() ? fixture : name) + ".so";
        std::filesystem::copy_file (std::string (ZAV_FIXTURE_DIR) + "/" + fixture + ".so", copy);
        return copy;
    }

    std::string path;
};

// The processes whose command line mentions text, other than zombies, which have none.
std::vector<std::string> processesMentioning (const std::string& text)
{
    std::vector<std::string> found;
    auto* proc = ::opendir ("/proc");

    // A failed opendir gives a null entry at once, so the loop is skipped and the result is empty.
    while (const auto* entry = proc != nullptr ? ::readdir (proc) : nullptr)
    {
        const std::string pid = entry->d_name;

        // Process folders in /proc have purely numeric names; the other entries are no processes.
        // This test's own process is left out so that it cannot match itself.
        if (pid.find_first_not_of ("0123456789") != std::string::npos || pid == std::to_string (::getpid()))
            continue;

        auto commandLine = contentOf ("/proc/" + pid + "/cmdline");
        // The kernel separates the arguments with NUL bytes. Spaces make the whole line readable
        // when a failed expectation prints it.
        std::replace (commandLine.begin(), commandLine.end(), '\0', ' ');

        if (commandLine.find (text) != std::string::npos)
            found.push_back (pid + ": " + commandLine);
    }

    if (proc != nullptr)
        ::closedir (proc);

    return found;
}

// SIGKILL takes effect a moment after it is sent, so a process killed just before zav-scan ended may still
// show.
void expectNoProcessLeft (const std::string& folder)
{
    // Polls for about two seconds at most, 100 waits of 20 ms, and stops early once the folder is
    // no longer mentioned. The expectation below looks again, so a survivor is shown with its
    // command line.
    for (int i = 0; i < 100 && ! processesMentioning (folder).empty(); ++i)
        std::this_thread::sleep_for (20ms);

    EXPECT_THAT (processesMentioning (folder), testing::IsEmpty());
}

// Maps each reported file to its outcome. The pattern needs the outcome directly after the file
// and a path without quotation marks. A file reported twice keeps its last outcome, so count()
// tells only whether it was reported.
std::map<std::string, std::string> outcomesIn (const std::string& json)
{
    static const std::regex entry ("\"file\": \"([^\"]*)\", \"outcome\": \"([a-z-]*)\"");
    std::map<std::string, std::string> outcomes;

    for (std::sregex_iterator match (json.begin(), json.end(), entry), end; match != end; ++match)
        outcomes[(*match)[1]] = (*match)[2];

    return outcomes;
}

// The info update time is the moment of the scan, so two scans of one file differ in it and nothing else.
std::string withoutInfoUpdateTimes (const std::string& text)
{
    static const std::regex time ("infoUpdateTime=\"[0-9a-f]+\"");
    return std::regex_replace (text, time, "infoUpdateTime=\"*\"");
}

// The PLUGIN lines that the scanner itself prints for a file.
std::string elementsFromScanner (const std::string& file)
{
    zav::ProcessRequest request;
    request.arguments = {ZAV_SCANNER_PATH, "VST", file};
    request.timeLimit = 60s;
    const auto output = zav::runProcess (request).standardOutput;
    // The line ends belong to the markers, so the cut starts at the first element's line and keeps
    // the line end of the last one.
    const std::string open = "<VALIDPLUGINDESCRIPTIONS>\r\n", close = "</VALIDPLUGINDESCRIPTIONS>\r\n";
    const auto start = output.find (open), end = output.find (close);

    // This text is in no list, so the caller's substring check fails and prints what the scanner
    // really wrote.
    if (start == std::string::npos || end == std::string::npos)
        return "(no elements from the scanner: " + output + ")";

    return output.substr (start + open.size(), end - start - open.size());
}

void setModificationTime (const std::string& file, time_t seconds)
{
    // The first entry is the access time and the second the modification time. Zero nanoseconds
    // keep the time a whole second, so the fileTime in the list can be given as a constant.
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
        {"crashes_in_entry", "crashed"},
        {"hangs_in_entry", "timed-out"},
        {"ignores_sigterm_and_hangs", "timed-out"},
        {"calls_exit", "quit"},
    };

    PluginFolder folder;

    for (const auto& c : cases)
        folder.add (c.fixture);

    // The list lies inside the scanned folder, which is harmless because its name does not end in
    // .so.
    const auto list = folder.path + "/list.xml";
    // Long enough for the large shell under the sanitizers; the hanging fixtures take exactly this long.
    const auto run = runZavScan ({"--timeout", "4", "--output", list, "--report", "json", folder.path});

    EXPECT_EQ (run.status, 1);
    EXPECT_THAT (run.standardError, HasSubstr ("crashed (SIGSEGV)"));
    const auto outcomes = outcomesIn (run.standardOutput);
    const auto listText = contentOf (list);
    EXPECT_TRUE (zav::readPluginList (listText).result.wasOk());
    const auto comparableList = withoutInfoUpdateTimes (listText);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fixture);
        const auto file = folder.path + "/" + c.fixture + ".so";

        if (c.outcome == nullptr)
        {
            // The file must be missing from the report altogether, not merely reported as having
            // no plug-in.
            EXPECT_EQ (outcomes.count (file), 0u) << run.standardOutput;
            continue;
        }

        ASSERT_EQ (outcomes.count (file), 1u) << run.standardOutput;
        EXPECT_EQ (outcomes.at (file), c.outcome);

        const auto blacklisted = "  <BLACKLISTED id=\"" + file + "\"/>\r\n";
        // Comparing with std::string compares the characters; two const char* would compare
        // addresses. Whatever is neither scanned nor no-plugin counts as a failure and must be
        // blacklisted, so crashed, timed-out and quit all are.
        const auto isFailure = c.outcome != std::string ("scanned") && c.outcome != std::string ("no-plugin");
        EXPECT_EQ (listText.find (blacklisted) != std::string::npos, isFailure);

        // The scanner's lines must stand in the list as one unbroken block, in the same order and
        // with the same line ends. For the other outcomes the search text includes the uid
        // attribute that follows file, so it looks for a plug-in description and not for any
        // mention of the path.
        if (c.outcome == std::string ("scanned"))
            EXPECT_THAT (comparableList, HasSubstr (withoutInfoUpdateTimes (elementsFromScanner (file))));
        else
            EXPECT_THAT (listText, testing::Not (HasSubstr ("file=\"" + file + "\" uid")));
    }

    expectNoProcessLeft (folder.path);
}

// Four runs over the same three files. The first reuses nothing and the second all three. The
// third reuses two, since the effect's time has changed. The fourth also reuses two, the effect
// now being up to date, and scans only the crashing file again.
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

    // --update names the list to reuse and, without --output, the one to write.
    const auto second = runZavScan ({"--update", list, "--report", "json", folder.path});
    EXPECT_EQ (second.status, 1); // the crash stays a failure of the collection
    EXPECT_THAT (second.standardOutput, HasSubstr ("\"reused\": 3,"));
    EXPECT_THAT (second.standardError, HasSubstr ("--retry-failed"));
    // The texts are compared with their infoUpdateTime values, so a reused entry must keep the
    // time of its original scan.
    EXPECT_EQ (contentOf (list), firstList);

    setModificationTime (effect, 1600000000);
    const auto third = runZavScan (arguments);
    EXPECT_THAT (third.standardOutput, HasSubstr ("\"reused\": 2,"));
    EXPECT_THAT (third.standardOutput, HasSubstr ("{ \"file\": \"" + effect +
                                                  "\", \"outcome\": \"scanned\", "
                                                  "\"reason\": \"scanned\", \"reused\": false"));
    // fileTime is in milliseconds and hexadecimal: 1600000000 s is 1600000000000 ms, which is
    // 174876e8000.
    EXPECT_THAT (contentOf (list), HasSubstr ("fileTime=\"174876e8000\""));

    auto retry = arguments;
    retry.push_back ("--retry-failed");
    const auto fourth = runZavScan (retry);
    EXPECT_THAT (fourth.standardOutput, HasSubstr ("\"reused\": 2,"));
    EXPECT_THAT (fourth.standardOutput,
                 HasSubstr ("{ \"file\": \"" + crash + "\", \"outcome\": \"crashed\""));
}

TEST (ZavScanProcess, ScansEverythingAgainWhenTheEarlierListIsUnreadable)
{
    PluginFolder folder;
    const auto effect = folder.add ("plain_effect");
    const auto list = folder.path + "/list.xml";
    // This parses as XML, but holds bare text where the list's elements belong.
    std::ofstream (list) << "<KNOWNPLUGINS>not ours</KNOWNPLUGINS>\n";

    const auto run = runZavScan ({"--output", list, folder.path});
    // An unreadable earlier list costs a message and a full scan, not the status: the only plug-in
    // was scanned, so the run succeeds.
    EXPECT_EQ (run.status, 0);
    EXPECT_THAT (run.standardError, HasSubstr ("is unreadable"));
    EXPECT_THAT (contentOf (list), HasSubstr ("file=\"" + effect + "\""));
    EXPECT_TRUE (zav::readPluginList (contentOf (list)).result.wasOk());
}

TEST (ZavScanProcess, LeavesAWholeListAndNoScannerWhenInterrupted)
{
    PluginFolder folder;
    const auto effect = folder.add ("plain_effect");
    const auto list = folder.path + "/list.xml";
    // This run ends before the hanging files are added, so the interrupted one starts from a
    // complete list that knows only the effect.
    ASSERT_EQ (runZavScan ({"--output", list, folder.path}).status, 0);

    const auto hang = folder.add ("hangs_in_entry");
    const auto stubborn = folder.add ("ignores_sigterm_and_hangs");
    folder.add ("null_entry");
    // Makes the effect's entry out of date, so that the new time in the final list proves that the
    // interrupted run saved its finished work.
    setModificationTime (effect, 1600000000);

    // runProcess returns only after the process has ended, so zav-scan is spawned directly here.
    // Its progress goes to a file that can be read while it runs.
    const auto errorFile = folder.path + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorFile.c_str(),
                                      O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Four jobs for four files keep the hanging scanners from holding up the quick ones. The 60 s
    // limit is far longer than the 10 s or so of polling below, so the hanging scanners should
    // still be running when the signal is sent.
    const char* argv[] = {ZAV_SCAN_PATH, "--scanner",  ZAV_SCANNER_PATH,    "--jobs", "4", "--timeout", "60",
                          "--output",    list.c_str(), folder.path.c_str(), nullptr};
    pid_t pid;
    ASSERT_EQ (::posix_spawn (&pid, ZAV_SCAN_PATH, &actions, nullptr, const_cast<char**> (argv), environ), 0);
    posix_spawn_file_actions_destroy (&actions);

    // Interrupt once the two quick files are done and both hanging scanners run.
    for (int i = 0; i < 500 && contentOf (errorFile).find ("[2/4]") == std::string::npos; ++i)
        std::this_thread::sleep_for (20ms);

    EXPECT_THAT (contentOf (errorFile), HasSubstr ("[2/4]"));
    // zav-scan's own command line names the folder but not the single files, so the one match is
    // the scanner at work on this file.
    EXPECT_EQ (processesMentioning (hang).size(), 1u);
    EXPECT_EQ (processesMentioning (stubborn).size(), 1u);
    ::kill (pid, SIGINT);

    int status = 0;

    // With WNOHANG, waitpid gives 0 while the child runs. The call that ends the loop normally
    // reaps it and fills in status.
    for (int i = 0; i < 500 && ::waitpid (pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for (20ms);

    // If the loop has already reaped the child, this call gives -1 and the branch is skipped; 0
    // means that it is still running.
    if (::waitpid (pid, &status, WNOHANG) == 0)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
        // FAIL leaves the test at once, so the child is killed and reaped before it.
        FAIL() << "zav-scan did not end after SIGINT";
    }

    EXPECT_TRUE (WIFEXITED (status));
    // 130 is 128 plus 2, the number of SIGINT. zav-scan has to return it from an ordinary exit,
    // which the check above tells from death by the signal.
    EXPECT_EQ (WEXITSTATUS (status), 130);
    expectNoProcessLeft (folder.path);

    const auto reading = zav::readPluginList (contentOf (list));
    ASSERT_TRUE (reading.result) << reading.result.getErrorMessage();
    EXPECT_EQ (reading.list.at (effect).fileTime, "174876e8000");
    EXPECT_EQ (reading.list.count (hang), 0u) << "an interrupted scan is no failure of the plug-in";
    EXPECT_EQ (reading.list.count (stubborn), 0u);
    EXPECT_THAT (contentOf (errorFile), HasSubstr ("interrupted"));
    // The six are the four plug-in copies, list.xml and stderr.txt.
    EXPECT_EQ (std::distance (std::filesystem::directory_iterator (folder.path), {}), 6)
        << "a temporary list was left behind";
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
    // The first folder in LXVST_PATH does not exist, and that must neither be reported nor change
    // the status.
    EXPECT_EQ (run.standardError, "");
    // Without --output the list itself goes to standard output.
    EXPECT_THAT (run.standardOutput,
                 testing::StartsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                                      "<KNOWNPLUGINS>\r\n  <PLUGIN name=\"plain_effect\""));
    EXPECT_THAT (run.standardOutput, HasSubstr ("file=\"" + effect + "\""));
}

// The plug-in files of the packages the project installs, as dpkg lists them; none when dpkg does not know
// them.
std::vector<std::string> filesOfInstalledPluginPackages()
{
    std::vector<std::string> files;
    auto* listing = ::popen ("dpkg -L dragonfly-reverb-vst dpf-plugins-vst 2>/dev/null", "r");

    // A null listing, when popen fails, ends the loop before fgets is called. fgets keeps the
    // newline, which has to go before the ending is compared.
    for (char line[4096]; listing != nullptr && std::fgets (line, sizeof (line), listing) != nullptr;)
    {
        std::string path (line);

        if (! path.empty() && path.back() == '\n')
            path.pop_back();

        // The size check keeps size() - 3 from wrapping round on short lines. dpkg -L lists
        // folders too, so the name alone does not make a path a plug-in file.
        if (path.size() > 3 && path.compare (path.size() - 3, 3, ".so") == 0 &&
            std::filesystem::is_regular_file (path))
            files.push_back (path);
    }

    if (listing != nullptr)
        ::pclose (listing);

    return files;
}

// Only the project's own plug-in packages, so that the test holds on a machine with more plug-ins than those.
// Any end that a real file may honestly have is accepted, as long as the status agrees with the outcomes;
// what never is: a file not found or refused, or a scanner output that zav-scan could not read.
TEST (ZavScanProcess, ScansThePluginFilesOfTheInstalledPackages)
{
    const auto files = filesOfInstalledPluginPackages();

    if (files.empty())
        GTEST_SKIP() << "dragonfly-reverb-vst and dpf-plugins-vst are not installed";

    PluginFolder listFolder;
    // A JSON report without --output is refused, as RefusesBadRequestsWithStatus2 shows. With the
    // list in a file, standard output is left to the report.
    std::vector<std::string> arguments = {"--report", "json", "--output", listFolder.path + "/list.xml"};
    arguments.insert (arguments.end(), files.begin(), files.end());
    const auto run = runZavScan (arguments);

    const auto outcomes = outcomesIn (run.standardOutput);
    bool allFine = true;

    for (const auto& file : files)
    {
        SCOPED_TRACE (file);
        // ASSERT ends the test here when a file is missing, so at() below cannot throw.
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

    // Each message is only a fragment that standard error must contain, enough to show that the
    // right argument was blamed.
    const struct
    {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--jobs", "0", folder.path}, "--jobs"},
        {{"--timeout", "0", folder.path}, "--timeout"},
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
        SCOPED_TRACE (c.arguments.front());
        // The --scanner case brings its own path, so the default pair is left out and the missing
        // program is the only one named.
        const auto run = runZavScan (c.arguments, c.arguments.front() != "--scanner");
        EXPECT_EQ (run.status, 2);
        EXPECT_EQ (run.standardOutput, "");
        EXPECT_THAT (run.standardError, HasSubstr (c.message));
    }

    // A refused request must not leave a scanner running either.
    expectNoProcessLeft (folder.path);
}

TEST (ZavScanProcess, AnswersHelpAndVersion)
{
    const auto help = runZavScan ({"--help"});
    EXPECT_EQ (help.status, 0);
    EXPECT_THAT (help.standardOutput, HasSubstr ("Usage: zav-scan [OPTIONS] [PATH...]"));
    EXPECT_THAT (help.standardOutput, HasSubstr ("--retry-failed"));

    const auto version = runZavScan ({"--version"});
    EXPECT_EQ (version.status, 0);
    // MatchesRegex has to match the whole output, so nothing may stand before the name or after
    // the newline.
    EXPECT_THAT (version.standardOutput, testing::MatchesRegex ("zav-scan [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}
