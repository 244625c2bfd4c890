/*
 * Runs the scanner on one file, or on an LV2 URI in whole-bundle mode, and has judgeScan decide
 * how the run ended. Both ways build their request alike and pass the result through judged, which
 * adds the format, the file time and the length of a time-out. In bundle mode the output is read
 * while it grows, to tell the caller early, and again after the run, to separate the bundle lines
 * from the document to be judged.
 */
#include "client/ScanCandidate.h"

#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"

#include <algorithm>
#include <cstdio>

namespace zav
{
namespace
{
// Enough for a shell of many thousand members.
constexpr std::size_t outputLimit = 64 * 1024 * 1024;

// Only its last lines are shown; the rest is read and dropped, so chatty plug-ins cost no memory.
constexpr std::size_t errorTailLimit = 64 * 1024;
} // namespace

namespace
{
ProcessRequest processRequestFor (const ScanRequest& options, const std::string& file)
{
    ProcessRequest request;
    request.arguments = {options.scanner.path, options.formatName, file};
    request.timeLimit = options.timeLimit;
    request.killGrace = options.timeOuts.killGrace;
    request.outputLimit = outputLimit;
    request.errorTailLimit = errorTailLimit;
    request.stop = options.stop;
    request.containment = options.containment;
    request.environment = options.environment;
    return request;
}

CandidateOutcome judged (const ScanRequest& options, const std::string& file, const ProcessResult& result,
                         std::string fileTime)
{
    auto outcome = judgeScan (file, result, options.formatName);
    outcome.format = options.formatName;
    outcome.fileTime = std::move (fileTime);

    // The limit is held in milliseconds and %g drops trailing zeros: 1500 makes the reason "timed
    // out after 1.5 s", 60000 makes it end in "60 s".
    if (outcome.outcome == Outcome::timedOut)
    {
        char limit[32];
        std::snprintf (limit, sizeof (limit), "%g", (double)options.timeLimit.count() / 1000.0);
        outcome.reason += " after " + std::string (limit) + " s";
    }

    return outcome;
}
} // namespace

CandidateOutcome scanCandidate (const ScanRequest& options, const std::string& file)
{
    // Read before the scan: a file changed while it is scanned is then scanned again next time.
    auto fileTime = fileTimeOf (file);
    return judged (options, file, runProcess (processRequestFor (options, file)), std::move (fileTime));
}

Lv2BundleLines readLv2BundleLinesFor (std::string_view standardOutput, const std::string& uri)
{
    auto lines = readLv2BundleLines (standardOutput);

    // Lines that are complete but do not name the URI count as malformed, so onLines never hears
    // of them and the run is judged under the URI.
    if (lines.kind == Lv2BundleLines::Kind::complete &&
        std::find (lines.uris.begin(), lines.uris.end(), uri) == lines.uris.end())
        lines.kind = Lv2BundleLines::Kind::malformed;

    return lines;
}

Lv2BundleScanOutcome judgeLv2BundleScan (const ScanRequest& options, const std::string& uri,
                                         Lv2BundleLines lines, ProcessResult result)
{
    Lv2BundleScanOutcome scan;
    scan.lines = std::move (lines);

    if (scan.lines.kind != Lv2BundleLines::Kind::complete)
    {
        // Lines cut short or malformed leave no begin-scan line in front, so the run is judged unreadable
        // unless it ended worse.
        scan.outcome = judged (options, uri, result, {});
        return scan;
    }

    // What is left must start with the document, as in a plain scan. The end offset counts from
    // the start of this output, so lines must have been read from this same result.
    result.standardOutput.erase (0, scan.lines.end);
    scan.outcome = judged (options, scan.lines.folder, result, fileTimeOf (scan.lines.folder));
    return scan;
}

Lv2BundleScanOutcome scanLv2BundleOf (const ScanRequest& options, const std::string& uri,
                                      const std::function<void (const Lv2BundleLines&)>& onLines)
{
    auto request = processRequestFor (options, uri);
    request.environment.push_back (std::string (ZAV_LV2_WHOLE_BUNDLE_VARIABLE) + "=1");

    auto told = false;
    auto tell = [&] (const Lv2BundleLines& lines)
    {
        if (! told && lines.kind == Lv2BundleLines::Kind::complete && onLines)
            onLines (lines);

        // Malformed lines settle the matter as complete ones do; only incomplete ones are read
        // again when more output arrives. Since told outlives the run, the tell after runProcess
        // cannot call onLines a second time.
        told = told || lines.kind != Lv2BundleLines::Kind::incomplete;
    };

    request.onOutput = [&] (const std::string& output)
    {
        if (! told)
            tell (readLv2BundleLinesFor (output, uri));
    };

    auto result = runProcess (request);
    auto lines = readLv2BundleLinesFor (result.standardOutput, uri);
    tell (lines);
    return judgeLv2BundleScan (options, uri, std::move (lines), std::move (result));
}
} // namespace zav
