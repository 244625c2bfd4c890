#include "zav/Lv2BundleScans.h"

#include "client/Lv2BundlePolicy.h"
#include "host/HostScanSteps.h"
#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"

#include <algorithm>
#include <iterator>
#include <utility>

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

// What tells a bundle changed since its scan, which the folder's time in seconds does not: a file rewritten
// in place leaves the folder as it was, and a change within the second of the scan leaves the second. So
// the folder and each file in it (the manifest and the data files beside it, which a scan reads) are judged
// by identity, size and times to the nanosecond, the change time too, which no program sets back.
std::string bundleStateOf (const std::string& folder)
{
    auto state = changeMarkOf (folder) + '\n';
    std::vector<std::string> names;

    if (listFolder (folder, names))
        for (const auto& name : names)
            state += name + '\n' + changeMarkOf (pathInFolder (folder, name)) + '\n';

    return state;
}
} // namespace

std::string lv2SearchPathFor (std::vector<std::string> folders)
{
    const auto lv2Path = environmentVariable ("LV2_PATH");

    for (auto& folder : splitPathList (lv2Path ? lv2Path->c_str() : nullptr))
        folders.push_back (std::move (folder));

    std::vector<std::string> once;

    // As JUCE's StringArray drops them, a folder of blanks alone is no folder either.
    for (auto& folder : folders)
        if (folder.find_first_not_of (" \t\r\n") != std::string::npos &&
            std::find (once.begin(), once.end(), folder) == once.end())
            once.push_back (std::move (folder));

    return "LV2_PATH=" + joinPathList (once);
}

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
    std::string folderState; // bundleStateOf the folder when the scanner had named it
    std::chrono::steady_clock::time_point scanned;
    std::map<std::string, std::vector<std::string>> elementsOfUri; // once described
    std::string reason;
    std::vector<std::string> errorTail;

    bool expired() const { return std::chrono::steady_clock::now() - scanned > cachedResultLifetime; }

    bool stillFresh() const { return ! expired() && bundleStateOf (folder) == folderState; }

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

struct Lv2BundleScans::Holder
{
    std::string folder;
    std::string folderState; // bundleStateOf the folder when a scanner told of it
    std::chrono::steady_clock::time_point told;

    bool expired() const { return std::chrono::steady_clock::now() - told > cachedResultLifetime; }
};

std::string Lv2BundleScans::holderOf (const std::string& uri)
{
    std::shared_ptr<const Holder> holder;
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (const auto entry = holderOfUri.find (uri); entry != holderOfUri.end())
            holder = entry->second;
    }

    return holder != nullptr && ! holder->expired() && bundleStateOf (holder->folder) == holder->folderState
               ? holder->folder
               : std::string();
}

void Lv2BundleScans::learnHolders (const Lv2BundleLines& lines)
{
    // The state of each bundle not known yet is read outside the lock, as a scan's own is.
    std::vector<const Lv2BundleLines::Holding*> unknown;
    {
        const std::lock_guard<std::mutex> guard (lock);

        for (auto entry = holderOfUri.begin(); entry != holderOfUri.end();)
            entry = entry->second->expired() ? holderOfUri.erase (entry) : std::next (entry);

        for (const auto& holding : lines.holdings)
            if (std::any_of (holding.uris.begin(), holding.uris.end(),
                             [this] (const std::string& uri) { return holderOfUri.count (uri) == 0; }))
                unknown.push_back (&holding);
    }

    std::vector<std::pair<const Lv2BundleLines::Holding*, std::shared_ptr<const Holder>>> told;

    for (const auto* holding : unknown)
        told.emplace_back (
            holding, std::make_shared<const Holder> (Holder{holding->folder, bundleStateOf (holding->folder),
                                                            std::chrono::steady_clock::now()}));

    const std::lock_guard<std::mutex> guard (lock);

    for (const auto& [holding, holder] : told)
        for (const auto& uri : holding->uris)
            holderOfUri.try_emplace (uri, holder);
}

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

    auto parted = request;

    if (const auto entry = lv2BundlePartEntry (partSize); ! entry.empty())
        parted.environment.push_back (entry);

    // A scanner that searches tells of the other bundles it found, so that later ones need not search.
    parted.environment.push_back (std::string (ZAV_LV2_HOLDINGS_VARIABLE) + "=1");

    if (const auto holder = holderOf (uri); ! holder.empty())
        parted.environment.push_back (std::string (ZAV_LV2_HOLDER_VARIABLE) + "=" + holder);

    auto scan = scanLv2BundleOf (parted, uri,
                                 [&] (const Lv2BundleLines& lines)
                                 {
                                     learnHolders (lines);
                                     bundle->folder = lines.folder;
                                     bundle->folderState = bundleStateOf (lines.folder);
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

void Lv2BundleScans::shareAmong (unsigned int threads, std::size_t pluginsToScan)
{
    partSize = lv2BundlePartSize (threads, pluginsToScan);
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
