#pragma once

#include "client/ScanCandidate.h"
#include "client/WorkQueue.h"
#include "zav-scan/BundleParts.h"
#include "zav-scan/PluginSearch.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zav
{
/** How the scanner is run on each file of a batch. */
struct ScanSettings : ScanRequest
{
    unsigned int jobs = 1; // scanners at once; none is started once stop asks

    /** Told when the system could not make a batch all the threads that jobs asks for; with none made, no
        scan of the batch ran. */
    std::function<void (const WorkQueueThreads&)> onThreadsShort;

    /** The plug-ins of each LV2 bundle, by which a batch on several threads shares a large bundle out in
        parts (planBatch); unset, every candidate is scanned whole. */
    PiecesOfTarget piecesOf;

    /** NAME=value entries for the scans of a parted bundle's parts on top of the batch's, by what the run's
        search found (CandidatePieces::environmentForPart); unset, none. */
    PiecesOfTarget partEnvironmentOf;
};

/** Where a batch of scans stands. */
struct ScanProgress
{
    std::size_t done = 0;
    std::size_t total = 0;
    std::size_t failures = 0;
    std::string oldestRunning; // the file that has been scanned longest, empty when none runs
};

/** Called on the thread that runs the batch, after each finished scan (with its outcome) and a few times a
   second in between (without one). */
using ScanObserver = std::function<void (const ScanProgress& progress, const CandidateOutcome* finished)>;

/** Scans each candidate in its own format, settings.jobs scanners at a time, or as many as the system makes
   threads for; returns the outcomes in the order of the candidates. A bundle planned in parts has one
   outcome, joined from theirs (joinBundleParts), or that of its scan whole when they do not cover it. */
std::vector<CandidateOutcome> scanTargets (const ScanSettings& settings,
                                           const std::vector<ScanTarget>& candidates,
                                           const ScanObserver& observe);
} // namespace zav
