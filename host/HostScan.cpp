#include "zav/HostScan.h"

#include "client/ScanCandidate.h"
#include "protocol/ScanProtocol.h"
#include "util/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace zav
{
namespace
{
constexpr const char* scannerName = "ZavPluginScanner";
constexpr const char* scannerVariable = "ZAV_PLUGIN_SCANNER";

// A scanner refuses the check's request in a few milliseconds; this much also holds on a loaded machine.
constexpr auto checkTimeLimit = std::chrono::seconds (10);

ScannerLocation found (const std::string& path)
{
    return {absolutePath (path), Result::ok()};
}

ScannerLocation notFound (std::string problem)
{
    return {{}, Result::fail (std::move (problem))};
}

ScannerLocation checked (const std::string& path, const std::string& namedBy)
{
    if (isExecutableFile (path))
        return found (path);

    return notFound ("the scanner " + path + (namedBy.empty() ? "" : " (named by " + namedBy + ")") +
                     " is not an executable file");
}

ScannerLocation onPath()
{
    // An empty entry of PATH stands for the current folder.
    for (const auto& entry : splitColonList (std::getenv ("PATH"), true))
    {
        const auto candidate = (entry.empty() ? std::string (".") : entry) + "/" + scannerName;

        if (isExecutableFile (candidate))
            return found (candidate);
    }

    return notFound (std::string ("no ") + scannerName + " beside this program nor on PATH; set " +
                     scannerVariable + " to the scanner's path");
}

HostScanEnd endOf (Outcome outcome)
{
    if (isBlacklisted (outcome))
        return HostScanEnd::failed;

    if (describesFile (outcome))
        return HostScanEnd::described;

    // Not started or interrupted: nothing is known about the plug-in.
    return outcome == Outcome::rejected ? HostScanEnd::rejected : HostScanEnd::notScanned;
}
} // namespace

ScannerLocation locateScanner (const std::string& givenPath)
{
    if (! givenPath.empty())
        return checked (givenPath, {});

    if (const char* named = std::getenv (scannerVariable); named != nullptr && *named != '\0')
        return checked (named, scannerVariable);

    if (const auto folder = folderOfRunningProgram(); ! folder.empty())
        if (const auto beside = folder + "/" + scannerName; isExecutableFile (beside))
            return found (beside);

    return onPath();
}

Result checkScanner (const ScannerLocation& scanner, const std::string& formatName)
{
    if (! scanner.found)
        return scanner.found;

    // The empty identifier names no plug-in of any format, so a working scanner refuses it with status 2
    // before it loads anything. A scanner that cannot start, lacks a library or does not know the format
    // answers otherwise, and would fail every file alike.
    ProcessRequest request;
    request.arguments = {scanner.path, formatName, ""};
    request.timeLimit = checkTimeLimit;
    request.killGrace = hostLibraryTimeOuts.killGrace;
    request.errorTailLimit = 4096;
    const auto run = runProcess (request);
    const auto named = "the scanner " + scanner.path;

    if (! run.started)
        return Result::fail (named + " cannot be started: " + run.started.getErrorMessage());

    if (run.exited() && run.exitCode() == ZAV_STATUS_INVALID_FILE_OR_IDENTIFIER && run.standardOutput.empty())
        return Result::ok();

    if (run.exited() && run.exitCode() == ZAV_STATUS_UNKNOWN_FORMAT)
        return Result::fail (named + " does not know the format " + formatName);

    std::string how = run.timedOut
                          ? "it did not answer within " + std::to_string (checkTimeLimit.count()) + " s"
                      : run.signalled() ? "it crashed (" + describeSignal (run.signalNumber()) + ")"
                                        : "it ended with status " + std::to_string (run.exitCode());
    bool shortened = false;

    if (const auto lines = lastLines (run.standardError, 1, shortened); ! lines.empty())
        how += ": " + lines.back();

    return Result::fail (named + " does not run: " + how);
}

namespace
{
HostScanResult hostResultOf (CandidateOutcome outcome)
{
    HostScanResult result;
    result.end = endOf (outcome.outcome);
    result.reason = std::move (outcome.reason);
    result.errorTail = std::move (outcome.errorTail);

    for (auto& plugin : outcome.plugins)
        result.pluginElements.push_back (plugin.text.str());

    return result;
}

HostScanResult notStarted (const HostScanRequest& request)
{
    HostScanResult result;
    result.reason = "not started: " + request.scanner.found.getErrorMessage();
    return result;
}
} // namespace

HostScanResult runHostScan (const HostScanRequest& request)
{
    if (request.scanner.path.empty())
        return notStarted (request);

    // JUCE describes a relative file by its absolute path, and the scanner's document names the file so; an
    // identifier that is no file here (a format's URI, say) goes to the scanner as it is.
    auto file = request.fileOrIdentifier;

    if (struct stat status; ! file.empty() && file.front() != '/' && ::stat (file.c_str(), &status) == 0)
        file = absolutePath (file);

    return hostResultOf (scanCandidate (request, file));
}

namespace
{
// Only a plug-in that fails alone is to be blacklisted, not every plug-in of a bundle whose scan failed.
HostScanResult scanAlone (const HostScanRequest& request, const std::string& folder,
                          const std::string& bundleFailure)
{
    auto result = runHostScan (request);
    result.reason += " (alone, after the scan of its bundle " + (folder.empty() ? "" : folder + " ") +
                     "failed: " + bundleFailure + ")";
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

            if (request.shouldCancel && request.shouldCancel())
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

    auto scan =
        scanLv2BundleOf (request, uri,
                         [&] (const Lv2BundleLines& lines)
                         {
                             bundle->folder = lines.folder;
                             bundle->folderTime = fileTimeOf (lines.folder);
                             bundle->scanned = std::chrono::steady_clock::now();
                             std::vector<std::string> others;
                             std::copy_if (lines.uris.begin(), lines.uris.end(), std::back_inserter (others),
                                           [&] (const auto& other) { return other != uri; });
                             publish (bundle, others);
                             published = true;
                         });

    const auto end = endOf (scan.outcome.outcome);
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (published && (end == HostScanEnd::described || end == HostScanEnd::failed))
        {
            for (const auto& plugin : scan.outcome.plugins)
                bundle->elementsOfUri[plugin.file].push_back (plugin.text.str());

            bundle->reason = scan.outcome.reason;
            bundle->errorTail = scan.outcome.errorTail;
            bundle->state = end == HostScanEnd::described ? Bundle::State::described : Bundle::State::failed;
        }
        else if (published)
        {
            forget (bundle); // cancelled or not started: those waiting scan for themselves
        }
    }
    settled.notify_all();

    if (end == HostScanEnd::failed)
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
