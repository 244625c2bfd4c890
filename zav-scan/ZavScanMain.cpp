#include "protocol/ScanProtocol.h"
#include "util/Files.h"
#include "util/WriteAll.h"
#include "zav-scan/BundleList.h"
#include "zav-scan/CandidateSearch.h"
#include "zav-scan/FormatCandidates.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/Progress.h"
#include "zav-scan/Report.h"
#include "zav-scan/ScanJob.h"
#include "zav-scan/ScanPlan.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#ifndef ZAV_SCAN_VERSION
#error "ZAV_SCAN_VERSION comes from the project version in CMake"
#endif

namespace
{
constexpr int statusAllScanned = 0;
constexpr int statusSomeFailed = 1;
constexpr int statusUsageError = 2;

struct Options
{
    std::vector<std::string> paths;
    std::vector<std::string> formats;
    std::string output;
    std::string update;
    bool retryFailed = false;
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

int fail (const std::string& message, int status = statusUsageError)
{
    std::cerr << "zav-scan: " << message << std::endl;
    return status;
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
    char path[4096];
    const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);

    if (length <= 0)
        return "ZavPluginScanner";

    return folderOf (std::string (path, (std::size_t)length)) + "/ZavPluginScanner";
}

bool isExecutableFile (const std::string& path)
{
    return zav::isRegularFile (path) && ::access (path.c_str(), X_OK) == 0;
}

// Asked before the scans, so that a list that could not be written does not cost a whole run.
bool canWrite (const std::string& path)
{
    struct stat info;

    if (::stat (path.c_str(), &info) == 0 && ! S_ISREG (info.st_mode))
        return ::access (path.c_str(), W_OK) == 0;

    return ::access (folderOf (zav::absolutePath (path)).c_str(), W_OK) == 0;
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

// Returns false when the file cannot be read; a list that can be read but is not ours is reported and
// ignored.
bool readEarlierList (const std::string& path, zav::PluginList& earlier, zav::RunReport& report)
{
    std::string text;

    if (! zav::readWholeFile (path, text))
        return false;

    auto reading = zav::readPluginList (text);

    if (reading.result)
    {
        earlier = std::move (reading.list);
        return true;
    }

    const auto note = "zav-scan: the list " + path + " is unreadable (" + reading.result.getErrorMessage() +
                      "), so every file is scanned again";
    std::cerr << zav::printable (note) << std::endl;
    report.notes.push_back (note);
    return true;
}

int runScan (const Options& options)
{
    const auto start = std::chrono::steady_clock::now();
    const auto scanner = options.scanner.empty() ? scannerBesideUs() : options.scanner;

    if (! isExecutableFile (scanner))
        return fail ("cannot run the scanner " + scanner + " (give its path with --scanner)");

    const auto jsonWanted = options.report == "json" || ! options.reportFile.empty();
    const auto listPath = options.output.empty() ? options.update : options.output;

    if (jsonWanted && options.reportFile.empty() && listPath.empty())
        return fail (
            "--report json writes to standard output, which carries the list: give --output, --update "
            "or --report-file");

    for (const auto* target : {&listPath, &options.reportFile})
        if (! target->empty() && ! canWrite (*target))
            return fail ("cannot write to " + *target + ": " + std::strerror (errno));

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
        std::cerr << "zav-scan: " << warning << "\n";

    zav::PluginList earlier;
    const auto earlierPath = ! options.update.empty()        ? options.update
                             : zav::isRegularFile (listPath) ? listPath
                                                             : std::string();

    if (! earlierPath.empty() && ! readEarlierList (earlierPath, earlier, report))
        return fail ("cannot read the list " + earlierPath + ": " + std::strerror (errno));

    // The plan reads an LV2 bundle's descriptions under its folder, and rescans a bundle changed inside.
    const auto grouped = zav::groupBundles (earlier, search);
    zav::ScanPlan plan;
    std::vector<zav::FormatCandidate> toScan;

    for (const auto& [format, found] : search.byFormat)
    {
        auto formatPlan = zav::planScans (found.candidates, grouped, options.retryFailed);

        for (auto& file : formatPlan.toScan)
            toScan.push_back ({format, std::move (file)});

        plan.reused.insert (plan.reused.end(), std::make_move_iterator (formatPlan.reused.begin()),
                            std::make_move_iterator (formatPlan.reused.end()));
    }

    if (! installStopHandlers())
        return fail (std::string ("cannot set up the interrupt handling: ") + std::strerror (errno));

    zav::ScanSettings settings;
    settings.scannerPath = scanner;
    settings.jobs = options.jobs > 0 ? options.jobs : processorCount();
    settings.timeLimit =
        std::chrono::milliseconds (std::max (1LL, std::llround (options.timeoutSeconds * 1000.0)));
    settings.cancelFd = cancelPipe[0];

    zav::ProgressDisplay display (STDERR_FILENO, ::isatty (STDERR_FILENO) == 1);
    zav::ScanObserver observe;

    if (! options.quiet)
        observe = [&display] (const zav::ScanProgress& progress, const zav::CandidateOutcome* finished)
        { display.show (progress, finished); };

    zav::startLargestBundlesFirst (toScan, search);
    auto outcomes = zav::scanCandidates (settings, toScan, observe);
    display.finish();

    report.interrupted = stopSignal != 0;
    report.outcomes = std::move (plan.reused);
    report.outcomes.insert (report.outcomes.end(), std::make_move_iterator (outcomes.begin()),
                            std::make_move_iterator (outcomes.end()));
    std::sort (report.outcomes.begin(), report.outcomes.end(),
               [] (const auto& a, const auto& b) { return a.file < b.file; });

    auto merged = zav::mergeList (grouped, report.outcomes);
    zav::keepUnsearched (merged, grouped, search);
    const auto listWritten = writeText (listPath, zav::writePluginList (merged));

    if (! listWritten)
        report.notes.push_back ("zav-scan: the list was not written: " + listWritten.getErrorMessage());

    report.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);

    if (! options.quiet)
        std::cerr << zav::formatSummary (report) << std::flush;
    else if (! listWritten)
        std::cerr << report.notes.back() << std::endl;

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
    // A reader of our standard output that goes away must not kill us before the running scanners are
    // stopped.
    ::signal (SIGPIPE, SIG_IGN);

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
    app.add_option ("-j,--jobs", options.jobs, "Run N scanners at once; default: the number of processors")
        ->type_name ("N")
        ->check (CLI::Range (1u, 1024u));
    app.add_option ("-t,--timeout", options.timeoutSeconds, "Stop a scan after SECONDS (default: 20)")
        ->type_name ("SECONDS")
        ->check (CLI::PositiveNumber);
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
        return app.exit (error) == 0 ? 0 : statusUsageError;
    }

    return runScan (options);
}
