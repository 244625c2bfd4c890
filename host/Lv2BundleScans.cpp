#include "zav/Lv2BundleScans.h"

#include "client/Lv2BundlePolicy.h"
#include "host/HostScanSteps.h"
#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"

#include <iterator>

namespace zav
{
namespace
{
// Only a plug-in that fails alone is to be blacklisted, not every plug-in of a bundle whose scan failed.
HostScanResult scanAlone (const HostScanRequest& request, const std::string& folder,
                          const std::string& bundleFailure)
{
    auto result = runHostScan (request);
    result.reason += lv2ReasonAloneAfterBundle (folder, bundleFailure);
    return result;
}
} // namespace

struct Lv2BundleScans::Bundle
{
    enum class State
    {
        running,
        described,
        failed
    };

    // Written under the lock while running; read without it once settled, when nothing changes any more.
    State state = State::running;
    std::string folder;
    std::string folderTime; // the folder's modification time when its scan started
    std::chrono::steady_clock::time_point scanned;
    std::map<std::string, std::vector<std::string>> elementsOfUri; // once described
    std::string reason;
    std::vector<std::string> errorTail;

    bool expired() const { return std::chrono::steady_clock::now() - scanned > cachedResultLifetime; }

    bool stillFresh() const { return ! expired() && fileTimeOf (folder) == folderTime; }

    HostScanResult answer (const std::string& uri) const
    {
        HostScanResult result;
        result.end = HostScanEnd::described;

        if (const auto elements = elementsOfUri.find (uri); elements != elementsOfUri.end())
            result.pluginElements = elements->second;

        result.reason = outcomeName (result.pluginElements.empty() ? Outcome::noPlugin : Outcome::scanned);
        result.errorTail = errorTail;
        return result;
    }
};

HostScanResult Lv2BundleScans::scan (const HostScanRequest& request)
{
    if (request.formatName != lv2Format || ! hasUriScheme (request.fileOrIdentifier))
        return runHostScan (request);

    if (request.scanner.path.empty())
        return notStarted (request);

    std::shared_ptr<const Bundle> bundle;
    {
        std::unique_lock<std::mutex> guard (lock);

        for (auto entry = bundleOfUri.find (request.fileOrIdentifier); entry != bundleOfUri.end();
             entry = bundleOfUri.find (request.fileOrIdentifier))
        {
            if (entry->second->state != Bundle::State::running)
            {
                bundle = entry->second;
                bundleOfUri.erase (entry); // each answer is handed out once
                break;
            }

            if (request.stop.stopRequested())
            {
                HostScanResult cancelled;
                cancelled.reason = outcomeName (Outcome::interrupted);
                return cancelled;
            }

            settled.wait_for (guard, std::chrono::milliseconds (20));
        }
    }

    if (bundle == nullptr || ! bundle->stillFresh())
        return scanBundle (request);

    return bundle->state == Bundle::State::described ? bundle->answer (request.fileOrIdentifier)
                                                     : scanAlone (request, bundle->folder, bundle->reason);
}

HostScanResult Lv2BundleScans::scanBundle (const HostScanRequest& request)
{
    const auto& uri = request.fileOrIdentifier;
    auto bundle = std::make_shared<Bundle>();
    auto published = false;

    auto scan = scanLv2BundleOf (request, uri,
                                 [&] (const Lv2BundleLines& lines)
                                 {
                                     bundle->folder = lines.folder;
                                     bundle->folderTime = fileTimeOf (lines.folder);
                                     bundle->scanned = std::chrono::steady_clock::now();
                                     publish (bundle, lv2UrisAskedLater (lines, uri));
                                     published = true;
                                 });

    const auto end = endOf (scan.outcome.outcome);
    const auto split = splitsLv2Bundle (scan.outcome.outcome);
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (published && (end == HostScanEnd::described || split))
        {
            bundle->elementsOfUri = lv2DescriptionsByUri (scan.outcome);
            bundle->reason = scan.outcome.reason;
            bundle->errorTail = scan.outcome.errorTail;
            bundle->state = split ? Bundle::State::failed : Bundle::State::described;
        }
        else if (published)
        {
            forget (bundle); // cancelled or not started: those waiting scan for themselves
        }
    }
    settled.notify_all();

    if (split)
        return scanAlone (request, bundle->folder, scan.outcome.reason);

    return published && end == HostScanEnd::described ? bundle->answer (uri)
                                                      : hostResultOf (std::move (scan.outcome));
}

bool Lv2BundleScans::waitsForRunningScan (const std::string& uri)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto entry = bundleOfUri.find (uri);
    return entry != bundleOfUri.end() && entry->second->state == Bundle::State::running;
}

void Lv2BundleScans::publish (const std::shared_ptr<Bundle>& bundle, const std::vector<std::string>& uris)
{
    const std::lock_guard<std::mutex> guard (lock);

    // Answers nobody asked for within their lifetime are dropped here, so the map stays as small as the
    // bundles a host is scanning.
    for (auto entry = bundleOfUri.begin(); entry != bundleOfUri.end();)
        entry = entry->second->state != Bundle::State::running && entry->second->expired()
                    ? bundleOfUri.erase (entry)
                    : std::next (entry);

    // A URI whose bundle another thread is scanning already waits for that scan.
    for (const auto& uri : uris)
        if (auto& entry = bundleOfUri[uri]; entry == nullptr || entry->state != Bundle::State::running)
            entry = bundle;
}

void Lv2BundleScans::forget (const std::shared_ptr<Bundle>& bundle)
{
    for (auto entry = bundleOfUri.begin(); entry != bundleOfUri.end();)
        entry = entry->second == bundle ? bundleOfUri.erase (entry) : std::next (entry);
}
} // namespace zav
