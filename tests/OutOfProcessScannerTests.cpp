#include "client/ProcessRunner.h"
#include "tests/ProcessChecks.h"
#include "tests/ScopedVariable.h"
#include "tests/SystemLimits.h"
#include "util/FileDescriptor.h"

#include <zav/ParallelScan.h>

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using testing::HasSubstr;

namespace
{
// Every field of a description but the time it was made, which differs from one scan to the next.
std::string fieldsOf (const juce::PluginDescription& d)
{
    const std::initializer_list<juce::String> fields{d.name,
                                                     d.descriptiveName,
                                                     d.pluginFormatName,
                                                     d.category,
                                                     d.manufacturerName,
                                                     d.version,
                                                     d.fileOrIdentifier,
                                                     juce::String (d.lastFileModTime.toMilliseconds()),
                                                     juce::String (d.uniqueId),
                                                     juce::String (d.deprecatedUid),
                                                     juce::String ((int)d.isInstrument),
                                                     juce::String (d.numInputChannels),
                                                     juce::String (d.numOutputChannels),
                                                     juce::String ((int)d.hasSharedContainer),
                                                     juce::String ((int)d.hasARAExtension)};
    juce::String joined;

    for (const auto& field : fields)
        joined << field << " | ";

    return joined.toStdString();
}

std::multiset<std::string> fieldsOf (const juce::Array<juce::PluginDescription>& descriptions)
{
    std::multiset<std::string> all;

    for (const auto& description : descriptions)
        all.insert (fieldsOf (description));

    return all;
}

std::multiset<std::string> fieldsOf (const juce::OwnedArray<juce::PluginDescription>& descriptions)
{
    std::multiset<std::string> all;

    for (const auto* description : descriptions)
        all.insert (fieldsOf (*description));

    return all;
}

// What the scanner itself describes, read by JUCE, with the id where JUCE 7 looks for it.
std::multiset<std::string> scannerDescriptions (const std::string& file)
{
    zav::ProcessRequest request;
    request.arguments = {ZAV_SCANNER_PATH, "VST", file};
    request.timeLimit = 60s;
    const auto output = zav::runProcess (request).standardOutput;
    const auto document =
        juce::parseXML (juce::String::fromUTF8 (output.substr (output.find ('\n') + 1).c_str()));
    std::multiset<std::string> all;

    if (document == nullptr)
        return {"(no document from the scanner)"};

    for (auto* element : document->getChildIterator())
    {
        juce::PluginDescription description;
        description.loadFromXml (*element);
        description.uniqueId = description.deprecatedUid;
        all.insert (fieldsOf (description));
    }

    return all;
}

juce::Array<juce::PluginDescription> typesForFile (const juce::KnownPluginList& list, const std::string& file)
{
    juce::Array<juce::PluginDescription> found;

    for (const auto& type : list.getTypes())
        if (type.fileOrIdentifier == juce::String (file))
            found.add (type);

    return found;
}

std::string path (const juce::String& text)
{
    return text.toStdString();
}

// A KnownPluginList that scans out of process, with its scanner's reports at hand.
// Its members are taken by reference, not by a structured binding, which a C++17 lambda cannot capture.
struct OutOfProcessList
{
    explicit OutOfProcessList (const std::string& scannerPath = ZAV_SCANNER_PATH)
    {
        auto owned = std::make_unique<zav::OutOfProcessScanner> (scannerPath);
        scanner = owned.get();
        list.setCustomScanner (std::move (owned));
    }

    juce::KnownPluginList list;
    zav::OutOfProcessScanner* scanner = nullptr;
};

struct JuceTest : public testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::VSTPluginFormat format;
};

struct ParallelScan : public JuceTest, public testing::WithParamInterface<int>
{
};

TEST_P (ParallelScan, BlacklistsEveryHostileFixtureAndGivesTheScannersDescriptionsOfTheRest)
{
    const std::vector<std::string> described{"plain_effect",        "instrument",
                                             "shell_three_members", "name_needs_escaping",
                                             "prints_to_stdout",    "starts_lingering_child"};
    const std::vector<std::string> empty{"null_entry", "no_entry"};
    const std::vector<std::string> hostile{"crashes_in_entry",
                                           "hangs_in_entry",
                                           "ignores_sigterm_and_hangs",
                                           "calls_exit",
                                           "exits_while_document_is_written",
                                           "exit_group_in_entry",
                                           "ends_without_exit",
                                           "replaces_descriptors"};
    PluginFolder folder;
    juce::StringArray expectedBlacklist, expectedFailed;

    for (const auto& name : described)
        folder.add (name);

    for (const auto& name : empty)
        expectedFailed.add (folder.add (name));

    for (const auto& name : hostile)
        expectedBlacklist.add (folder.add (name));

    OutOfProcessList outOfProcess;
    auto& list = outOfProcess.list;
    auto& scanner = outOfProcess.scanner;
    scanner->setTimeLimit (3000); // the hanging fixtures take this long
    std::atomic<int> finished{0};
    scanner->onScanFinished = [&finished] (const zav::OutOfProcessScanReport&) { ++finished; };

    zav::PluginsToScan plugins;
    plugins.folders.add (juce::File (folder.path));
    zav::ParallelScanOptions options;
    options.threadCount = GetParam();
    const auto scan = zav::scanInParallel (list, *scanner, format, plugins, options);
    ASSERT_TRUE (scan.result.wasOk()) << scan.result.getErrorMessage();
    EXPECT_EQ (scan.filesToScan, 16);
    EXPECT_EQ (scan.filesDone, 16);
    EXPECT_FALSE (scan.cancelled);
    const auto& failed = scan.failedFiles;
    EXPECT_EQ (finished, 18); // the two that time out are scanned once more alone
    EXPECT_EQ (scanner->getReports().size(), 16u);

    auto blacklist = list.getBlacklistedFiles();
    blacklist.sort (false);
    expectedBlacklist.sort (false);
    EXPECT_EQ (blacklist, expectedBlacklist);
    expectedFailed.sort (false);
    EXPECT_EQ (failed, expectedFailed);

    for (const auto& name : described)
    {
        SCOPED_TRACE (name);
        const auto file = folder.path + "/" + name + ".so";
        const auto types = typesForFile (list, file);
        ASSERT_FALSE (types.isEmpty());
        EXPECT_EQ (fieldsOf (types), scannerDescriptions (file));

        for (const auto& type : types)
            EXPECT_EQ (type.uniqueId, type.deprecatedUid);
    }

    // 'ZvPe', written out so that the id does not only agree with itself.
    EXPECT_EQ (typesForFile (list, folder.path + "/plain_effect.so")[0].uniqueId, 0x5a765065);
    EXPECT_EQ (scanner->getReport (folder.path + "/crashes_in_entry.so")->reason, "crashed (SIGSEGV)");
    EXPECT_EQ (scanner->getReport (folder.path + "/hangs_in_entry.so")->reason,
               "timed out after 3 s (on a second try, alone)");
    EXPECT_TRUE (scanner->getReport (folder.path + "/calls_exit.so")
                     ->errorTail.contains ("Error: The plug-in called exit before the scan finished"));
    expectNoProcessLeft (folder.path);
}

INSTANTIATE_TEST_SUITE_P (Threads, ParallelScan, testing::Values (1, 4),
                          [] (const auto& test) { return std::to_string (test.param); });

// JUCE's VST format, counting its searches, its own and the host library's (which asks it about each entry
// of a folder), and noting the threads they ran on.
struct CountingFormat : public juce::VSTPluginFormat
{
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath& folders, bool recursive,
                                             bool allowAsync) override
    {
        ++searches;
        noteThread();
        return juce::VSTPluginFormat::searchPathsForPlugins (folders, recursive, allowAsync);
    }

    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override
    {
        ++entriesAsked;
        noteThread();
        return juce::VSTPluginFormat::fileMightContainThisPluginType (fileOrIdentifier);
    }

    void noteThread()
    {
        const std::lock_guard<std::mutex> guard (lock);
        searchThreads.insert (std::this_thread::get_id());
    }

    std::atomic<int> searches{0}, entriesAsked{0};
    std::mutex lock;
    std::set<std::thread::id> searchThreads;
};

// With JUCE's own route (a PluginDirectoryScanner per thread), failures on several threads at once blacklist
// outside KnownPluginList's lock: a crash, or lost entries, in about half the runs of this size.
TEST_F (JuceTest, ManyThreadsOverManyCrashingFilesLoseNoEntry)
{
    PluginFolder folder;
    juce::StringArray crashing, healthy;

    for (int i = 0; i < 64; ++i)
        crashing.add (folder.add ("crashes_in_entry", "crash_" + std::to_string (i)));

    for (int i = 0; i < 16; ++i)
        healthy.add (folder.add ("plain_effect", "plain_" + std::to_string (i)));

    OutOfProcessList outOfProcess;
    auto& list = outOfProcess.list;
    auto& scanner = outOfProcess.scanner;
    CountingFormat countingFormat;
    zav::PluginsToScan plugins;
    plugins.folders.add (juce::File (folder.path));
    zav::ParallelScanOptions options;
    options.threadCount = 32;
    std::vector<int> progress;
    options.onProgress = [&progress] (const zav::ParallelScanProgress& step)
    { progress.push_back (step.filesDone); };

    const auto scan = zav::scanInParallel (list, *scanner, countingFormat, plugins, options);

    ASSERT_TRUE (scan.result.wasOk()) << scan.result.getErrorMessage();
    // The folder is searched once, on the calling thread, by the host library: JUCE's search follows every
    // link, loops too.
    EXPECT_EQ (countingFormat.searches, 0);
    EXPECT_EQ (countingFormat.entriesAsked, 80);
    EXPECT_EQ (countingFormat.searchThreads, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ (scan.filesToScan, 80);
    EXPECT_EQ (scan.filesDone, 80);
    EXPECT_TRUE (scan.failedFiles.isEmpty());
    std::vector<int> everyStep (80);
    std::iota (everyStep.begin(), everyStep.end(), 1);
    EXPECT_EQ (progress, everyStep);

    auto blacklist = list.getBlacklistedFiles();
    blacklist.sort (false);
    crashing.sort (false);
    EXPECT_EQ (blacklist, crashing);
    juce::StringArray listed;

    for (const auto& type : list.getTypes())
        listed.add (type.fileOrIdentifier);

    listed.sort (false);
    healthy.sort (false);
    EXPECT_EQ (listed, healthy);

    // What the list now holds up to date, or blacklists, is not scanned again.
    const auto again = zav::scanInParallel (list, *scanner, countingFormat, plugins, options);
    EXPECT_EQ (again.filesToScan, 0);
    EXPECT_EQ (list.getNumTypes(), 16);
    expectNoProcessLeft (folder.path);
}

// A format this scanner does not know, as a host may hand one among the others.
struct FormatOfAnotherName : public juce::VSTPluginFormat
{
    juce::String getName() const override { return "AU"; }
};

// Several formats in one scan: each gets its own result and its files' outcomes, as a scan of it alone would,
// a format the scanner refuses among them; the progress counts the files of all.
TEST_F (JuceTest, AScanOfSeveralFormatsGivesEachItsOwnResult)
{
    PluginFolder folder;
    juce::StringArray healthy, crashing;

    for (int i = 0; i < 6; ++i)
        healthy.add (folder.add ("plain_effect", "plain_" + std::to_string (i)));

    for (int i = 0; i < 2; ++i)
        crashing.add (folder.add ("crashes_in_entry", "crash_" + std::to_string (i)));

    OutOfProcessList outOfProcess;
    auto& list = outOfProcess.list;
    juce::VST3PluginFormat vst3;
    FormatOfAnotherName another;
    zav::PluginsToScan vstPlugins, vst3Plugins, anotherPlugins;
    vstPlugins.folders.add (juce::File (folder.path));
    const auto vst3File = juce::String (ZAV_FIXTURE_DIR) + "/minimal_vst3.vst3";
    vst3Plugins.filesOrIdentifiers.add (vst3File);
    anotherPlugins.folders.add (juce::File (folder.path));
    zav::ParallelScanOptions options;
    options.threadCount = 4;
    std::vector<std::pair<int, int>> progress;
    options.onProgress = [&progress] (const zav::ParallelScanProgress& step)
    { progress.emplace_back (step.filesDone, step.filesToScan); };

    const auto scans = zav::scanInParallel (
        list, *outOfProcess.scanner,
        {{&format, vstPlugins}, {&another, anotherPlugins}, {&vst3, vst3Plugins}}, options);

    ASSERT_EQ (scans.size(), 3u);
    const auto& vstScan = scans[0];
    ASSERT_TRUE (vstScan.result.wasOk()) << vstScan.result.getErrorMessage();
    EXPECT_EQ (vstScan.filesToScan, 8);
    EXPECT_EQ (vstScan.filesDone, 8);
    EXPECT_TRUE (vstScan.failedFiles.isEmpty());
    EXPECT_TRUE (scans[1].result.failed());
    EXPECT_EQ (scans[1].filesToScan, 0);
    EXPECT_EQ (scans[1].threadsMade, 0);
    ASSERT_TRUE (scans[2].result.wasOk()) << scans[2].result.getErrorMessage();
    EXPECT_EQ (scans[2].filesDone, 1);
    EXPECT_EQ (vstScan.threadsMade, scans[2].threadsMade);

    std::vector<std::pair<int, int>> everyStep;

    for (int done = 1; done <= 9; ++done)
        everyStep.emplace_back (done, 9);

    EXPECT_EQ (progress, everyStep);
    auto blacklist = list.getBlacklistedFiles();
    blacklist.sort (false);
    crashing.sort (false);
    EXPECT_EQ (blacklist, crashing);
    juce::StringArray listed;

    for (const auto& type : list.getTypes())
        listed.add (type.pluginFormatName + " " + type.fileOrIdentifier);

    listed.sort (false);
    juce::StringArray expected;

    for (const auto& file : healthy)
        expected.add ("VST " + file);

    expected.add ("VST3 " + vst3File);
    expected.sort (false);
    EXPECT_EQ (listed, expected);
    expectNoProcessLeft (folder.path);
}

TEST_F (JuceTest, ACancelledParallelScanBlacklistsNothing)
{
    PluginFolder folder;

    for (int i = 0; i < 8; ++i)
        folder.add ("hangs_in_entry", "hangs_" + std::to_string (i));

    OutOfProcessList outOfProcess;
    auto& list = outOfProcess.list;
    auto& scanner = outOfProcess.scanner;
    scanner->setTimeLimit (0); // only the cancellation can end these scans
    zav::PluginsToScan plugins;
    plugins.folders.add (juce::File (folder.path));
    zav::ParallelScanOptions options;
    options.threadCount = 4;
    const auto start = std::chrono::steady_clock::now();
    options.shouldCancel = [start] { return std::chrono::steady_clock::now() - start > 500ms; };

    const auto scan = zav::scanInParallel (list, *scanner, format, plugins, options);

    EXPECT_TRUE (scan.cancelled);
    EXPECT_EQ (scan.filesToScan, 8);
    EXPECT_EQ (scan.filesDone, 0);
    EXPECT_TRUE (scan.failedFiles.isEmpty());
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
    expectNoProcessLeft (folder.path);
}

// A host at a limit on threads (processes, memory) gets its scan on the calling thread, and no exception; one
// whose scanner cannot be started for lack of processes is told so, and nothing is blacklisted.
TEST_F (JuceTest, ScanInParallelScansOnTheCallingThreadWhenNoThreadCanBeMade)
{
    PluginFolder folder;
    folder.add ("plain_effect");
    const auto crash = folder.add ("crashes_in_entry");
    const auto scanAtTheLimit = [&]
    {
        OutOfProcessList outOfProcess;
        zav::PluginsToScan plugins;
        plugins.folders.add (juce::File (folder.path));
        zav::ParallelScanOptions options;
        options.threadCount = 4;
        const auto scan =
            zav::scanInParallel (outOfProcess.list, *outOfProcess.scanner, format, plugins, options);
        return scan.result.getErrorMessage().toStdString() + "|" + std::to_string (scan.threadsMade) +
               " made|" + std::to_string (scan.filesDone) + " done|" +
               std::to_string (outOfProcess.list.getNumTypes()) + " type|" +
               outOfProcess.list.getBlacklistedFiles().joinIntoString (",").toStdString();
    };

    EXPECT_EQ (saidWhenRefused (Refused::threads, scanAtTheLimit), "|0 made|2 done|1 type|" + crash);
    EXPECT_THAT (saidWhenRefused (Refused::processes, scanAtTheLimit),
                 testing::EndsWith (
                     "cannot create a process: Resource temporarily unavailable|0 made|0 done|0 type|"));
}

// Keeps what is written to juce::Logger while it lives.
struct LoggedLines : public juce::Logger
{
    LoggedLines() { juce::Logger::setCurrentLogger (this); }
    ~LoggedLines() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        lines.add (message);
    }

    std::mutex lock;
    juce::StringArray lines;
};

// Runs scan on another thread and waits at most limit for it: a scan that never returns ends the test
// program, which could not unwind a thread that still runs.
template <typename Scan> auto withinTime (std::chrono::seconds limit, Scan scan) -> decltype (scan())
{
    auto future = std::async (std::launch::async, std::move (scan));

    if (future.wait_for (limit) != std::future_status::ready)
    {
        ADD_FAILURE() << "the scan did not return within " << limit.count() << " s";
        std::fflush (stdout);
        std::_Exit (1);
    }

    return future.get();
}

void makeFolder (const std::string& path)
{
    EXPECT_EQ (::mkdir (path.c_str(), 0755), 0) << path;
}

void makeLink (const std::string& target, const std::string& link)
{
    EXPECT_EQ (::symlink (target.c_str(), link.c_str()), 0) << link;
}

TEST_F (JuceTest, AParallelScanFollowsNoLinkLoopAndFindsWhatJuceFindsWithoutOne)
{
    PluginFolder folder;
    makeFolder (folder.path + "/sub");
    folder.add ("plain_effect");
    folder.add ("instrument", "sub/instrument");
    // Two links back to the folder make 2^40 paths for JUCE's search before the system's link limit.
    makeLink (".", folder.path + "/again");
    makeLink (folder.path, folder.path + "/once_more");
    makeLink ("..", folder.path + "/sub/up");
    makeLink ("/", folder.path + "/sub/root");
    makeLink ("sub", folder.path + "/other"); // a second path to a folder, which JUCE's search also takes

    OutOfProcessList outOfProcess;
    auto& list = outOfProcess.list;
    auto& scanner = outOfProcess.scanner;
    zav::PluginsToScan plugins;
    plugins.folders.add (juce::File (folder.path));
    const auto scan = withinTime (60s, [&] { return zav::scanInParallel (list, *scanner, format, plugins); });

    ASSERT_TRUE (scan.result.wasOk()) << scan.result.getErrorMessage();
    EXPECT_EQ (scan.filesToScan, 3);
    EXPECT_EQ (scan.filesDone, 3);

    for (const auto* file : {"/plain_effect.so", "/sub/instrument.so", "/other/instrument.so"})
        EXPECT_EQ (typesForFile (list, folder.path + file).size(), 1) << file;

    EXPECT_EQ (list.getNumTypes(), 3);
}

TEST_F (JuceTest, AParallelScanAsksItsCancelWhileItSearches)
{
    PluginFolder folder;

    for (const std::string name : {"a", "b", "c"})
    {
        makeFolder (folder.path + "/" + name);
        folder.add ("plain_effect", name + "/x");
    }

    OutOfProcessList outOfProcess;
    auto& list = outOfProcess.list;
    auto& scanner = outOfProcess.scanner;
    CountingFormat countingFormat;
    zav::PluginsToScan plugins;
    plugins.folders.add (juce::File (folder.path));
    zav::ParallelScanOptions options;
    options.shouldCancel = [&countingFormat] { return countingFormat.entriesAsked > 0; };

    const auto scan = zav::scanInParallel (list, *scanner, countingFormat, plugins, options);

    EXPECT_TRUE (scan.result.wasOk()) << scan.result.getErrorMessage();
    EXPECT_TRUE (scan.cancelled);
    EXPECT_EQ (scan.filesToScan, 0);
    EXPECT_LT (countingFormat.entriesAsked, 6); // three folders and a file in each
    EXPECT_EQ (list.getNumTypes(), 0);
}

// Many scans at once can starve a healthy plug-in past its limit; zav-scan would describe it.
TEST_F (JuceTest, AParallelScanScansATimedOutFileOnceMoreAloneBeforeBlacklistingIt)
{
    PluginFolder folder;
    const auto slow = folder.add ("hangs_on_first_scan");
    const auto hang = folder.add ("hangs_in_entry");
    const auto effect = folder.add ("plain_effect");
    const ScopedVariable marker ("ZAV_FIXTURE_MARKER_FILE", folder.path + "/first-scan-done");

    OutOfProcessList outOfProcess;
    auto& list = outOfProcess.list;
    auto& scanner = outOfProcess.scanner;
    scanner->setTimeLimit (1000);
    zav::PluginsToScan plugins;
    plugins.folders.add (juce::File (folder.path));
    zav::ParallelScanOptions options;
    options.threadCount = 3;
    juce::StringArray order;
    options.onProgress = [&order] (const zav::ParallelScanProgress& step)
    { order.add (juce::String (step.filesDone) + " " + step.fileOrIdentifier); };

    const auto scan = zav::scanInParallel (list, *scanner, format, plugins, options);

    ASSERT_TRUE (scan.result.wasOk()) << scan.result.getErrorMessage();
    EXPECT_EQ (scan.filesDone, 3);
    EXPECT_EQ (order,
               juce::StringArray (("1 " + effect).c_str(), ("2 " + hang).c_str(), ("3 " + slow).c_str()));
    EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray (hang.c_str()));
    EXPECT_EQ (typesForFile (list, slow).size(), 1);
    EXPECT_EQ (scanner->getReport (slow)->reason, "scanned (on a second try, alone)");
    EXPECT_EQ (scanner->getReport (hang)->reason, "timed out after 1 s (on a second try, alone)");
    EXPECT_EQ (scanner->getReport (effect)->reason, "scanned");
    expectNoProcessLeft (folder.path);
}

// onProgress runs under the list's lock, which a scan started there would wait for.
TEST_F (JuceTest, AParallelScanStartedFromOnProgressIsRefused)
{
    PluginFolder folder, other;
    folder.add ("plain_effect");
    folder.add ("instrument");
    other.add ("plain_effect");

    OutOfProcessList outOfProcess;
    auto& list = outOfProcess.list;
    auto& scanner = outOfProcess.scanner;
    zav::PluginsToScan plugins, nextPlugins;
    plugins.folders.add (juce::File (folder.path));
    nextPlugins.folders.add (juce::File (other.path));
    std::optional<zav::ParallelScanResult> next;
    zav::ParallelScanOptions options;
    options.onProgress = [&] (const zav::ParallelScanProgress& step)
    {
        if (step.filesDone == step.filesToScan)
            next = zav::scanInParallel (list, *scanner, format, nextPlugins);
    };

    const auto scan =
        withinTime (60s, [&] { return zav::scanInParallel (list, *scanner, format, plugins, options); });

    EXPECT_EQ (scan.filesDone, 2);
    ASSERT_TRUE (next.has_value());
    EXPECT_EQ (
        path (next->result.getErrorMessage()),
        "scanInParallel cannot run from another parallel scan's onProgress, which holds the list's lock: "
        "start it once that scan has returned");
    EXPECT_EQ (next->filesToScan, 0);
    EXPECT_EQ (list.getNumTypes(), 2);
}

// A shell script that stands for the scanner.
std::string writeScanner (const std::string& folder, const std::string& body)
{
    const auto scannerPath = folder + "/ZavPluginScanner";
    std::ofstream (scannerPath) << "#!/bin/sh\n" << body << "\n";
    EXPECT_EQ (::chmod (scannerPath.c_str(), 0755), 0);
    return scannerPath;
}

long peakMemoryKilobytes()
{
    struct rusage usage
    {
    };
    ::getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F (JuceTest, ACheckKeepsLittleOfAScannerThatFloodsItsOutput)
{
    PluginFolder folder;
    zav::OutOfProcessScanner scanner (writeScanner (folder.path, "head -c 1000000000 /dev/zero; exit 2"));
    const auto before = peakMemoryKilobytes();

    const auto check = scanner.checkScanner (format);

    EXPECT_EQ (path (check.getErrorMessage()),
               "the scanner " + folder.path + "/ZavPluginScanner does not run: it ended with status 2");
    EXPECT_LT (peakMemoryKilobytes() - before, 100 * 1024);
}

TEST_F (JuceTest, ACheckEndsAtItsScansCancel)
{
    PluginFolder folder;
    const auto plugin = folder.add ("plain_effect");
    LoggedLines logged;
    zav::OutOfProcessScanner scanner (writeScanner (folder.path, "sleep 6; exit 2"));
    zav::PluginsToScan plugins;
    plugins.folders.add (juce::File (folder.path));
    juce::KnownPluginList list;

    for (const auto parallel : {true, false})
    {
        SCOPED_TRACE (parallel ? "scanInParallel" : "scanFile");
        const auto start = std::chrono::steady_clock::now();
        const auto cancel = [start] { return std::chrono::steady_clock::now() - start > 300ms; };
        juce::OwnedArray<juce::PluginDescription> found;
        zav::ParallelScanOptions options;
        options.shouldCancel = cancel;

        if (parallel)
        {
            const auto scan = zav::scanInParallel (list, scanner, format, plugins, options);
            EXPECT_TRUE (scan.result.wasOk()) << scan.result.getErrorMessage();
            EXPECT_TRUE (scan.cancelled);
            EXPECT_EQ (scan.filesToScan, 0);
        }
        else
            EXPECT_EQ (scanner.scanFile (format, found, plugin, cancel).reason, "interrupted");

        // Far less than the check's 6 s, far more than a cancel takes.
        EXPECT_LT (
            std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start)
                .count(),
            3000);
    }

    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
    EXPECT_TRUE (logged.lines.isEmpty());
    expectNoProcessLeft (folder.path);
}

// A scanner that is still being written cannot be started (ETXTBSY), but can be a moment later.
TEST_F (JuceTest, ACheckThatFailedForAPassingReasonIsRunAgain)
{
    PluginFolder folder;
    const auto plugin = folder.add ("plain_effect");
    const auto scannerPath = folder.path + "/ZavPluginScanner";
    std::filesystem::copy_file (ZAV_SCANNER_PATH, scannerPath);
    auto writer =
        std::make_optional<zav::FileDescriptor> (::open (scannerPath.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE (writer->isOpen());
    zav::OutOfProcessScanner scanner (scannerPath);

    EXPECT_THAT (path (scanner.checkScanner (format).getErrorMessage()),
                 HasSubstr ("the scanner " + scannerPath + " cannot be started"));
    writer.reset();
    juce::OwnedArray<juce::PluginDescription> found;

    EXPECT_TRUE (scanner.findPluginTypesFor (format, found, plugin));
    EXPECT_EQ (path (scanner.getReport (plugin)->reason), "scanned");
    EXPECT_EQ (found.size(), 1);
}

struct BrokenScannerCase
{
    const char* name;
    const char* script;  // the body of a shell script that stands for the scanner
    const char* problem; // after "the scanner <path> "
};

struct BrokenScanner : public JuceTest, public testing::WithParamInterface<BrokenScannerCase>
{
};

// Run on each file, such a scanner would fail every one alike: the host would blacklist its whole collection.
TEST_P (BrokenScanner, IsReportedOnceBeforeAnyFolderIsSearchedAndBlacklistsNothing)
{
    const auto& c = GetParam();
    PluginFolder folder;
    const auto plugins =
        juce::StringArray (folder.add ("plain_effect").c_str(), folder.add ("crashes_in_entry").c_str());
    const auto scannerPath = folder.path + "/ZavPluginScanner";
    std::ofstream (scannerPath) << "#!/bin/sh\n" << c.script << "\n";
    ASSERT_EQ (::chmod (scannerPath.c_str(), 0755), 0);
    const auto problem = "the scanner " + scannerPath + " " + c.problem;
    LoggedLines logged;

    OutOfProcessList outOfProcess (scannerPath);
    auto& list = outOfProcess.list;
    auto& scanner = outOfProcess.scanner;
    CountingFormat countingFormat;
    zav::PluginsToScan toScan;
    toScan.folders.add (juce::File (folder.path));
    const auto scan = zav::scanInParallel (list, *scanner, countingFormat, toScan);

    EXPECT_EQ (path (scan.result.getErrorMessage()), problem);
    EXPECT_EQ (countingFormat.searches, 0);
    EXPECT_EQ (countingFormat.entriesAsked, 0);
    EXPECT_EQ (scan.filesToScan, 0);

    // JUCE's own route learns it at its first file, and each file's report says why it was not scanned.
    for (const auto& plugin : plugins)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        EXPECT_FALSE (list.scanAndAddFile (plugin, false, found, format));
        EXPECT_EQ (path (scanner->getReport (plugin)->reason), "not started: " + problem);
    }

    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
    EXPECT_EQ (logged.lines,
               juce::StringArray (("ZavPluginScanner: cannot scan VST plug-ins: " + problem).c_str()));
}

INSTANTIATE_TEST_SUITE_P (
    Cases, BrokenScanner,
    testing::Values (
        BrokenScannerCase{
            "MissingLibrary",
            "echo 'ZavPluginScanner: error while loading shared libraries: libz.so' >&2; exit 127",
            "does not run: it ended with status 127: ZavPluginScanner: error while loading shared "
            "libraries: libz.so"},
        BrokenScannerCase{"Crashes", "kill -SEGV $$", "does not run: it crashed (SIGSEGV)"},
        BrokenScannerCase{"AnswersEveryRequest", "exit 0", "does not run: it ended with status 0"},
        BrokenScannerCase{"LacksTheFormat", "echo \"Error: Unknown plugin format: $1\" >&2; exit 1",
                          "does not know the format VST"}),
    [] (const auto& test) { return std::string (test.param.name); });

struct ExitAfterBeginScanCase
{
    const char* name;
    const char* fixture; // empty: a file that does not exist
    const char* exitStatus;
    bool blacklisted;
    zav::HostScanEnd end;
    const char* reason;
};

struct ExitStatusAfterBeginScan : public JuceTest, public testing::WithParamInterface<ExitAfterBeginScanCase>
{
};

// The scanner's statuses 1 and 2 mean it refused the request without loading anything; the same status after
// the begin-scan line came from the plug-in, so the file is blacklisted, not taken for an unknown format.
TEST_P (ExitStatusAfterBeginScan, CountsOnlyWhenThePlugInWasNotReached)
{
    const auto& c = GetParam();
    PluginFolder folder;
    const auto file = c.fixture[0] != '\0' ? folder.add (c.fixture) : folder.path + "/missing.so";
    const ScopedVariable status ("ZAV_FIXTURE_EXIT_STATUS", c.exitStatus);

    OutOfProcessList outOfProcess;
    auto& list = outOfProcess.list;
    auto& scanner = outOfProcess.scanner;
    juce::OwnedArray<juce::PluginDescription> found;

    EXPECT_FALSE (list.scanAndAddFile (file, false, found, format));
    EXPECT_EQ (list.getBlacklistedFiles().contains (file), c.blacklisted);
    EXPECT_EQ (scanner->getReport (file)->end, c.end);
    EXPECT_EQ (scanner->getReport (file)->reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, ExitStatusAfterBeginScan,
    testing::Values (
        ExitAfterBeginScanCase{"ExitGroupWith1", "exit_group_in_entry", "1", true, zav::HostScanEnd::failed,
                               "unreadable result: status 1 after output on standard output"},
        ExitAfterBeginScanCase{"ExitGroupWith2", "exit_group_in_entry", "2", true, zav::HostScanEnd::failed,
                               "unreadable result: status 2 after output on standard output"},
        // The scanner catches _exit itself and reports it with a status of its own.
        ExitAfterBeginScanCase{"UnderscoreExitWith1", "ends_without_exit", "1", true,
                               zav::HostScanEnd::failed, "quit (status 3)"},
        ExitAfterBeginScanCase{"ScannerRefusesAMissingFile", "", "1", false, zav::HostScanEnd::rejected,
                               "rejected (status 2: not a file the scanner can load)"}),
    [] (const auto& test) { return std::string (test.param.name); });

// A list written by an in-process scan, rescanned out of process once the file changed: JUCE matches the old
// and the new description by file and uniqueId.
TEST_F (JuceTest, RescanOfAChangedFileReplacesTheTypesAnInProcessScanFound)
{
    PluginFolder folder;
    const auto file = folder.add ("plain_effect");
    juce::KnownPluginList list;
    juce::OwnedArray<juce::PluginDescription> found;
    ASSERT_TRUE (list.scanAndAddFile (file, true, found, format));

    list.setCustomScanner (std::make_unique<zav::OutOfProcessScanner> (ZAV_SCANNER_PATH));
    ASSERT_TRUE (juce::File (file).setLastModificationTime (juce::Time (1600000000000)));
    ASSERT_TRUE (list.scanAndAddFile (file, true, found, format));

    ASSERT_EQ (list.getNumTypes(), 1);
    EXPECT_EQ (list.getTypes()[0].lastFileModTime, juce::Time (1600000000000));
}

// JUCE's VST3 format gives a class two ids, and KnownPluginList takes a description for one it holds only
// when file and both ids agree: a list made by one kind of scan and rescanned by the other keeps one type.
TEST_F (JuceTest, VstThreeTypesKeepJucesTwoIdsSoARescanOfEitherKindAddsNone)
{
    juce::VST3PluginFormat vst3;

    for (const auto* bundle : {"minimal_vst3.vst3", "Zav Juce Gain.vst3"})
    {
        const auto file = std::string (ZAV_FIXTURE_DIR) + "/" + bundle;
        SCOPED_TRACE (file);
        juce::OwnedArray<juce::PluginDescription> inProcess, outOfProcess;
        vst3.findAllTypesForFile (inProcess, file);
        zav::OutOfProcessScanner scanner (ZAV_SCANNER_PATH);
        EXPECT_TRUE (scanner.findPluginTypesFor (vst3, outOfProcess, file));
        ASSERT_EQ (inProcess.size(), 1);
        EXPECT_EQ (fieldsOf (outOfProcess), fieldsOf (inProcess));
        EXPECT_NE (inProcess[0]->uniqueId, inProcess[0]->deprecatedUid);

        for (const auto outOfProcessFirst : {false, true})
        {
            juce::KnownPluginList list;
            juce::OwnedArray<juce::PluginDescription> found;

            for (const auto outOfProcessNow : {outOfProcessFirst, ! outOfProcessFirst})
            {
                list.setCustomScanner (outOfProcessNow
                                           ? std::make_unique<zav::OutOfProcessScanner> (ZAV_SCANNER_PATH)
                                           : nullptr);
                EXPECT_TRUE (list.scanAndAddFile (file, false, found, vst3));
            }

            EXPECT_EQ (list.getNumTypes(), 1)
                << (outOfProcessFirst ? "out of process first" : "in process first");
        }
    }
}

TEST_F (JuceTest, ALingeringChildOfThePlugInDoesNotOutliveTheScan)
{
    PluginFolder folder;
    const auto file = folder.add ("starts_lingering_child");
    const auto pidFile = folder.path + "/child.pid";
    const ScopedVariable pidVariable ("ZAV_FIXTURE_PID_FILE", pidFile);
    const ScopedVariable seconds ("ZAV_FIXTURE_CHILD_SECONDS", "60");

    zav::OutOfProcessScanner scanner (ZAV_SCANNER_PATH);
    juce::OwnedArray<juce::PluginDescription> found;

    EXPECT_TRUE (scanner.findPluginTypesFor (format, found, file));
    EXPECT_EQ (found.size(), 1);
    EXPECT_EQ (scanner.getReport (file)->reason, "scanned");
    const auto child = readPid (pidFile);
    ASSERT_GT (child, 0);
    expectNoProcessLeft (folder.path);
    // The host is no subreaper: the scan ends the child's group and returns without waiting for it to die.
    EXPECT_TRUE (processEndsSoon (child));
}

TEST_F (JuceTest, ARelativePathIsScannedAsItsAbsoluteFileAsJuceDoes)
{
    PluginFolder folder;
    const auto file = folder.add ("plain_effect");
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (juce::File (folder.path).setAsCurrentWorkingDirectory());

    zav::OutOfProcessScanner scanner (ZAV_SCANNER_PATH);
    juce::OwnedArray<juce::PluginDescription> inProcess, outOfProcess;
    format.findAllTypesForFile (inProcess, "plain_effect.so");
    const auto passed = scanner.findPluginTypesFor (format, outOfProcess, "plain_effect.so");
    previous.setAsCurrentWorkingDirectory();

    EXPECT_TRUE (passed);
    ASSERT_EQ (outOfProcess.size(), 1);
    EXPECT_EQ (path (outOfProcess[0]->fileOrIdentifier), file);
    EXPECT_EQ (fieldsOf (outOfProcess), fieldsOf (inProcess));
}

// JUCE names a file without ".", ".." or doubled slashes, and so does the scanner's document.
TEST_F (JuceTest, APathWithDotsOrDoubledSlashesIsScannedAsJuceNamesIt)
{
    PluginFolder folder;
    const auto file = folder.add ("plain_effect");
    ASSERT_EQ (::mkdir ((folder.path + "/sub").c_str(), 0755), 0);

    for (const auto& given :
         {folder.path + "//plain_effect.so", folder.path + "/./plain_effect.so",
          folder.path + "/sub/../plain_effect.so", folder.path + "/sub/.././/plain_effect.so"})
    {
        SCOPED_TRACE (given);
        zav::OutOfProcessScanner scanner (ZAV_SCANNER_PATH);
        juce::OwnedArray<juce::PluginDescription> inProcess, outOfProcess;
        format.findAllTypesForFile (inProcess, given);

        EXPECT_TRUE (scanner.findPluginTypesFor (format, outOfProcess, given));
        EXPECT_EQ (path (scanner.getReport (given)->reason), "scanned");
        ASSERT_EQ (outOfProcess.size(), 1);
        EXPECT_EQ (path (outOfProcess[0]->fileOrIdentifier), file);
        EXPECT_EQ (fieldsOf (outOfProcess), fieldsOf (inProcess));
    }
}

// A job of a ThreadPool, where JUCE's shouldExit looks for the scan's cancellation.
struct ScanJob : public juce::ThreadPoolJob
{
    ScanJob (zav::OutOfProcessScanner& scannerToUse, juce::AudioPluginFormat& formatToUse,
             std::string fileToScan)
        : juce::ThreadPoolJob ("scan"), scanner (scannerToUse), format (formatToUse),
          file (std::move (fileToScan))
    {
    }

    JobStatus runJob() override
    {
        started = true;
        passed = scanner.findPluginTypesFor (format, found, file);
        return jobHasFinished;
    }

    zav::OutOfProcessScanner& scanner;
    juce::AudioPluginFormat& format;
    std::string file;
    std::atomic<bool> started{false};
    bool passed = false;
    juce::OwnedArray<juce::PluginDescription> found;
};

TEST_F (JuceTest, ACancelledScanEndsWithoutBlacklistingTheFile)
{
    for (const auto* fixture : {"hangs_in_entry", "ignores_sigterm_and_hangs"})
    {
        SCOPED_TRACE (fixture);
        PluginFolder folder;
        zav::OutOfProcessScanner scanner (ZAV_SCANNER_PATH);
        scanner.setTimeLimit (0);
        ScanJob job (scanner, format, folder.add (fixture));
        juce::ThreadPool pool (1);
        pool.addJob (&job, false);

        // Once the plug-in hangs, the scan can only end by its cancellation.
        while (processesMentioning (folder.path).empty())
            std::this_thread::sleep_for (10ms);

        std::this_thread::sleep_for (200ms);
        job.signalJobShouldExit();
        // Far more than the 100 ms a cancellation may take, so that a loaded machine does not fail the test.
        ASSERT_TRUE (pool.waitForJobToFinish (&job, 10000));

        EXPECT_TRUE (job.passed);
        EXPECT_TRUE (job.found.isEmpty());
        EXPECT_EQ (scanner.getReport (job.file)->end, zav::HostScanEnd::notScanned);
        EXPECT_EQ (scanner.getReport (job.file)->reason, "interrupted");
        expectNoProcessLeft (folder.path);
    }
}

struct LocateCase
{
    const char* name;
    const char* given;      // "<scanner>": the built scanner
    const char* variable;   // ZAV_PLUGIN_SCANNER, or nullptr to leave it unset
    const char* pathFolder; // PATH
    const char* found;      // the path found, or nullptr
    const char* problem;    // part of the problem when none is found
};

std::string expand (const char* text)
{
    std::string expanded = text;
    const std::string scanner = ZAV_SCANNER_PATH;
    const auto folder = scanner.substr (0, scanner.rfind ('/'));

    for (const auto& [name, value] : {std::pair<std::string, std::string>{"<scanner>", scanner},
                                      std::pair<std::string, std::string>{"<folder>", folder}})
        if (const auto at = expanded.find (name); at != std::string::npos)
            expanded.replace (at, name.size(), value);

    return expanded;
}

struct LocateScanner : public JuceTest, public testing::WithParamInterface<LocateCase>
{
};

TEST_P (LocateScanner, TakesTheGivenPathThenTheVariableThenPath)
{
    const auto& c = GetParam();
    const ScopedVariable variable ("ZAV_PLUGIN_SCANNER",
                                   c.variable != nullptr ? expand (c.variable).c_str() : nullptr);
    const ScopedVariable searchPath ("PATH", expand (c.pathFolder));
    zav::OutOfProcessScanner scanner (expand (c.given));

    EXPECT_EQ (path (scanner.getScannerPath()), c.found != nullptr ? expand (c.found) : "");
    EXPECT_THAT (path (scanner.getScannerProblem()), HasSubstr (expand (c.problem)));
}

INSTANTIATE_TEST_SUITE_P (
    Cases, LocateScanner,
    testing::Values (
        LocateCase{"GivenPathFirst", "<scanner>", "/nowhere/x", "/nowhere", "<scanner>", ""},
        LocateCase{"VariableBeforePath", "", "<scanner>", "/nowhere", "<scanner>", ""},
        LocateCase{"PathWhenNoVariable", "", nullptr, "/nowhere:<folder>", "<scanner>", ""},
        LocateCase{"EmptyVariableCountsAsUnset", "", "", "/nowhere:<folder>", "<scanner>", ""},
        LocateCase{"MissingGivenPath", "/nowhere/ZavPluginScanner", nullptr, "<folder>", nullptr,
                   "the scanner /nowhere/ZavPluginScanner is not an executable file"},
        LocateCase{"MissingVariablePath", "", "/nowhere/x", "<folder>", nullptr,
                   "the scanner /nowhere/x (named by ZAV_PLUGIN_SCANNER) is not an executable file"},
        LocateCase{"NoneOnPath", "", nullptr, "/nowhere", nullptr, "no ZavPluginScanner beside this program"},
        LocateCase{"GivenFolder", "<folder>", nullptr, "<folder>", nullptr,
                   "the scanner <folder> is not an executable"}),
    [] (const auto& test) { return std::string (test.param.name); });

TEST_F (JuceTest, AScannerThatCannotRunBlacklistsNothingAndSaysWhy)
{
    PluginFolder folder;
    const auto plugin = folder.add ("plain_effect");
    const auto notExecutable = folder.path + "/ZavPluginScanner";
    std::ofstream (notExecutable) << "#!/bin/sh\n";

    for (const auto& scannerPath : {notExecutable, folder.path + "/missing"})
    {
        SCOPED_TRACE (scannerPath);
        OutOfProcessList outOfProcess (scannerPath);
        auto& list = outOfProcess.list;
        auto& scanner = outOfProcess.scanner;
        juce::OwnedArray<juce::PluginDescription> found;

        EXPECT_FALSE (list.scanAndAddFile (plugin, false, found, format));
        EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
        EXPECT_EQ (scanner->getReport (plugin)->end, zav::HostScanEnd::notScanned);
        EXPECT_EQ (path (scanner->getReport (plugin)->reason),
                   "not started: the scanner " + scannerPath + " is not an executable file");
    }
}

zav::ProcessResult runExampleHost (std::vector<std::string> arguments)
{
    zav::ProcessRequest request;
    request.arguments = {ZAV_LIST_PLUGINS_PATH};
    request.arguments.insert (request.arguments.end(), arguments.begin(), arguments.end());
    request.timeLimit = 60s;
    return zav::runProcess (request);
}

TEST_F (JuceTest, TheExampleHostListsTypesAndBlacklistAndWritesJucesList)
{
    PluginFolder folder;
    const auto effect = folder.add ("plain_effect");
    const auto crash = folder.add ("crashes_in_entry");
    folder.add ("null_entry");
    const auto listFile = folder.path + "/list.xml";

    const auto run =
        runExampleHost ({"--jobs", "2", "--scanner", ZAV_SCANNER_PATH, "--output", listFile, folder.path});

    EXPECT_EQ (run.exitCode(), 0) << run.standardError;
    EXPECT_EQ (run.standardOutput, "Plug-in types: 1\n"
                                   "  plain_effect | Zav Fixtures | VST | 5a765065 | " +
                                       effect +
                                       "\n"
                                       "Blacklisted: 1\n"
                                       "  " +
                                       crash +
                                       ": crashed (SIGSEGV)\n"
                                       "      Attempting to load VST: " +
                                       crash +
                                       "\n"
                                       "      Creating VST instance: crashes_in_entry\n");

    juce::KnownPluginList list;
    const auto xml = juce::parseXML (juce::File (listFile));
    ASSERT_NE (xml, nullptr);
    list.recreateFromXml (*xml);
    ASSERT_EQ (list.getNumTypes(), 1);
    EXPECT_EQ (list.getTypes()[0].uniqueId, 0x5a765065);
    EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray (crash.c_str()));
    expectNoProcessLeft (folder.path);
}

TEST_F (JuceTest, TheExampleHostSaysWhenItHasNoScanner)
{
    // JUCE's search of this folder never ends (each level holds two links back to it): only a host that
    // checks its scanner first answers at once.
    PluginFolder folder;
    std::filesystem::create_directory_symlink (folder.path, folder.path + "/a");
    std::filesystem::create_directory_symlink (folder.path, folder.path + "/b");

    const auto run = runExampleHost ({"--scanner", "/nowhere/ZavPluginScanner", folder.path});

    EXPECT_EQ (run.exitCode(), 2);
    EXPECT_EQ (run.standardOutput, "");
    EXPECT_EQ (run.standardError,
               "zav-list-plugins: the scanner /nowhere/ZavPluginScanner is not an executable file\n");
}

// The regular files a Debian package installed.
std::vector<std::string> filesOfPackage (const std::string& package)
{
    std::vector<std::string> files;

    for (const auto& path : filesOfPackages ({package}))
        if (juce::File (path).existsAsFile())
            files.push_back (path);

    return files;
}

bool endsWith (const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare (text.size() - end.size(), end.size(), end) == 0;
}

// A plug-in file for VST and LADSPA; for LV2, the URI of each plug-in that a manifest of the package
// declares.
std::vector<std::string> identifiersOfPackage (const std::string& formatName, const std::string& package)
{
    std::vector<std::string> identifiers;

    for (const auto& file : filesOfPackage (package))
    {
        if (formatName != "LV2" && endsWith (file, ".so"))
            identifiers.push_back (file);

        if (formatName == "LV2" && endsWith (file, "/manifest.ttl"))
        {
            static const std::regex plugin ("<([^>]+)>\\s+a\\s+lv2:Plugin\\b");
            const auto text = juce::File (file).loadFileAsString().toStdString();

            for (std::sregex_iterator match (text.begin(), text.end(), plugin), end; match != end; ++match)
                identifiers.push_back ((*match)[1]);
        }
    }

    return identifiers;
}

struct RealPlugInCase
{
    const char* formatName;
    const char* package;
};

struct RealPlugIns : public JuceTest, public testing::WithParamInterface<RealPlugInCase>
{
};

// Every format JUCE passes reaches the scanner by its name.
TEST_P (RealPlugIns, AreDescribedExactlyAsJuceDescribesThemInProcess)
{
    const auto& c = GetParam();
    const auto identifiers = identifiersOfPackage (c.formatName, c.package);

    if (identifiers.empty())
        GTEST_SKIP() << c.package << " is not installed";

    // JUCE's LV2 host loads its fixed folders, ~/.lv2 among them, so HOME names an empty folder; the scanner
    // searches LV2_PATH, links to the package's bundles and lv2-dev's, which JUCE finds in its system folder.
    PluginFolder home, lv2Path;
    linkLv2BundlesOfPackages (lv2Path, {c.package, ZAV_PACKAGES_LV2_SPECIFICATIONS});
    const ScopedVariable homeFolder ("HOME", home.path);
    const ScopedVariable searchPath ("LV2_PATH", lv2Path.path);

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::AudioPluginFormat* formatOfCase = nullptr;

    for (auto* candidate : formats.getFormats())
        if (candidate->getName() == c.formatName)
            formatOfCase = candidate;

    ASSERT_NE (formatOfCase, nullptr);
    zav::OutOfProcessScanner scanner (ZAV_SCANNER_PATH);

    for (const auto& identifier : identifiers)
    {
        SCOPED_TRACE (identifier);
        juce::OwnedArray<juce::PluginDescription> inProcess, outOfProcess;
        formatOfCase->findAllTypesForFile (inProcess, identifier);

        EXPECT_TRUE (scanner.findPluginTypesFor (*formatOfCase, outOfProcess, identifier));
        EXPECT_FALSE (outOfProcess.isEmpty());
        EXPECT_EQ (fieldsOf (outOfProcess), fieldsOf (inProcess));
    }
}

INSTANTIATE_TEST_SUITE_P (Packages, RealPlugIns,
                          testing::Values (RealPlugInCase{"VST", "dragonfly-reverb-vst"},
                                           RealPlugInCase{"LV2", "dragonfly-reverb-lv2"},
                                           RealPlugInCase{"LADSPA", "tap-plugins"}),
                          [] (const auto& test) { return std::string (test.param.formatName); });
// An LV2 host is asked for plug-ins URI by URI; the scanner's starts are counted by a script that logs each
// request (but the check's empty one) and runs the real scanner in its place.
struct Lv2ByBundle : public JuceTest
{
    Lv2ByBundle()
    {
        std::ofstream (scannerPath) << "#!/bin/sh\n[ -n \"$2\" ] && echo \"$2\" >> '" << logPath
                                    << "'\nexec '" << ZAV_SCANNER_PATH << "' \"$@\"\n";
        ::chmod (scannerPath.c_str(), 0755);
    }

    int starts() const
    {
        std::ifstream log (logPath);
        int count = 0;

        for (std::string line; std::getline (log, line);)
            ++count;

        return count;
    }

    // What a scan of the URI alone describes, each description read as the host library reads it.
    static std::multiset<std::string> aloneScan (const std::string& uri)
    {
        zav::HostScanRequest request;
        request.scanner = zav::locateScanner (ZAV_SCANNER_PATH);
        request.formatName = "LV2";
        request.fileOrIdentifier = uri;
        const auto scan = zav::runHostScan (request);
        std::multiset<std::string> all;

        for (const auto& element : scan.pluginElements)
        {
            juce::PluginDescription description;
            description.loadFromXml (*juce::parseXML (juce::String::fromUTF8 (element.c_str())));
            description.uniqueId = description.deprecatedUid;
            all.insert (fieldsOf (description));
        }

        return all;
    }

    // The scanner has named its bundle once it reads the bundle's data: the FIFO then has a reader, and a
    // writer that closes it lets the scan go on. Waits a little for the host to read those lines.
    static void openWriterOnceRead (zav::FileDescriptor& writer, const std::string& fifo)
    {
        for (int i = 0; i < 1000 && ! writer.isOpen(); ++i, std::this_thread::sleep_for (10ms))
            writer.reset (::open (fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));

        std::this_thread::sleep_for (200ms);
    }

    static std::vector<std::string> urisOf (const std::string& prefix, int count)
    {
        std::vector<std::string> uris;

        for (int i = 1; i <= count; ++i)
            uris.push_back (prefix + std::to_string (i));

        return uris;
    }

    TemporaryFolder folder{"zav-lv2-bundles-"};
    const std::string scannerPath = folder.path + "/counting-scanner";
    const std::string logPath = folder.path + "/starts.log";
    const std::string searchPath = folder.path + "/lv2";
    const ScopedVariable lv2Path{"LV2_PATH", searchPath};
    juce::LV2PluginFormat lv2;
};

TEST_F (Lv2ByBundle, DescribesEveryUriOfABundleInOneScanAsItsOwnScanDoes)
{
    const auto many = urisOf ("urn:zav:test:many", 5);
    writeLv2Bundle (searchPath + "/many.lv2", many);
    writeLv2Bundle (searchPath + "/single.lv2", {"urn:zav:test:single"});
    zav::OutOfProcessScanner scanner (scannerPath);
    auto uris = many;
    uris.push_back ("urn:zav:test:single");

    for (const auto& uri : uris)
    {
        SCOPED_TRACE (uri);
        juce::OwnedArray<juce::PluginDescription> found;
        EXPECT_TRUE (scanner.findPluginTypesFor (lv2, found, uri));
        ASSERT_EQ (found.size(), 1);
        EXPECT_EQ (fieldsOf (found), aloneScan (uri));
        EXPECT_EQ (scanner.getReport (uri)->reason, "scanned");
        EXPECT_EQ (scanner.getReport (uri)->numTypes, 1);
    }

    EXPECT_EQ (starts(), 2);

    // Each answer is handed out once: asking again scans again, and sees what changed.
    writeLv2Bundle (searchPath + "/many.lv2", {many[0]});
    juce::OwnedArray<juce::PluginDescription> again;
    EXPECT_TRUE (scanner.findPluginTypesFor (lv2, again, many[1]));
    EXPECT_TRUE (again.isEmpty());
    EXPECT_EQ (starts(), 3);
}

// A bundle rewritten in place within the second of its scan keeps its folder's time in seconds: the files
// the scan read tell.
TEST_F (Lv2ByBundle, AnswersNoUriFromABundleChangedSinceItsScan)
{
    const std::string prefixes = "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                                 "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    auto writeData = [&] (const std::string& bundle, const std::string& uri, const std::string& name) {
        std::ofstream (bundle + "/data.ttl")
            << prefixes << "<" << uri << "> doap:name \"" << name << "\" .\n";
    };

    const struct
    {
        const char* name;
        std::function<void (const std::string& bundle, const std::string& kept, const std::string& changed)>
            change;
    } cases[] = {
        {"manifest",
         [&] (const auto& bundle, const auto& kept, const auto&) { writeLv2Bundle (bundle, {kept}); }},
        {"data", [&] (const auto& bundle, const auto&, const auto& changed)
         { writeData (bundle, changed, "after"); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bundle = searchPath + "/" + c.name + ".lv2";
        const auto kept = std::string ("urn:zav:test:kept-") + c.name;
        const auto changed = std::string ("urn:zav:test:changed-") + c.name;
        writeLv2Bundle (bundle, {kept});
        std::ofstream (bundle + "/manifest.ttl", std::ios::app)
            << "<" << changed << "> a lv2:Plugin ; lv2:binary <plugin.so> ; rdfs:seeAlso <data.ttl> .\n";
        writeData (bundle, changed, "before");

        zav::OutOfProcessScanner scanner (scannerPath);
        const auto before = starts();
        juce::OwnedArray<juce::PluginDescription> found;
        EXPECT_TRUE (scanner.findPluginTypesFor (lv2, found, kept));
        c.change (bundle, kept, changed);
        found.clear();
        EXPECT_TRUE (scanner.findPluginTypesFor (lv2, found, changed));
        EXPECT_EQ (fieldsOf (found), aloneScan (changed));
        EXPECT_EQ (starts() - before, 2);
    }
}

// The first bundle's scanner reads every manifest, and tells of the bundles that hold every plug-in they
// declare; a later bundle's scanner is handed its bundle instead, unless that bundle changed since. The types
// are those a host gets from scanners that never tell (an older one), field for field.
TEST_F (Lv2ByBundle, NamesTheBundleAnEarlierScannerFoundHoldsAUriToItsLaterScanner)
{
    writeLv2Bundle (searchPath + "/a.lv2", {"urn:zav:test:a1"});
    writeLv2Bundle (searchPath + "/b.lv2", {"urn:zav:test:b1", "urn:zav:test:b2"});
    writeLv2Bundle (searchPath + "/c.lv2", {"urn:zav:test:c1"});
    const auto namedPath = folder.path + "/named.log";
    const auto namingScanner = folder.path + "/naming-scanner",
               untoldScanner = folder.path + "/untold-scanner";
    std::ofstream (namingScanner) << "#!/bin/sh\n[ -n \"$2\" ] && echo \"$2 ${ZAV_LV2_HOLDER-}\" >> '"
                                  << namedPath << "'\nexec '" << ZAV_SCANNER_PATH << "' \"$@\"\n";
    std::ofstream (untoldScanner) << "#!/bin/sh\nunset ZAV_LV2_HOLDINGS\nexec '" << ZAV_SCANNER_PATH
                                  << "' \"$@\"\n";
    ::chmod (namingScanner.c_str(), 0755);
    ::chmod (untoldScanner.c_str(), 0755);
    const std::vector<std::string> uris = {"urn:zav:test:a1", "urn:zav:test:b2", "urn:zav:test:b1",
                                           "urn:zav:test:c1"};

    auto typesFrom = [&] (const std::string& program, const std::function<void (const std::string&)>& before)
    {
        zav::OutOfProcessScanner scanner (program);
        std::vector<std::multiset<std::string>> types;

        for (const auto& uri : uris)
        {
            before (uri);
            juce::OwnedArray<juce::PluginDescription> found;
            EXPECT_TRUE (scanner.findPluginTypesFor (lv2, found, uri));
            EXPECT_EQ (found.size(), 1);
            types.push_back (fieldsOf (found));
        }

        return types;
    };

    const auto untold = typesFrom (untoldScanner, [] (const std::string&) {});
    EXPECT_EQ (typesFrom (namingScanner, [] (const std::string&) {}), untold);

    // c.lv2 rewritten after the first scan told of it, as it was: its scanner searches.
    EXPECT_EQ (typesFrom (namingScanner,
                          [&] (const std::string& uri)
                          {
                              if (uri == "urn:zav:test:b2")
                                  writeLv2Bundle (searchPath + "/c.lv2", {"urn:zav:test:c1"});
                          }),
               untold);

    std::ifstream log (namedPath);
    std::vector<std::string> named;

    for (std::string line; std::getline (log, line);)
        named.push_back (line);

    EXPECT_THAT (named,
                 testing::ElementsAre ("urn:zav:test:a1 ", "urn:zav:test:b2 " + searchPath + "/b.lv2",
                                       "urn:zav:test:c1 " + searchPath + "/c.lv2", "urn:zav:test:a1 ",
                                       "urn:zav:test:b2 " + searchPath + "/b.lv2", "urn:zav:test:c1 "));
}

// A scanner that does not know the whole-bundle mode (an older one) answers each URI by itself.
TEST_F (Lv2ByBundle, AsksAScannerWithoutTheWholeBundleModeForEachUri)
{
    const auto uris = urisOf ("urn:zav:test:many", 3);
    writeLv2Bundle (searchPath + "/many.lv2", uris);
    const auto olderScanner = folder.path + "/older-scanner";
    std::ofstream (olderScanner) << "#!/bin/sh\nunset ZAV_LV2_WHOLE_BUNDLE\nexec '" << scannerPath
                                 << "' \"$@\"\n";
    ::chmod (olderScanner.c_str(), 0755);
    zav::OutOfProcessScanner scanner (olderScanner);

    for (const auto& uri : uris)
    {
        SCOPED_TRACE (uri);
        juce::OwnedArray<juce::PluginDescription> found;
        EXPECT_TRUE (scanner.findPluginTypesFor (lv2, found, uri));
        EXPECT_EQ (fieldsOf (found), aloneScan (uri));
    }

    EXPECT_EQ (starts(), 3);
}

// The bundle's data stays unread (a FIFO) until every thread has asked, so they all ask while it is scanned.
TEST_F (Lv2ByBundle, ThreadsAskingForUrisOfOneBundleWaitForItsOneScan)
{
    auto uris = urisOf ("urn:zav:test:quick", 3);
    writeLv2Bundle (searchPath + "/slow.lv2", uris, "urn:zav:test:slow");
    uris.insert (uris.begin(), "urn:zav:test:slow");
    const auto data = searchPath + "/slow.lv2/data.ttl";
    zav::OutOfProcessScanner scanner (scannerPath);
    std::vector<int> found (uris.size(), -1);
    std::vector<std::thread> threads;
    auto ask = [&] (std::size_t i)
    {
        threads.emplace_back (
            [&, i]
            {
                juce::OwnedArray<juce::PluginDescription> types;
                found[i] = scanner.findPluginTypesFor (lv2, types, uris[i]) ? types.size() : -2;
            });
    };

    ask (0);
    zav::FileDescriptor writer;
    openWriterOnceRead (writer, data);
    EXPECT_TRUE (writer.isOpen());

    for (std::size_t i = 1; i < uris.size(); ++i)
        ask (i);

    std::this_thread::sleep_for (200ms);
    writer.reset();

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (found, std::vector<int> (uris.size(), 1));
    EXPECT_EQ (starts(), 1);
}

// A parallel scan does not idle on a URI whose bundle another thread is scanning while other files wait.
TEST_F (Lv2ByBundle, ParallelScanPutsOffAUriWhoseBundleIsBeingScanned)
{
    writeLv2Bundle (searchPath + "/slow.lv2", {"urn:zav:test:quick"}, "urn:zav:test:slow");
    writeLv2Bundle (searchPath + "/other.lv2", {"urn:zav:test:other"});
    OutOfProcessList outOfProcess (scannerPath);
    auto& list = outOfProcess.list;
    auto& scanner = outOfProcess.scanner;
    scanner->setTimeLimit (5000);
    std::thread slow (
        [&]
        {
            juce::OwnedArray<juce::PluginDescription> types;
            scanner->findPluginTypesFor (lv2, types, "urn:zav:test:slow");
        });
    zav::FileDescriptor writer;
    openWriterOnceRead (writer, searchPath + "/slow.lv2/data.ttl");
    EXPECT_TRUE (writer.isOpen());

    zav::PluginsToScan plugins;
    plugins.filesOrIdentifiers = {"urn:zav:test:quick", "urn:zav:test:other"};
    zav::ParallelScanOptions options;
    options.threadCount = 1;
    juce::StringArray order;
    options.onProgress = [&] (const zav::ParallelScanProgress& progress)
    {
        order.add (progress.fileOrIdentifier);
        writer.reset(); // the slow bundle's scan ends once the other file is done
    };
    zav::scanInParallel (list, *scanner, lv2, plugins, options);
    slow.join();

    EXPECT_EQ (order, juce::StringArray ("urn:zav:test:other", "urn:zav:test:quick"));
    EXPECT_EQ (list.getNumTypes(), 2);
    EXPECT_EQ (scanner->getReport ("urn:zav:test:quick")->reason, "scanned");
    EXPECT_EQ (starts(), 2);
}

// JUCE's LV2 format describes a plug-in of any folder it searched, its own (~/.lv2) among them, whatever
// LV2_PATH names: so does a scan out of process, whether the host names its folders or scanInParallel does.
TEST_F (Lv2ByBundle, FindsAUriInTheFoldersJucesFormatSearchedThatLv2PathDoesNotName)
{
    TemporaryFolder home{"zav-lv2-home-"}, hostFolder{"zav-lv2-host-"};
    const ScopedVariable homeVariable{"HOME", home.path};
    writeLv2Bundle (home.path + "/.lv2/own.lv2", {"urn:zav:test:in-home"});
    writeLv2Bundle (hostFolder.path + "/host.lv2", {"urn:zav:test:in-host-folder"});
    const juce::FileSearchPath folders (hostFolder.path);
    const juce::StringArray uris ("urn:zav:test:in-home", "urn:zav:test:in-host-folder");

    // JUCE's search loads its lilv world a second time, which leaks in JUCE's lilv: this format finds what
    // that search would find without it. Made once HOME is set, as JUCE's format loads its own folders then.
    struct Searched : public juce::LV2PluginFormat
    {
        juce::StringArray found;
        juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override
        {
            return found;
        }
    } juceLv2;
    juceLv2.found = uris;

    zav::OutOfProcessScanner named (scannerPath), parallel (scannerPath);
    named.addSearchedFolders (juceLv2, folders);
    juce::KnownPluginList list;
    zav::PluginsToScan plugins;
    plugins.folders = folders;
    zav::scanInParallel (list, parallel, juceLv2, plugins);

    // JUCE's own folder is loaded without a search, so JUCE describes its plug-in here as in a host.
    juce::OwnedArray<juce::PluginDescription> inProcess;
    juceLv2.findAllTypesForFile (inProcess, uris[0]);
    ASSERT_EQ (inProcess.size(), 1);

    for (const auto& uri : uris)
    {
        SCOPED_TRACE (uri);
        juce::OwnedArray<juce::PluginDescription> outOfProcess;
        EXPECT_TRUE (named.findPluginTypesFor (juceLv2, outOfProcess, uri));
        ASSERT_EQ (outOfProcess.size(), 1);
        EXPECT_EQ (outOfProcess[0]->name, uri.fromLastOccurrenceOf (":", false, false));
        EXPECT_EQ (outOfProcess[0]->fileOrIdentifier, uri);
        ASSERT_TRUE (parallel.getReport (uri).has_value());
        EXPECT_EQ (parallel.getReport (uri)->numTypes, 1);

        if (uri == uris[0])
        {
            EXPECT_EQ (fieldsOf (*outOfProcess[0]), fieldsOf (*inProcess[0]));
        }
    }
}

// On several threads a bundle larger than a quarter of a thread's share is scanned in parts (here of two,
// dealt in turn: good1 and good3, good2 and hangs), each answered and split as a bundle of its own.
TEST_F (Lv2ByBundle, AFailedPartOfABundleBlacklistsOnlyThePlugInThatFailsAlone)
{
    const auto good = urisOf ("urn:zav:test:good", 3);
    const std::string hanging = "urn:zav:test:hangs";
    writeLv2Bundle (searchPath + "/mixed.lv2", good, hanging);
    zav::OutOfProcessScanner scanner (scannerPath);
    scanner.setTimeLimit (1000);
    scanner.shareLv2BundlesAmong (2, 16);
    const struct
    {
        std::string uri;
        zav::HostScanEnd end;
        std::string reason;
        int starts; // so far
    } asked[] = {
        {hanging, zav::HostScanEnd::failed,
         "timed out after 1 s (alone, after the scan of its bundle " + searchPath +
             "/mixed.lv2 failed: timed out after 1 s)",
         2},
        {good[1], zav::HostScanEnd::described,
         "scanned (alone, after the scan of its bundle " + searchPath +
             "/mixed.lv2 failed: timed out after 1 s)",
         3},
        {good[0], zav::HostScanEnd::described, "scanned", 4},
        {good[2], zav::HostScanEnd::described, "scanned", 4},
    };

    for (const auto& c : asked)
    {
        SCOPED_TRACE (c.uri);
        juce::OwnedArray<juce::PluginDescription> found;
        scanner.findPluginTypesFor (lv2, found, c.uri);
        const auto report = scanner.getReport (c.uri);
        ASSERT_TRUE (report.has_value());
        EXPECT_EQ (report->end, c.end);
        EXPECT_EQ (report->reason.toStdString(), c.reason);
        EXPECT_EQ (starts(), c.starts);

        if (c.end == zav::HostScanEnd::described)
        {
            EXPECT_EQ (fieldsOf (found), aloneScan (c.uri));
        }
    }

    expectNoProcessLeft (searchPath);
}

// Nine plug-ins on two threads: parts of two, five scans at least, each plug-in described as its own scan
// does.
TEST_F (Lv2ByBundle, AParallelScanSharesALargeBundleInPartsThatDescribeAsEachUrisOwnScan)
{
    const auto uris = urisOf ("urn:zav:test:many", 9);
    writeLv2Bundle (searchPath + "/many.lv2", uris);
    OutOfProcessList outOfProcess (scannerPath);
    zav::PluginsToScan plugins;

    for (const auto& uri : uris)
        plugins.filesOrIdentifiers.add (uri);

    zav::ParallelScanOptions options;
    options.threadCount = 2;
    const auto scan = zav::scanInParallel (outOfProcess.list, *outOfProcess.scanner, lv2, plugins, options);
    ASSERT_TRUE (scan.result.wasOk()) << scan.result.getErrorMessage();

    EXPECT_TRUE (outOfProcess.list.getBlacklistedFiles().isEmpty());
    EXPECT_GE (starts(), 5);

    for (const auto& uri : uris)
    {
        SCOPED_TRACE (uri);
        EXPECT_EQ (fieldsOf (typesForFile (outOfProcess.list, uri)), aloneScan (uri));
        EXPECT_EQ (outOfProcess.scanner->getReport (uri)->reason, "scanned");
    }
}

struct Lv2FailedBundle : public Lv2ByBundle, public testing::WithParamInterface<int>
{
};

// One plug-in's data never reads to its end, which hangs the bundle's scan; the others are described alone.
TEST_P (Lv2FailedBundle, BlacklistsOnlyThePlugInThatFailsAlone)
{
    const auto good = urisOf ("urn:zav:test:good", 3);
    const std::string hanging = "urn:zav:test:hangs";
    writeLv2Bundle (searchPath + "/mixed.lv2", good, hanging);

    OutOfProcessList outOfProcess (scannerPath);
    auto& list = outOfProcess.list;
    auto& scanner = outOfProcess.scanner;
    scanner->setTimeLimit (1000);
    zav::PluginsToScan plugins;

    for (const auto& uri : good)
        plugins.filesOrIdentifiers.add (uri);

    plugins.filesOrIdentifiers.add (hanging);
    zav::ParallelScanOptions options;
    options.threadCount = GetParam();
    const auto scan = zav::scanInParallel (list, *scanner, lv2, plugins, options);
    ASSERT_TRUE (scan.result.wasOk()) << scan.result.getErrorMessage();

    EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray (hanging.c_str()));
    EXPECT_EQ (scanner->getReport (hanging)->reason.toStdString(),
               "timed out after 1 s (alone, after the scan of its bundle " + searchPath +
                   "/mixed.lv2 failed: timed out after 1 s) (on a second try, alone)");

    // On four threads each of the four plug-ins is a part of its own, which the hanging one's failure leaves
    // alone.
    for (const auto& uri : good)
    {
        SCOPED_TRACE (uri);
        EXPECT_EQ (fieldsOf (typesForFile (list, uri)), aloneScan (uri));

        if (GetParam() == 1)
        {
            EXPECT_THAT (scanner->getReport (uri)->reason.toStdString(),
                         testing::StartsWith ("scanned (alone"));
        }
        else
        {
            EXPECT_EQ (scanner->getReport (uri)->reason, "scanned");
        }
    }

    // One thread: the bundle once, then each plug-in alone; then, for the one that timed out, its bundle and
    // itself once more.
    if (GetParam() == 1)
    {
        EXPECT_EQ (starts(), 7);
    }

    expectNoProcessLeft (searchPath);
}

INSTANTIATE_TEST_SUITE_P (Threads, Lv2FailedBundle, testing::Values (1, 4),
                          [] (const auto& test) { return std::to_string (test.param); });
} // namespace
