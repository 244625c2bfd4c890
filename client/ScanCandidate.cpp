#include "client/ScanCandidate.h"

#include "util/Files.h"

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

CandidateOutcome scanCandidate (const ScanOptions& options, const std::string& file)
{
    // Read before the scan: a file changed while it is scanned is then scanned again next time.
    const auto fileTime = fileTimeOf (file);

    ProcessRequest request;
    request.arguments = {options.scannerPath, options.formatName, file};
    request.timeLimit = options.timeLimit;
    request.killGrace = options.killGrace;
    request.outputLimit = outputLimit;
    request.errorTailLimit = errorTailLimit;
    request.cancelFd = options.cancelFd;
    request.shouldCancel = options.shouldCancel;
    request.callerIsSubreaper = options.callerIsSubreaper;
    request.environment = options.environment;

    auto outcome = judgeScan (file, runProcess (request), options.formatName);
    outcome.format = options.formatName;
    outcome.fileTime = fileTime;

    if (outcome.outcome == Outcome::timedOut)
    {
        char limit[32];
        std::snprintf (limit, sizeof (limit), "%g", (double)options.timeLimit.count() / 1000.0);
        outcome.reason += " after " + std::string (limit) + " s";
    }

    return outcome;
}
} // namespace zav
