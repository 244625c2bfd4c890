#include "client/ProcessRunner.h"
#include "protocol/ScanProtocol.h"
#include "util/Files.h"
#include "util/StandardStreams.h"
#include "util/Text.h"
#include "zav-scan/BundleList.h"
#include "zav-scan/CommandLine.h"
#include "zav-scan/ListFile.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/PluginSearch.h"
#include "zav-scan/Report.h"
#include "zav-scan/ScanPasses.h"
#include "zav-scan/ScanPlan.h"
#include "zav-scan/StopSignals.h"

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
#include <iterator>
#include <thread>

namespace
{
using zav::statusAllScanned;
using zav::statusSomeFailed;
using zav::statusUsageError;

// Messages quote paths, which may hold escape sequences meant for the terminal.
int fail (const std::string& message, int status = statusUsageError)
{
    std::cerr << zav::printable ("zav-scan: " + message) << std::endl;
    return status;
}

unsigned int processorCount()
{
    cpu_set_t set;

    if (::sched_getaffinity (0, sizeof (set), &set) == 0 && CPU_COUNT (&set) > 0)
        return (unsigned int)CPU_COUNT (&set);

    return std::max (1u, std::thread::hardware_concurrency());
}

std::string scannerBesideUs()
{
    const auto folder = zav::folderOfRunningProgram();
    return folder.empty() ? "ZavPluginScanner" : folder + "/ZavPluginScanner";
}

// Where a run reads and writes.
struct RunFiles
{
    std::string scanner;
    std::string list;        // the list written, empty for standard output
    std::string earlierList; // the list reused, empty for none
    bool jsonWanted = false;
};

RunFiles filesOf (const zav::RunOptions& options)
{
    RunFiles files;
    files.scanner = options.scanner.empty() ? scannerBesideUs() : options.scanner;
    files.list = options.output.empty() ? options.update : options.output;
    files.jsonWanted = options.report == "json" || ! options.reportFile.empty();
    return files;
}

// What is asked before any search or scan, so that a run that cannot end well does not start.
zav::Result checkFiles (const zav::RunOptions& options, const RunFiles& files)
{
    if (! zav::isExecutableFile (files.scanner))
        return zav::Result::fail ("cannot run the scanner " + files.scanner +
                                  " (give its path with --scanner)");

    if (files.jsonWanted && options.reportFile.empty() && files.list.empty())
        return zav::Result::fail (
            "--report json writes to standard output, which carries the list: give --output, --update "
            "or --report-file");

    for (const auto& [target, regularOnly] :
         {std::pair (files.list, true), std::pair (options.reportFile, false)})
        if (auto writable = target.empty() ? zav::Result::ok() : zav::checkWritable (target, regularOnly);
            ! writable)
            return writable;

    // Reading a FIFO would block in open; stat does not.
    if (struct stat info;
        ! options.update.empty() && ::stat (options.update.c_str(), &info) == 0 && ! S_ISREG (info.st_mode))
        return zav::Result::fail ("the list " + options.update + " is not a regular file");

    return zav::Result::ok();
}

zav::PluginSearch searchPlugins (const zav::RunOptions& options)
{
    std::vector<const zav::ScanFormat*> formats;

    for (const auto& name : options.formats)
        formats.push_back (zav::findScanFormat (name)); // the command line takes known names only

    if (formats.empty())
        formats = zav::allScanFormats();

    auto search = ! options.paths.empty() ? zav::findPlugins (formats, options.paths, true)
                                          : zav::findPluginsInDefaultFolders (formats, std::getenv);

    if (options.verbose && search.result)
    {
        zav::FoldersSearched folders;

        for (const auto* format : options.paths.empty() ? formats : std::vector<const zav::ScanFormat*>())
            folders.emplace_back (format->getName(), format->getDefaultLocationsToSearch (std::getenv));

        std::cerr << zav::describeSearch (search, folders) << std::flush;
    }

    return search;
}

// Held until the new list is in place, so that a second run reads what this one writes.
zav::Result lockList (const zav::RunOptions& options, const RunFiles& files, zav::FileDescriptor& lock)
{
    if (files.list.empty())
        return zav::Result::ok();

    return zav::lockListFile (
        files.list, ! options.noWait,
        [&]
        {
            if (! options.quiet)
                std::cerr << zav::printable ("zav-scan: waiting for another run to finish with " + files.list)
                          << std::endl;
        },
        lock);
}

// Which candidates to scan and what the earlier list already says of the others.
struct RunPlan
{
    std::vector<zav::ScanTarget> toScan;
    std::vector<zav::CandidateOutcome> reused;
};

RunPlan planRun (const zav::PluginSearch& search, const zav::PluginList& grouped, bool retryFailed)
{
    RunPlan plan;

    for (const auto& [format, found] : search.byFormat)
    {
        auto formatPlan = zav::planScans (*zav::findScanFormat (format), found, grouped, retryFailed);

        for (auto& file : formatPlan.toScan)
            plan.toScan.push_back ({format, std::move (file)});

        for (auto& outcome : formatPlan.reused)
        {
            outcome.format = format;
            plan.reused.push_back (std::move (outcome));
        }
    }

    zav::reuseSplitBundles (plan.reused, plan.toScan, grouped, search, retryFailed);
    zav::startLargestBundlesFirst (plan.toScan, search);
    return plan;
}

zav::ScanSettings settingsOf (const zav::RunOptions& options, const RunFiles& files, const RunPlan& plan)
{
    zav::ScanSettings settings;

    for (const auto* format : zav::allScanFormats())
        if (std::any_of (plan.toScan.begin(), plan.toScan.end(),
                         [format] (const auto& target) { return target.format == format->getName(); }))
            for (auto& entry : format->getScannerEnvironment (std::getenv))
                settings.environment.push_back (std::move (entry));

    settings.scanner.path = files.scanner;
    settings.timeOuts = zav::zavScanTimeOuts;
    settings.jobs = options.jobs > 0 ? options.jobs : processorCount();
    settings.timeLimit = std::chrono::milliseconds (std::llround (options.timeoutSeconds * 1000.0));
    settings.stop = zav::StopSource::whenSignalled (zav::stopDescriptor());
    settings.containment.endsWhatItLeaves = true;
    return settings;
}

// The batch, then the passes that give a failure a second look: a time-out alone, a bundle plug-in by
// plug-in.
std::vector<zav::CandidateOutcome> scanAll (const zav::ScanSettings& settings, const RunPlan& plan,
                                            const zav::PluginSearch& search, bool quiet,
                                            zav::RunReport& report)
{
    auto outcomes = zav::scanShowingProgress (settings, plan.toScan, quiet);

    if (zav::stopSignalNumber() == 0)
        zav::retryTimedOutAlone (settings, outcomes, quiet);

    if (zav::stopSignalNumber() == 0)
        if (const auto note = zav::splitFailedCandidates (settings, search, outcomes, quiet); ! note.empty())
            report.notes.push_back ("zav-scan: " + note);

    // Each scan ended what it left behind; this ends what came to us after that.
    zav::endAdoptedProcesses();
    return outcomes;
}

// Format by format, each step keeping what the list knows of the other formats. Each format's outcomes are
// lent to its step and given back, since a reused outcome holds an entry per description.
zav::MergedList mergeRun (zav::PluginList grouped, const zav::PluginSearch& search,
                          std::vector<zav::CandidateOutcome>& outcomes)
{
    // Nothing about a file that could not be loaded holds, not even what the earlier list says.
    for (const auto& outcome : outcomes)
        if (outcome.outcome == zav::Outcome::notLoaded)
            for (const auto& format : {outcome.format, std::string()}) // its entry, and its blacklisting
                grouped.erase ({format, outcome.file});

    zav::MergedList merged{std::move (grouped), 0};

    for (const auto& [format, found] : search.byFormat)
    {
        std::vector<zav::CandidateOutcome> ofFormat;
        std::vector<std::size_t> lent;

        for (std::size_t index = 0; index < outcomes.size(); ++index)
            if (outcomes[index].format == format)
            {
                lent.push_back (index);
                ofFormat.push_back (std::move (outcomes[index]));
            }

        auto step = zav::mergeList (*zav::findScanFormat (format), merged.list, found, ofFormat);

        for (std::size_t index = 0; index < lent.size(); ++index)
            outcomes[lent[index]] = std::move (ofFormat[index]);

        merged.list = std::move (step.list);
        merged.keptUnsearched += step.keptUnsearched;
    }

    zav::ungroupBundles (merged.list);
    return merged;
}

int exitStatus (const zav::RunReport& report, const zav::Result& listWritten)
{
    const auto failed = std::any_of (report.outcomes.begin(), report.outcomes.end(),
                                     [] (const auto& outcome) { return zav::isFailure (outcome.outcome); });
    return report.interrupted ? 128 + zav::stopSignalNumber()
           : ! listWritten    ? statusUsageError
           : failed           ? statusSomeFailed
                              : statusAllScanned;
}

int runScan (const zav::RunOptions& options)
{
    const auto start = std::chrono::steady_clock::now();
    auto files = filesOf (options);

    if (const auto checked = checkFiles (options, files); ! checked)
        return fail (checked.getErrorMessage());

    const auto search = searchPlugins (options);

    if (! search.result)
        return fail (search.result.getErrorMessage());

    zav::RunReport report;

    if (std::all_of (search.byFormat.begin(), search.byFormat.end(),
                     [] (const auto& format) { return format.second.candidates.empty(); }))
        report.notes.push_back ("zav-scan: no plug-in files found");

    if (! search.passedOver.empty() && ! options.verbose)
        report.notes.push_back (
            "zav-scan: passed over " + std::to_string (search.passedOver.size()) +
            (search.passedOver.size() == 1 ? " library that exports" : " libraries that export") +
            " no plug-in entry point (--verbose names them)");

    for (const auto& warning : search.warnings)
        std::cerr << zav::printable ("zav-scan: " + warning) << "\n";

    // Asked before the lock creates a missing list.
    if (! options.update.empty() && ::access (options.update.c_str(), R_OK) != 0)
        return fail ("cannot read the list " + options.update + ": " + std::strerror (errno));

    zav::FileDescriptor listLock;

    if (const auto locked = lockList (options, files, listLock); ! locked)
        return fail (locked.getErrorMessage());

    files.earlierList = ! options.update.empty()          ? options.update
                        : zav::isRegularFile (files.list) ? files.list
                                                          : std::string();
    zav::EarlierList earlier;

    if (! files.earlierList.empty())
    {
        earlier = zav::readEarlierList (files.earlierList, options.force);

        if (! earlier.result)
            return fail (earlier.result.getErrorMessage());

        if (! earlier.note.empty())
        {
            std::cerr << zav::printable ("zav-scan: " + earlier.note) << std::endl;
            report.notes.push_back ("zav-scan: " + earlier.note);
        }
    }

    // The plan reads an LV2 bundle's descriptions under its folder, and rescans a bundle changed inside.
    auto grouped = zav::groupBundles (earlier.list, search);
    auto plan = planRun (search, grouped, options.retryFailed);

    if (const auto installed = zav::installStopHandlers(); ! installed)
        return fail (installed.getErrorMessage());

    auto outcomes = scanAll (settingsOf (options, files, plan), plan, search, options.quiet, report);
    zav::forgetPluginsOfRescannedBundles (grouped, search, outcomes);

    report.interrupted = zav::stopSignalNumber() != 0;
    report.outcomes = std::move (plan.reused);
    report.outcomes.insert (report.outcomes.end(), std::make_move_iterator (outcomes.begin()),
                            std::make_move_iterator (outcomes.end()));
    std::sort (report.outcomes.begin(), report.outcomes.end(),
               [] (const auto& a, const auto& b) { return a.file < b.file; });

    const auto merged = mergeRun (std::move (grouped), search, report.outcomes);

    if (merged.keptUnsearched > 0)
        report.notes.push_back (
            "zav-scan: kept the entries of " + std::to_string (merged.keptUnsearched) +
            (merged.keptUnsearched == 1 ? " file" : " files") +
            " from the earlier list that this run did not search (in other folders, or in "
            "folders it could not read)");

    // A list file whose text comes out the same is left as it is, which is most of an incremental run.
    std::size_t pluginsListed = 0;
    const auto listWritten = files.list.empty()
                                 ? zav::writeListToStandardOutput (merged.list, pluginsListed)
                                 : zav::replaceListFile (files.list, merged.list, pluginsListed);

    if (! listWritten)
        report.notes.push_back ("zav-scan: the list was not written: " + listWritten.getErrorMessage());
    else
        report.pluginsListed = pluginsListed;

    report.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);

    if (! options.quiet)
        std::cerr << zav::formatSummary (report, options.verbose) << std::flush;
    else if (! listWritten)
        std::cerr << zav::printable (report.notes.back()) << std::endl;

    auto status = exitStatus (report, listWritten);

    if (files.jsonWanted)
        if (const auto reportWritten =
                zav::writeTextTo (options.reportFile, zav::formatJson (report, ZAV_SCAN_VERSION));
            ! reportWritten)
            status = fail ("the report was not written: " + reportWritten.getErrorMessage(),
                           report.interrupted ? status : statusUsageError);

    return status;
}
} // namespace

int main (int argc, char** argv)
{
    // Started with one of them closed, our own pipes would take its number: the cancel pipe on 2 would turn
    // the first progress line into a request to stop.
    zav::openClosedStandardStreams();

    // A reader of our standard output that goes away must not kill us before the running scanners are
    // stopped.
    ::signal (SIGPIPE, SIG_IGN);

    // Orphans of a scan (a plug-in's child that called setsid) come back to us, so that we can end them.
    (void)zav::adoptWhatChildrenLeave();

    zav::RunOptions options;

    if (const auto status = zav::readCommandLine (argc, argv, options))
        return *status;

    return runScan (options);
}
