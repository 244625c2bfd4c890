#include "zav-scan/ScanBatch.h"

namespace zav
{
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

    WorkQueueOptions queue;
    queue.threads = settings.jobs;
    queue.shouldStop = [&settings] { return settings.stop.stopRequested(); };
    std::size_t failures = 0;
    queue.watch = [&] (const WorkQueueProgress& state)
    {
        for (const auto index : state.finished)
            failures += isFailure (outcomes[index].outcome) ? 1u : 0u;

        ScanProgress progress;
        progress.done = state.done;
        progress.total = state.total;
        progress.failures = failures;

        if (state.oldestRunning)
            progress.oldestRunning = candidates[*state.oldestRunning].identifier;

        if (observe)
        {
            for (const auto index : state.finished)
                observe (progress, &outcomes[index]);

            observe (progress, nullptr);
        }
    };

    const auto threads = runWorkQueue (candidates.size(), queue,
                                       [&] (std::size_t index)
                                       {
                                           auto options = static_cast<const ScanRequest&> (settings);
                                           options.formatName = candidates[index].format;
                                           outcomes[index] =
                                               scanCandidate (options, candidates[index].identifier);
                                       });

    if (! threads.allMade() && settings.onThreadsShort)
        settings.onThreadsShort (threads);

    return outcomes;
}
} // namespace zav
