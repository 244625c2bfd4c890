/*
 * Scans a batch of targets on several threads and returns one outcome per target, in the order of
 * the targets. scanTargets has planBatch cut the batch into items, each a whole candidate or one
 * part of a bundle, and runWorkQueue hands them to workers. A worker stores its result in the
 * candidate's slot, and the watcher reads that slot only after the candidate's last item has
 * ended. For parted bundles, PartedBundles gathers the part scans under a lock, and the thread
 * that finishes the last part joins them or scans the bundle whole.
 */
#include "zav-scan/ScanBatch.h"

#include "client/Lv2BundlePolicy.h"
#include "zav-scan/Platform.h"
#include "zav-scan/formats/CandidatePieces.h"

#include <cstdlib>
#include <mutex>

namespace zav
{
namespace
{
// The scans of a batch's parted bundles, each joined by the thread that finishes its last part.
class PartedBundles
{
public:
    // Keeps references to the batch and the plan, so both must outlive this object. The request
    // that all parts share is built here, before any worker runs, and is only read afterwards.
    PartedBundles (const ScanSettings& settings, const std::vector<ScanTarget>& batch,
                   const BatchPlan& planned)
        : candidates (batch), plan (planned), partEnvironmentOf (settings.partEnvironmentOf),
          scans (batch.size()), left (planned.itemsOf)
    {
        std::vector<std::string> bundles;

        // An empty URI list marks a candidate that is scanned whole. A parted one gets its slots
        // now, one per item, so that workers fill them without resizing: 3 items give slots 0 to
        // 2.
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (! plan.urisOf[i].empty())
            {
                bundles.push_back (candidates[i].identifier);
                scans[i].resize (plan.itemsOf[i]);
            }

        if (bundles.empty())
            return;

        // Each part is asked for by a URI, which the scanner looks for where the bundle is, as for a split.
        partRequest = settings;
        // The assignment above takes only the ScanRequest part of the settings. The format is set
        // once here, while whole candidates get theirs for each item in scanTargets.
        partRequest.formatName = lv2Format;

        if (const auto* pieces = piecesOfFormat (lv2Format); pieces != nullptr)
            for (auto& entry : pieces->environmentForPieces (bundles, environmentValue))
                partRequest.environment.push_back (std::move (entry));

        partRequest.environment.push_back (lv2BundlePartEntry (plan.partSize));
    }

    /** Scans the item's part; once the bundle's last part is done, returns the bundle's outcome. */
    std::optional<CandidateOutcome> scanPart (const BatchItem& item, const ScanRequest& whole)
    {
        // A copy for each call, since several workers may be here at once and each adds its own
        // entries.
        auto request = partRequest;

        // Workers can call this function at the same time, so it must bear concurrent calls.
        if (partEnvironmentOf)
            for (auto& entry : partEnvironmentOf (candidates[item.candidate]))
                request.environment.push_back (std::move (entry));

        // The slow scan runs before the lock is taken, so parts do not wait for one another.
        auto scan = scanLv2BundleOf (request, item.asked, {});
        {
            // Storing and counting down under one lock means that exactly one thread sees zero,
            // and that all parts are stored by then. With 3 parts, two calls return nothing and
            // the third goes on to join.
            const std::lock_guard<std::mutex> guard (lock);
            scans[item.candidate][item.part] = std::move (scan);

            if (--left[item.candidate] != 0)
                return std::nullopt;
        }

        const auto& bundle = candidates[item.candidate];

        if (auto joined =
                joinBundleParts (bundle, plan.urisOf[item.candidate], std::move (scans[item.candidate]),
                                 plan.fileTimeOf[item.candidate]))
            return joined;

        // The parts did not add up to an outcome, so the bundle is scanned again as one candidate,
        // on this same thread and with the request for whole candidates.
        return scanCandidate (whole, bundle.identifier);
    }

private:
    const std::vector<ScanTarget>& candidates;
    const BatchPlan& plan;
    const PiecesOfTarget partEnvironmentOf;
    ScanRequest partRequest;
    std::mutex lock;
    std::vector<std::vector<Lv2BundleScanOutcome>> scans; // by candidate and part
    std::vector<std::size_t> left;                        // by candidate: the items not done yet
};
} // namespace

std::vector<CandidateOutcome> scanTargets (const ScanSettings& settings,
                                           const std::vector<ScanTarget>& candidates,
                                           const ScanObserver& observe)
{
    std::vector<CandidateOutcome> outcomes (candidates.size());

    // What the files that are never started keep when the batch is interrupted.
    for (std::size_t i = 0; i < candidates.size(); ++i)
    {
        outcomes[i].file = candidates[i].identifier;
        outcomes[i].format = candidates[i].format;
        outcomes[i].outcome = Outcome::interrupted;
        outcomes[i].reason = "interrupted";
    }

    // The plan and the parted bundles are used by the workers through references, so they have to
    // live until runWorkQueue returns.
    const auto plan = planBatch (candidates, settings.piecesOf, settings.jobs);
    PartedBundles parted (settings, candidates, plan);

    WorkQueueOptions queue;
    queue.threads = settings.jobs;
    queue.shouldStop = [&settings] { return settings.stop.stopRequested(); };
    std::size_t failures = 0, done = 0;
    // Kept apart from the count in PartedBundles, which reaches zero before the bundle is joined
    // or scanned whole. An item that the watcher sees as ended has also stored its outcome.
    auto unseen = plan.itemsOf; // by candidate: its items the watcher has not seen end
    queue.watch = [&] (const WorkQueueProgress& state)
    {
        std::vector<std::size_t> finished; // the candidates whose last item has ended

        for (const auto index : state.finished)
            if (const auto candidate = plan.items[index].candidate; --unseen[candidate] == 0)
            {
                finished.push_back (candidate);
                failures += isFailure (outcomes[candidate].outcome) ? 1u : 0u;
            }

        done += finished.size();
        ScanProgress progress;
        // Counts candidates, not items: a bundle in 4 parts moves this by one, when its last part
        // ends.
        progress.done = done;
        progress.total = candidates.size();
        progress.failures = failures;

        if (state.oldestRunning)
            progress.oldestRunning = candidates[plan.items[*state.oldestRunning].candidate].identifier;

        if (observe)
        {
            // Candidates that end between two calls of the watcher share one progress: if two end
            // together, both are reported with a done that already includes both.
            for (const auto candidate : finished)
                observe (progress, &outcomes[candidate]);

            observe (progress, nullptr);
        }
    };

    const auto threads = runWorkQueue (plan.items.size(), queue,
                                       [&] (std::size_t index)
                                       {
                                           const auto& item = plan.items[index];
                                           const auto& candidate = candidates[item.candidate];
                                           // Each item needs its own copy, because the format
                                           // differs by candidate and workers run side by side.
                                           auto options = static_cast<const ScanRequest&> (settings);
                                           options.formatName = candidate.format;

                                           // An item that asks for no URIs is a whole candidate.
                                           // For a part, only the call that completes the bundle
                                           // returns an outcome; if the queue stops before all its
                                           // parts have run, the slot keeps "interrupted".
                                           if (item.asked.empty())
                                               outcomes[item.candidate] =
                                                   scanCandidate (options, candidate.identifier);
                                           else if (auto bundle = parted.scanPart (item, options))
                                               outcomes[item.candidate] = std::move (*bundle);
                                       });

    // Told only after the queue has ended; the outcomes are returned in either case.
    if (! threads.allMade() && settings.onThreadsShort)
        settings.onThreadsShort (threads);

    return outcomes;
}
} // namespace zav
