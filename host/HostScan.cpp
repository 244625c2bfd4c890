#include "zav/HostScan.h"

#include "host/HostScanSteps.h"
#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"

namespace zav
{
namespace
{
constexpr const char* scannerName = "ZavPluginScanner";
constexpr const char* scannerVariable = "ZAV_PLUGIN_SCANNER";

// A scanner refuses the check's request in a few milliseconds; this much also holds on a loaded machine.
constexpr auto checkTimeLimit = std::chrono::seconds (10);

// What a check keeps of each stream: a working scanner writes one line on standard error and nothing else.
constexpr std::size_t checkOutputLimit = 4096;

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
    if (const auto program = programFileFor (path); isExecutableFile (program))
        return found (program);

    return notFound ("the scanner " + path + (namedBy.empty() ? "" : " (named by " + namedBy + ")") +
                     " is not an executable file");
}

ScannerLocation onPath()
{
    // An empty entry of PATH stands for the current folder.
    const auto path = environmentVariable ("PATH");

    for (const auto& entry : splitPathList (path ? path->c_str() : nullptr, true))
    {
        const auto candidate = programFileFor (pathInFolder (entry.empty() ? "." : entry, scannerName));

        if (isExecutableFile (candidate))
            return found (candidate);
    }

    return notFound (std::string ("no ") + scannerName + " beside this program nor on PATH; set " +
                     scannerVariable + " to the scanner's path");
}
} // namespace

HostScanEnd endOf (Outcome outcome)
{
    if (isBlacklisted (outcome))
        return HostScanEnd::failed;

    if (describesFile (outcome))
        return HostScanEnd::described;

    // Not started or interrupted: nothing is known about the plug-in.
    return outcome == Outcome::rejected ? HostScanEnd::rejected : HostScanEnd::notScanned;
}

ScannerLocation locateScanner (const std::string& givenPath)
{
    if (! givenPath.empty())
        return checked (givenPath, {});

    if (const auto named = environmentVariable (scannerVariable); named && ! named->empty())
        return checked (*named, scannerVariable);

    if (const auto folder = folderOfRunningProgram(); ! folder.empty())
        if (const auto beside = programFileFor (pathInFolder (folder, scannerName));
            isExecutableFile (beside))
            return found (beside);

    return onPath();
}

ScannerCheck checkScanner (const ScannerLocation& scanner, const std::string& formatName,
                           const std::function<bool()>& shouldCancel)
{
    if (! scanner.found)
        return {scanner.found};

    // The empty identifier names no plug-in of any format, so a working scanner refuses it with status 2
    // before it loads anything. A scanner that cannot start, lacks a library or does not know the format
    // answers otherwise, and would fail every file alike.
    ProcessRequest request;
    request.arguments = {scanner.path, formatName, ""};
    request.timeLimit = checkTimeLimit;
    request.killGrace = hostLibraryTimeOuts.killGrace;
    request.outputLimit = checkOutputLimit; // a working scanner writes nothing on it
    request.errorTailLimit = checkOutputLimit;
    request.stop = StopSource (shouldCancel);
    const auto run = runProcess (request);
    const auto named = "the scanner " + scanner.path;

    if (run.cancelled)
        return {Result::fail (named + " was not checked: the check was cancelled"), false, true};

    // An exec that fails now (a file still being written, no descriptor left) may not fail the next time.
    if (! run.started)
        return {Result::fail (named + " cannot be started: " + run.started.getErrorMessage()), false};

    if (run.exited() && run.exitCode() == ZAV_STATUS_INVALID_FILE_OR_IDENTIFIER && run.standardOutput.empty())
        return {Result::ok()};

    if (run.exited() && run.exitCode() == ZAV_STATUS_UNKNOWN_FORMAT)
        return {Result::fail (named + " does not know the format " + formatName)};

    // With its exit status lost, the refusal still shows in what the scanner wrote, which it writes only as
    // it refuses. Otherwise the host took the status, which says nothing lasting about the scanner.
    if (! run.timedOut && run.end.kind == ProcessEnd::Kind::lost)
        return run.standardOutput.empty() && run.standardError == ZAV_MESSAGE_INVALID_FILE_OR_IDENTIFIER "\n"
                   ? ScannerCheck{Result::ok()}
                   : ScannerCheck{Result::fail (
                                      named + " cannot be checked: " + run.statusCollected.getErrorMessage()),
                                  false};

    std::string how = run.timedOut
                          ? "it did not answer within " + std::to_string (checkTimeLimit.count()) + " s"
                      : run.crashed() ? "it crashed (" + run.end.crashName + ")"
                                      : "it ended with status " + std::to_string (run.exitCode());
    bool shortened = false;

    if (const auto lines = lastLines (run.standardError, 1, shortened); ! lines.empty())
        how += ": " + lines.back();

    return {Result::fail (named + " does not run: " + how)};
}

Result checkScanner (const ScannerLocation& scanner, const std::string& formatName)
{
    return checkScanner (scanner, formatName, {}).result;
}

HostScanResult hostResultOf (CandidateOutcome outcome)
{
    HostScanResult result;
    result.end = endOf (outcome.outcome);
    result.reason = std::move (outcome.reason);
    result.errorTail = std::move (outcome.errorTail);
    result.mayEndOtherwiseAlone = isRetriedAlone (outcome.outcome);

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

HostScanResult runHostScan (const HostScanRequest& request)
{
    if (request.scanner.path.empty())
        return notStarted (request);

    // JUCE names a file by its absolute path without ".", ".." or doubled slashes, and the scanner's document
    // names it so; an identifier that is no file here (a format's URI, say) goes to the scanner as it is.
    auto file = request.fileOrIdentifier;

    if (! file.empty() && statusOf (file).exists())
        file = absolutePath (file);

    return hostResultOf (scanCandidate (request, file));
}
} // namespace zav
