#include "zav-scan/ZavScanRun.h"

#include "client/ProcessRunner.h"
#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"
#include "util/Text.h"
#include "zav-scan/BundleList.h"
#include "zav-scan/ListFile.h"
#include "zav-scan/Platform.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/PluginSearch.h"
#include "zav-scan/Report.h"
#include "zav-scan/ScanPasses.h"
#include "zav-scan/ScanPlan.h"
#include "zav-scan/StopSignals.h"
#include "zav-scan/formats/CandidatePieces.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>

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

std::string scannerBesideUs()
{
    const auto folder = zav::folderOfRunningProgram();
    return folder.empty() ? zav::scannerProgramName : folder + zav::pathSeparator + zav::scannerProgramName;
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

// What a run holds from one step to the next; each step reads what the steps before it left.
struct ScanRun
{
    explicit ScanRun (const zav::RunOptions& runOptions) : options (runOptions), files (filesOf (runOptions))
    {
    }

    const zav::RunOptions& options;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    RunFiles files;
    zav::PluginSearch search;
    zav::RunReport report;
    zav::FileLock listLock; // held until the new list is in place
    zav::EarlierList earlier;
    zav::PluginList grouped; // the earlier list, an LV2 bundle's descriptions under its folder
    zav::RunPlan plan;
    std::vector<zav::CandidateOutcome> outcomes; // of this run's scans, in the order of plan.toScan
    zav::MergedList merged;
    zav::Result listWritten = zav::Result::ok();
};

// What is asked before any search or scan, so that a run that cannot end well does not start.
zav::Result checkFiles (ScanRun& run)
{
    const auto& options = run.options;
    const auto& files = run.files;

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
    if (const auto update = options.update.empty() ? zav::FileStatus() : zav::statusOf (options.update);
        update.exists() && ! update.isRegularFile())
        return zav::Result::fail ("the list " + options.update + " is not a regular file");

    return zav::Result::ok();
}

zav::Result searchPlugins (ScanRun& run)
{
    const auto& options = run.options;
    std::vector<const zav::ScanFormat*> formats;

    for (const auto& name : options.formats)
        formats.push_back (zav::findScanFormat (name)); // the command line takes known names only

    if (formats.empty())
        formats = zav::allScanFormats();

    auto& search = run.search;
    search = ! options.paths.empty() ? zav::findPlugins (formats, options.paths, true)
                                     : zav::findPluginsInDefaultFolders (formats, zav::environmentValue);

    if (! search.result)
        return search.result;

    if (options.verbose)
    {
        zav::FoldersSearched folders;

        for (const auto* format : options.paths.empty() ? formats : std::vector<const zav::ScanFormat*>())
            folders.emplace_back (format->getName(),
                                  format->getDefaultLocationsToSearch (zav::environmentValue));

        std::cerr << zav::describeSearch (search, folders) << std::flush;
    }

    if (std::all_of (search.byFormat.begin(), search.byFormat.end(),
                     [] (const auto& format) { return format.second.candidates.empty(); }))
        run.report.notes.push_back ("zav-scan: no plug-in files found");

    if (! search.passedOver.empty() && ! options.verbose)
        run.report.notes.push_back (
            "zav-scan: passed over " + std::to_string (search.passedOver.size()) +
            (search.passedOver.size() == 1 ? " library that exports" : " libraries that export") +
            " no plug-in entry point (--verbose names them)");

    for (const auto& warning : search.warnings)
        std::cerr << zav::printable ("zav-scan: " + warning) << "\n";

    return zav::Result::ok();
}

// Held until the new list is in place, so that a second run reads what this one writes.
zav::Result lockList (ScanRun& run)
{
    const auto& options = run.options;
    const auto& files = run.files;

    // Asked before the lock creates a missing list.
    if (const auto readable = options.update.empty()
                                  ? zav::Result::ok()
                                  : zav::checkAccess (options.update, zav::FileAccess::read);
        ! readable)
        return zav::Result::fail ("cannot read the list " + options.update + ": " +
                                  readable.getErrorMessage());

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
        run.listLock);
}

zav::Result readEarlier (ScanRun& run)
{
    const auto& options = run.options;
    auto& files = run.files;

    files.earlierList = ! options.update.empty()          ? options.update
                        : zav::isRegularFile (files.list) ? files.list
                                                          : std::string();

    if (files.earlierList.empty())
        return zav::Result::ok();

    auto& earlier = run.earlier;
    earlier = zav::readEarlierList (files.earlierList, options.force);

    if (! earlier.result)
        return earlier.result;

    if (! earlier.note.empty())
    {
        std::cerr << zav::printable ("zav-scan: " + earlier.note) << std::endl;
        run.report.notes.push_back ("zav-scan: " + earlier.note);
    }

    return zav::Result::ok();
}

// The plan reads an LV2 bundle's descriptions under its folder, and rescans a bundle changed inside.
zav::Result planCandidates (ScanRun& run)
{
    run.grouped = zav::groupBundles (run.earlier.list, run.search);
    run.plan = zav::planRun (run.search, run.grouped, run.options.retryFailed);
    return zav::Result::ok();
}

zav::ScanSettings settingsOf (const zav::RunOptions& options, const RunFiles& files, const zav::RunPlan& plan)
{
    zav::ScanSettings settings;

    for (const auto* format : zav::allScanFormats())
        if (std::any_of (plan.toScan.begin(), plan.toScan.end(),
                         [format] (const auto& target) { return target.format == format->getName(); }))
            for (auto& entry : format->getScannerEnvironment (zav::environmentValue))
                settings.environment.push_back (std::move (entry));

    settings.scanner.path = files.scanner;
    settings.timeOuts = zav::zavScanTimeOuts;
    settings.jobs = options.jobs > 0 ? options.jobs : zav::usableProcessorCount();
    settings.timeLimit = std::chrono::milliseconds (std::llround (options.timeoutSeconds * 1000.0));
    settings.stop = zav::StopSource::whenSignalled (zav::stopWaitable());
    settings.containment.endsWhatItLeaves = true;
    return settings;
}

std::string threadsNote (const zav::WorkQueueThreads& threads)
{
    return "zav-scan: scanning " + std::to_string (threads.made) + " files at a time instead of " +
           std::to_string (threads.asked) + ": the system made no more threads (" + threads.why + ")";
}

// A note goes into the summary; a quiet run, which has none, says it at once.
void noteNow (zav::RunReport& report, const std::string& note, bool quiet)
{
    report.notes.push_back (note);

    if (quiet)
        std::cerr << zav::printable (note) << std::endl;
}

// The batch, then the passes that give a failure a second look: a time-out alone, a bundle plug-in by
// plug-in.
zav::Result scanAll (ScanRun& run)
{
    if (const auto installed = zav::installStopHandlers(); ! installed)
        return installed;

    auto settings = settingsOf (run.options, run.files, run.plan);
    const auto quiet = run.options.quiet;
    settings.piecesOf = [&run] (const zav::ScanTarget& target)
    {
        const auto* pieces = zav::piecesOfFormat (target.format);
        return pieces != nullptr ? pieces->piecesOf (target.identifier, run.search)
                                 : std::vector<std::string>();
    };
    settings.partEnvironmentOf = [&run] (const zav::ScanTarget& target)
    {
        const auto* pieces = zav::piecesOfFormat (target.format);
        return pieces != nullptr ? pieces->environmentForPart (target.identifier, run.search)
                                 : std::vector<std::string>();
    };
    std::optional<std::string> noThread;
    bool shortSaid = false;

    // Said once a run, however many of its passes the system makes fewer threads for.
    settings.onThreadsShort = [&run, &noThread, &shortSaid, quiet] (const zav::WorkQueueThreads& threads)
    {
        if (threads.made == 0)
            noThread = threads.why;
        else if (! std::exchange (shortSaid, true))
            noteNow (run.report, threadsNote (threads), quiet);
    };

    auto& outcomes = run.outcomes;
    outcomes = zav::scanShowingProgress (settings, run.plan.toScan, quiet);

    if (zav::stopSignalNumber() == 0 && ! noThread)
        zav::retryTimedOutAlone (settings, outcomes, quiet);

    if (zav::stopSignalNumber() == 0 && ! noThread)
        if (const auto note = zav::splitFailedCandidates (settings, run.search, outcomes, quiet);
            ! note.empty())
            run.report.notes.push_back ("zav-scan: " + note);

    // Each scan ended what it left behind; this ends what came to us after that.
    zav::endAdoptedProcesses();

    // The list is left as it was: a scan of none of the files it would have held is no new list.
    if (noThread)
        return zav::Result::fail ("cannot start a thread to scan with: " + *noThread);

    return zav::Result::ok();
}

// The report's outcomes, reused and scanned, by path, into the earlier list.
zav::Result mergeOutcomes (ScanRun& run)
{
    auto& report = run.report;
    zav::forgetPluginsOfRescannedBundles (run.grouped, run.search, run.outcomes);

    report.interrupted = zav::stopSignalNumber() != 0;
    report.outcomes = std::move (run.plan.reused);
    report.outcomes.insert (report.outcomes.end(), std::make_move_iterator (run.outcomes.begin()),
                            std::make_move_iterator (run.outcomes.end()));
    std::sort (report.outcomes.begin(), report.outcomes.end(),
               [] (const auto& a, const auto& b) { return a.file < b.file; });

    const auto& merged = run.merged = zav::mergeRun (std::move (run.grouped), run.search, report.outcomes);

    if (merged.keptUnsearched > 0)
        report.notes.push_back (
            "zav-scan: kept the entries of " + std::to_string (merged.keptUnsearched) +
            (merged.keptUnsearched == 1 ? " file" : " files") +
            " from the earlier list that this run did not search (in other folders, or in "
            "folders it could not read)");

    return zav::Result::ok();
}

// A list that cannot be written does not stop the run: the report says so, and the status is 2. A list file
// whose text comes out the same is left as it is, which is most of an incremental run.
zav::Result writeList (ScanRun& run)
{
    const auto& files = run.files;
    auto& report = run.report;
    std::size_t pluginsListed = 0;
    const auto& listWritten = run.listWritten =
        files.list.empty() ? zav::writeListToStandardOutput (run.merged.list, pluginsListed)
                           : zav::replaceListFile (files.list, run.merged.list, pluginsListed);

    if (! listWritten)
        report.notes.push_back ("zav-scan: the list was not written: " + listWritten.getErrorMessage());
    else
        report.pluginsListed = pluginsListed;

    return zav::Result::ok();
}

// The summary, then the JSON report; fails when the JSON report could not be written.
zav::Result reportRun (ScanRun& run)
{
    const auto& options = run.options;
    auto& report = run.report;
    report.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - run.start);

    if (! options.quiet)
        std::cerr << zav::formatSummary (report, options.verbose) << std::flush;
    else if (! run.listWritten)
        std::cerr << zav::printable (report.notes.back()) << std::endl;

    if (! run.files.jsonWanted)
        return zav::Result::ok();

    if (const auto reportWritten =
            zav::writeTextTo (options.reportFile, zav::formatJson (report, ZAV_SCAN_VERSION));
        ! reportWritten)
        return zav::Result::fail ("the report was not written: " + reportWritten.getErrorMessage());

    return zav::Result::ok();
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
} // namespace

int zav::runScan (const RunOptions& options)
{
    ScanRun run (options);

    // Until the list is written, a step that fails stops the run with status 2.
    for (const auto step : {checkFiles, searchPlugins, lockList, readEarlier, planCandidates, scanAll,
                            mergeOutcomes, writeList})
        if (const auto done = step (run); ! done)
            return fail (done.getErrorMessage());

    const auto status = exitStatus (run.report, run.listWritten);

    // After an interruption the status stays the signal's.
    if (const auto reported = reportRun (run); ! reported)
        return fail (reported.getErrorMessage(), run.report.interrupted ? status : statusUsageError);

    return status;
}
