#include "client/ScanCandidate.h"

#include "protocol/ScanProtocol.h"
#include "util/Files.h"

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

Lv2BundleScanOutcome scanLv2BundleOf (const ScanRequest& options, const std::string& uri,
                                      const std::function<void (const Lv2BundleLines&)>& onLines)
{
    auto request = processRequestFor (options, uri);
    request.environment.push_back (std::string (ZAV_LV2_WHOLE_BUNDLE_VARIABLE) + "=1");

    // The bundle's lines are complete only when they name the asked URI among the bundle's plug-ins.
    auto readLines = [&uri] (std::string_view output)
    {
        auto lines = readLv2BundleLines (output);

        if (lines.kind == Lv2BundleLines::Kind::complete &&
            std::find (lines.uris.begin(), lines.uris.end(), uri) == lines.uris.end())
            lines.kind = Lv2BundleLines::Kind::malformed;

        return lines;
    };

    auto told = false;
    auto tell = [&] (const Lv2BundleLines& lines)
    {
        if (! told && lines.kind == Lv2BundleLines::Kind::complete && onLines)
            onLines (lines);

        told = told || lines.kind != Lv2BundleLines::Kind::incomplete;
    };

    request.onOutput = [&] (const std::string& output)
    {
        if (! told)
            tell (readLines (output));
    };

    auto result = runProcess (request);
    Lv2BundleScanOutcome scan;
    scan.lines = readLines (result.standardOutput);
    tell (scan.lines);

    if (scan.lines.kind != Lv2BundleLines::Kind::complete)
    {
        // Lines cut short or malformed leave no begin-scan line in front, so the run is judged unreadable
        // unless it ended worse.
        scan.outcome = judged (options, uri, result, {});
        return scan;
    }

    result.standardOutput.erase (0, scan.lines.end);
    scan.outcome = judged (options, scan.lines.folder, result, fileTimeOf (scan.lines.folder));
    return scan;
}
} // namespace zav
