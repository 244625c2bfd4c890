#include "protocol/ScanProtocol.h"
#include "util/Files.h"
#include "util/WriteAll.h"
#include "zav-scan/BundleList.h"
#include "zav-scan/CandidateSearch.h"
#include "zav-scan/FormatCandidates.h"
#include "zav-scan/ListFile.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/Progress.h"
#include "zav-scan/Report.h"
#include "zav-scan/ScanJob.h"
#include "zav-scan/ScanPlan.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#ifndef ZAV_SCAN_VERSION
#error "ZAV_SCAN_VERSION comes from the project version in CMake"
#endif

namespace
{
constexpr int statusAllScanned = 0;
constexpr int statusSomeFailed = 1;
constexpr int statusUsageError = 2;

// The range of --timeout: a tenth of a second to one day.
constexpr double shortestTimeout = 0.1;
constexpr double longestTimeout = 86400.0;

struct Options
{
    std::vector<std::string> paths;
    std::vector<std::string> formats;
    std::string output;
    std::string update;
    bool retryFailed = false;
    bool force = false;
    bool noWait = false;
    unsigned int jobs = 0;
    double timeoutSeconds = 20.0;
    std::string scanner;
    bool quiet = false;
    std::string report;
    std::string reportFile;
};

// Written by the signal handler, read by every running scan: once it holds a byte, all of them stop.
int cancelPipe[2] = {-1, -1};
volatile sig_atomic_t stopSignal = 0;

extern "C" void requestStop (int signalNumber)
{
    const auto savedErrno = errno;
    stopSignal = signalNumber;
    [[maybe_unused]] const auto ignored = ::write (cancelPipe[1], "x", 1);
    errno = savedErrno;
}

bool installStopHandlers()
{
    if (::pipe2 (cancelPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;

    struct sigaction action;
    std::memset (&action, 0, sizeof (action));
    action.sa_handler = requestStop;
    action.sa_flags = SA_RESTART;
    sigemptyset (&action.sa_mask);

    for (const auto signalNumber : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction (signalNumber, &action, nullptr);

    return true;
}

// Messages quote paths, which may hold escape sequences meant for the terminal.
int fail (const std::string& message, int status = statusUsageError)
{
    std::cerr << zav::printable ("zav-scan: " + message) << std::endl;
    return status;
}

// Started with one of them closed, our own pipes would take its number: the cancel pipe on 2 would turn
// the first progress line into a request to stop.
void openClosedStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    {
        if (::fcntl (fd, F_GETFD) != -1 || errno != EBADF)
            continue;

        const auto opened = ::open ("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);

        if (opened >= 0 && opened != fd)
        {
            ::dup2 (opened, fd);
            ::close (opened);
        }
    }
}

unsigned int processorCount()
{
    cpu_set_t set;

    if (::sched_getaffinity (0, sizeof (set), &set) == 0 && CPU_COUNT (&set) > 0)
        return (unsigned int)CPU_COUNT (&set);

    return std::max (1u, std::thread::hardware_concurrency());
}

std::string folderOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr (0, slash);
}

std::string scannerBesideUs()
{
    const auto folder = zav::folderOfRunningProgram();
    return folder.empty() ? "ZavPluginScanner" : folder + "/ZavPluginScanner";
}

// Asked before the scans, so that a list that could not be written does not cost a whole run. The list must
// be a regular file or a missing one: it is replaced by rename, and a FIFO would block the run in its open.
// The report may go to a device or a pipe, which is opened without blocking.
zav::Result checkWritable (const std::string& path, bool regularOnly)
{
    struct stat info;

    if (::stat (path.c_str(), &info) == 0)
    {
        if (regularOnly && ! S_ISREG (info.st_mode))
            return zav::Result::fail ("the list " + path + " is not a regular file");

        if (::access (path.c_str(), W_OK) == 0)
            return zav::Result::ok();
    }
    else if (errno == ENOENT && ::access (folderOf (zav::absolutePath (path)).c_str(), W_OK) == 0)
        return zav::Result::ok();

    return zav::Result::fail ("cannot write to " + path + ": " + std::strerror (errno));
}

zav::Result writeText (const std::string& path, const std::string& text)
{
    if (path.empty())
    {
        if (zav::writeAll (STDOUT_FILENO, text))
            return zav::Result::ok();

        return zav::Result::fail (std::string ("cannot write to standard output: ") + std::strerror (errno));
    }

    return zav::writeFileAtomically (path, text);
}

// Fails when the file cannot be read, or is no plug-in list and force is not given: a list that is
// replaced by this run's files alone would lose the entries of every other folder.
zav::Result readEarlierList (const std::string& path, bool force, zav::PluginList& earlier,
                             bool& earlierAsWritten, zav::RunReport& report)
{
    std::string text;

    if (! zav::readWholeFile (path, text))
        return zav::Result::fail ("cannot read the list " + path + ": " + std::strerror (errno));

    // Empty: just created by the lock of this run or of one this run waited for.
    if (text.empty())
        return zav::Result::ok();

    auto reading = zav::readPluginList (text);

    if (reading.result)
    {
        earlier = std::move (reading.list);
        earlierAsWritten = reading.asWritten;
        return zav::Result::ok();
    }

    const auto problem = "the list " + path + " is no plug-in list: " + reading.result.getErrorMessage();

    if (! force)
        return zav::Result::fail (problem +
                                  "; it is left as it is (--force scans every file again and replaces it, "
                                  "keeping the old file as FILE.bak)");

    const auto note = "zav-scan: " + problem + "; every file is scanned again (--force)";
    std::cerr << zav::printable (note) << std::endl;
    report.notes.push_back (note);
    return zav::Result::ok();
}

// Runs one pass of scans, with progress on standard error unless quiet; a pass after the first batch says
// first what it scans.
std::vector<zav::CandidateOutcome> scanShowingProgress (const zav::ScanSettings& settings,
                                                        const std::vector<zav::FormatCandidate>& candidates,
                                                        bool quiet, const std::string& announcement = {})
{
    zav::ProgressDisplay display (STDERR_FILENO, ::isatty (STDERR_FILENO) == 1);
    zav::ScanObserver observe;

    if (! quiet)
    {
        if (! announcement.empty())
            std::cerr << "zav-scan: " << announcement << std::endl;

        observe = [&display] (const zav::ScanProgress& progress, const zav::CandidateOutcome* finished)
        { display.show (progress, finished); };
    }

    auto outcomes = zav::scanCandidates (settings, candidates, observe);
    display.finish();
    return outcomes;
}

// Many scans at once can starve one of them past its limit, so each file that timed out is scanned once more
// after the others, alone, before it is blacklisted.
void retryTimedOutAlone (const zav::ScanSettings& settings, std::vector<zav::CandidateOutcome>& outcomes,
                         bool quiet)
{
    std::vector<zav::FormatCandidate> timedOut;

    for (const auto& outcome : outcomes)
        if (outcome.outcome == zav::Outcome::timedOut)
            timedOut.push_back ({outcome.format, outcome.file});

    if (timedOut.empty() || stopSignal != 0)
        return;

    auto alone = settings;
    alone.jobs = 1;
    auto retries = scanShowingProgress (alone, timedOut, quiet,
                                        "scanning " + std::to_string (timedOut.size()) +
                                            (timedOut.size() == 1 ? " file" : " files") +
                                            " that timed out once more, alone");

    // Both lists keep the order of the batch's outcomes.
    auto retry = retries.begin();

    for (auto& outcome : outcomes)
    {
        if (retry == retries.end() || outcome.outcome != zav::Outcome::timedOut ||
            outcome.file != retry->file)
            continue;

        outcome = std::move (*retry++);
        outcome.retried = true;
        outcome.reason += " (on a second try, alone)";
    }
}

// A bundle's scan fails as a whole when one of its plug-ins crashes or hangs the scanner, so each plug-in of
// a bundle that failed is scanned alone, by its URI: the bundle then holds the others' descriptions, and only
// the URIs that failed alone are blacklisted, as a JUCE host blacklists an LV2 plug-in.
// Returns how many bundles were split.
std::size_t splitFailedBundles (const zav::ScanSettings& settings, const zav::FormatSearch& search,
                                std::vector<zav::CandidateOutcome>& outcomes, bool quiet)
{
    std::vector<zav::FormatCandidate> alone;
    std::vector<std::size_t> bundles;

    for (std::size_t i = 0; i < outcomes.size(); ++i)
        if (const auto uris = search.lv2Uris.find (outcomes[i].file);
            outcomes[i].format == "LV2" && zav::isBlacklisted (outcomes[i].outcome) &&
            uris != search.lv2Uris.end() && ! uris->second.empty()) // a dynamic manifest names none
        {
            bundles.push_back (i);

            for (const auto& uri : uris->second)
                alone.push_back ({"LV2", uri});
        }

    if (alone.empty() || stopSignal != 0)
        return 0;

    auto results = scanShowingProgress (
        settings, alone, quiet,
        "scanning the " + std::to_string (alone.size()) + " plug-ins of " + std::to_string (bundles.size()) +
            (bundles.size() == 1 ? " LV2 bundle" : " LV2 bundles") + " that failed, each alone");

    // The results come in the order of the bundles and of their URIs.
    auto result = results.begin();
    std::vector<zav::CandidateOutcome> failedAlone;

    for (const auto index : bundles)
    {
        auto& bundle = outcomes[index];
        const auto end = result + (std::ptrdiff_t)search.lv2Uris.at (bundle.file).size();
        const auto count = end - result;

        // Cut short, the bundle keeps what the earlier list says of it.
        if (std::any_of (result, end,
                         [] (const auto& uri) {
                             return uri.outcome == zav::Outcome::interrupted ||
                                    uri.outcome == zav::Outcome::notStarted;
                         }))
        {
            bundle.outcome = zav::Outcome::interrupted;
            bundle.reason += "; interrupted while its plug-ins were scanned alone";
            result = end;
            continue;
        }

        std::vector<zav::PluginElement> plugins;
        std::size_t described = 0;

        for (; result != end; ++result)
        {
            if (result->outcome == zav::Outcome::scanned)
            {
                for (auto& plugin : result->plugins)
                    plugins.push_back ({std::move (plugin.text), std::move (plugin.file), bundle.fileTime});

                ++described;
                continue;
            }

            // Only a failure stays on the list under the URI: the bundle's entry stands for the rest.
            result->fileTime.clear();
            result->plugins.clear();
            failedAlone.push_back (std::move (*result));
        }

        bundle.reason += "; split into per-plug-in scans, which described " + std::to_string (described) +
                         " of " + std::to_string (count) + " plug-ins";
        bundle.outcome = plugins.empty() ? zav::Outcome::noPlugin : zav::Outcome::scanned;
        bundle.plugins = std::move (plugins);
    }

    outcomes.insert (outcomes.end(), std::make_move_iterator (failedAlone.begin()),
                     std::make_move_iterator (failedAlone.end()));
    return bundles.size();
}

int runScan (const Options& options)
{
    const auto start = std::chrono::steady_clock::now();
    const auto scanner = options.scanner.empty() ? scannerBesideUs() : options.scanner;

    if (! zav::isExecutableFile (scanner))
        return fail ("cannot run the scanner " + scanner + " (give its path with --scanner)");

    const auto jsonWanted = options.report == "json" || ! options.reportFile.empty();
    const auto listPath = options.output.empty() ? options.update : options.output;

    if (jsonWanted && options.reportFile.empty() && listPath.empty())
        return fail (
            "--report json writes to standard output, which carries the list: give --output, --update "
            "or --report-file");

    for (const auto& [target, regularOnly] :
         {std::pair (listPath, true), std::pair (options.reportFile, false)})
        if (const auto writable = target.empty() ? zav::Result::ok() : checkWritable (target, regularOnly);
            ! writable)
            return fail (writable.getErrorMessage());

    // Reading a FIFO would block in open; stat does not.
    if (struct stat info;
        ! options.update.empty() && ::stat (options.update.c_str(), &info) == 0 && ! S_ISREG (info.st_mode))
        return fail ("the list " + options.update + " is not a regular file");

    const auto& formats = options.formats.empty() ? zav::knownFormats() : options.formats;
    const auto search = ! options.paths.empty() ? zav::findFormatCandidates (formats, options.paths, true)
                                                : zav::findInDefaultFolders (formats, std::getenv);

    if (! search.error.empty())
        return fail (search.error);

    zav::RunReport report;

    if (std::all_of (search.byFormat.begin(), search.byFormat.end(),
                     [] (const auto& format) { return format.second.candidates.empty(); }))
        report.notes.push_back ("zav-scan: no plug-in files found");

    for (const auto& warning : search.warnings)
        std::cerr << zav::printable ("zav-scan: " + warning) << "\n";

    // Asked before the lock creates a missing list.
    if (! options.update.empty() && ::access (options.update.c_str(), R_OK) != 0)
        return fail ("cannot read the list " + options.update + ": " + std::strerror (errno));

    // Held until the new list is in place, so that a second run reads what this one writes.
    zav::FileDescriptor listLock;

    if (! listPath.empty())
    {
        const auto locked = zav::lockListFile (
            listPath, ! options.noWait,
            [&]
            {
                if (! options.quiet)
                    std::cerr << zav::printable ("zav-scan: waiting for another run to finish with " +
                                                 listPath)
                              << std::endl;
            },
            listLock);

        if (! locked)
            return fail (locked.getErrorMessage());
    }

    zav::PluginList earlier;
    auto earlierAsWritten = false;
    const auto earlierPath = ! options.update.empty()        ? options.update
                             : zav::isRegularFile (listPath) ? listPath
                                                             : std::string();

    if (! earlierPath.empty())
        if (const auto read = readEarlierList (earlierPath, options.force, earlier, earlierAsWritten, report);
            ! read)
            return fail (read.getErrorMessage());

    // The plan reads an LV2 bundle's descriptions under its folder, and rescans a bundle changed inside.
    auto grouped = zav::groupBundles (earlier, search);
    zav::ScanPlan plan;
    std::vector<zav::FormatCandidate> toScan;

    for (const auto& [format, found] : search.byFormat)
    {
        auto formatPlan = zav::planScans (format, found, grouped, options.retryFailed);

        for (auto& file : formatPlan.toScan)
            toScan.push_back ({format, std::move (file)});

        for (auto& outcome : formatPlan.reused)
        {
            outcome.format = format;
            plan.reused.push_back (std::move (outcome));
        }
    }

    // A bundle that was split keeps its failed URIs blacklisted while it is reused; --retry-failed scans the
    // whole bundle again, which splits it again if it still fails.
    for (auto outcome = plan.reused.begin(); outcome != plan.reused.end();)
    {
        const auto failed = outcome->format == "LV2" && outcome->outcome != zav::Outcome::blacklisted
                                ? zav::blacklistedUris (grouped, search, outcome->file)
                                : std::vector<std::string>();

        if (failed.empty())
            ++outcome;
        else if (options.retryFailed)
        {
            toScan.push_back ({"LV2", outcome->file});
            outcome = plan.reused.erase (outcome);
        }
        else
        {
            for (const auto& uri : failed)
            {
                zav::CandidateOutcome blacklisted;
                blacklisted.file = uri;
                blacklisted.format = "LV2";
                blacklisted.outcome = zav::Outcome::blacklisted;
                blacklisted.reason = "failed earlier, scanned alone (blacklisted)";
                blacklisted.reused = true;
                outcome = plan.reused.insert (outcome + 1, std::move (blacklisted));
            }

            ++outcome;
        }
    }

    if (! installStopHandlers())
        return fail (std::string ("cannot set up the interrupt handling: ") + std::strerror (errno));

    zav::ScanSettings settings;
    settings.scannerPath = scanner;
    settings.jobs = options.jobs > 0 ? options.jobs : processorCount();
    settings.timeLimit = std::chrono::milliseconds (std::llround (options.timeoutSeconds * 1000.0));
    settings.cancelFd = cancelPipe[0];
    settings.callerIsSubreaper = true;

    if (std::any_of (toScan.begin(), toScan.end(),
                     [] (const auto& candidate) { return candidate.format == "LV2"; }))
        settings.environment = zav::lv2ScannerEnvironment (std::getenv);

    zav::startLargestBundlesFirst (toScan, search);
    auto outcomes = scanShowingProgress (settings, toScan, options.quiet);
    retryTimedOutAlone (settings, outcomes, options.quiet);

    if (const auto split = splitFailedBundles (settings, search, outcomes, options.quiet); split > 0)
        report.notes.push_back ("zav-scan: split " + std::to_string (split) +
                                (split == 1 ? " LV2 bundle" : " LV2 bundles") +
                                " whose scan failed into per-plug-in scans");

    // What the list says of a rescanned bundle's URIs alone is replaced by this scan's outcome.
    for (const auto& outcome : outcomes)
        if (const auto uris = search.lv2Uris.find (outcome.file);
            outcome.format == "LV2" && uris != search.lv2Uris.end() &&
            outcome.outcome != zav::Outcome::interrupted && outcome.outcome != zav::Outcome::notStarted)
            for (const auto& uri : uris->second)
                for (const auto& format : {outcome.format, std::string()})
                    grouped.erase ({format, uri});

    // Each scan ended what it left behind; this ends what came to us after that.
    zav::endAdoptedProcesses();

    // Nothing about a file that could not be loaded holds, not even what the earlier list says.
    for (const auto& outcome : outcomes)
        if (outcome.outcome == zav::Outcome::notLoaded)
            for (const auto& format : {outcome.format, std::string()}) // its entry, and its blacklisting
                grouped.erase ({format, outcome.file});

    report.interrupted = stopSignal != 0;
    report.outcomes = std::move (plan.reused);
    report.outcomes.insert (report.outcomes.end(), std::make_move_iterator (outcomes.begin()),
                            std::make_move_iterator (outcomes.end()));
    std::sort (report.outcomes.begin(), report.outcomes.end(),
               [] (const auto& a, const auto& b) { return a.file < b.file; });

    // Format by format, each step keeping what the list knows of the other formats.
    zav::MergedList merged{std::move (grouped), 0};

    for (const auto& [format, found] : search.byFormat)
    {
        std::vector<zav::CandidateOutcome> ofFormat;
        std::copy_if (report.outcomes.begin(), report.outcomes.end(), std::back_inserter (ofFormat),
                      [&format = format] (const auto& outcome) { return outcome.format == format; });
        auto step = zav::mergeList (format, merged.list, found, ofFormat);
        merged.list = std::move (step.list);
        merged.keptUnsearched += step.keptUnsearched;
    }

    zav::ungroupBundles (merged.list);

    if (merged.keptUnsearched > 0)
        report.notes.push_back (
            "zav-scan: kept the entries of " + std::to_string (merged.keptUnsearched) +
            (merged.keptUnsearched == 1 ? " file" : " files") +
            " from the earlier list that this run did not search (in other folders, or in "
            "folders it could not read)");

    // A list that would only be written again as it is stays untouched, which is most of an incremental run.
    const auto unchanged =
        ! listPath.empty() && earlierPath == listPath && earlierAsWritten && merged.list == earlier;
    const auto listWritten = unchanged ? zav::Result::ok()
                             : listPath.empty()
                                 ? writeText ({}, zav::writePluginList (merged.list))
                                 : zav::replaceListFile (listPath, zav::writePluginList (merged.list));

    if (! listWritten)
        report.notes.push_back ("zav-scan: the list was not written: " + listWritten.getErrorMessage());

    report.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);

    if (! options.quiet)
        std::cerr << zav::formatSummary (report) << std::flush;
    else if (! listWritten)
        std::cerr << zav::printable (report.notes.back()) << std::endl;

    const auto failed = std::any_of (report.outcomes.begin(), report.outcomes.end(),
                                     [] (const auto& outcome) { return zav::isFailure (outcome.outcome); });
    auto status = report.interrupted ? 128 + stopSignal
                  : ! listWritten    ? statusUsageError
                  : failed           ? statusSomeFailed
                                     : statusAllScanned;

    if (jsonWanted)
    {
        const auto reportWritten = writeText (options.reportFile, zav::formatJson (report, ZAV_SCAN_VERSION));

        if (! reportWritten)
            status = fail ("the report was not written: " + reportWritten.getErrorMessage(),
                           report.interrupted ? status : statusUsageError);
    }

    return status;
}
} // namespace

int main (int argc, char** argv)
{
    openClosedStandardStreams();

    // A reader of our standard output that goes away must not kill us before the running scanners are
    // stopped.
    ::signal (SIGPIPE, SIG_IGN);

    // Orphans of a scan (a plug-in's child that called setsid) come back to us, so that we can end them.
    ::prctl (PR_SET_CHILD_SUBREAPER, 1);

    Options options;
    CLI::App app{"Scans VST2, VST3, LV2 and LADSPA plug-ins, each in a ZavPluginScanner process of its own, "
                 "and writes the plug-in list that a host loads.",
                 "zav-scan"};
    app.set_version_flag ("--version", std::string ("zav-scan ") + ZAV_SCAN_VERSION);
    app.add_option (
        "PATH", options.paths,
        "Plug-in files, bundles, or folders searched recursively; without any, each format's own folders "
        "(for VST2 those of LXVST_PATH and VST_PATH, or the usual ones when neither is set)");
    app.add_option ("--format", options.formats,
                    "Scan only this format (VST, VST3, LV2 or LADSPA); may be repeated; default: all four")
        ->type_name ("NAME")
        ->allow_extra_args (false)
        ->check (CLI::IsMember (zav::knownFormats()));
    app.add_option ("-o,--output", options.output,
                    "Write the list to FILE (atomically), reusing what it holds; default: standard output")
        ->type_name ("FILE");
    app.add_option (
           "-u,--update", options.update,
           "Reuse what the earlier list FILE holds, and write the new list there unless --output is given")
        ->type_name ("FILE");
    app.add_flag ("--retry-failed", options.retryFailed, "Scan again the files the earlier list blacklists");
    app.add_flag ("--force", options.force,
                  "Replace a list FILE that is no plug-in list (kept as FILE.bak) instead of stopping");
    app.add_flag ("--no-wait", options.noWait,
                  "Fail at once when another run is using the list, instead of waiting for it");
    app.add_option ("-j,--jobs", options.jobs, "Run N scanners at once; default: the number of processors")
        ->type_name ("N")
        ->check (CLI::Range (1u, 1024u));
    app.add_option ("-t,--timeout", options.timeoutSeconds,
                    "Stop a scan after SECONDS, from 0.1 to 86400 (one day); default: 20")
        ->type_name ("SECONDS")
        ->check (CLI::Validator (
            [] (const std::string& text)
            {
                // CLI::Range lets NaN through, since no comparison with it is false.
                double seconds = 0;
                const auto parsed = CLI::detail::lexical_cast (text, seconds);
                return parsed && std::isfinite (seconds) && seconds >= shortestTimeout &&
                               seconds <= longestTimeout
                           ? std::string()
                           : "must be a number of seconds from 0.1 to 86400 (one day), not " + text;
            },
            "SECONDS in [0.1 - 86400]"));
    app.add_option ("--scanner", options.scanner,
                    "The scanner program; default: the ZavPluginScanner beside zav-scan")
        ->type_name ("FILE");
    app.add_flag ("-q,--quiet", options.quiet, "Show no progress and no summary");
    app.add_option ("--report", options.report,
                    "Also write the outcome of every file as JSON (to standard output)")
        ->type_name ("json")
        ->check (CLI::IsMember ({"json"}));
    app.add_option ("--report-file", options.reportFile, "Write the JSON report to FILE instead")
        ->type_name ("FILE");

    // CLI11 reports --help, --version and bad options by throwing; this is the one place we catch.
    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::ParseError& error)
    {
        // CLI11 quotes the arguments it refuses, which may hold escape sequences.
        std::ostringstream message;
        const auto status = app.exit (error, std::cout, message);
        std::istringstream lines (message.str());

        for (std::string line; std::getline (lines, line);)
            std::cerr << zav::printable (line) << "\n";

        std::cerr << std::flush;
        return status == 0 ? 0 : statusUsageError;
    }

    return runScan (options);
}
