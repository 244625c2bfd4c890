#pragma once

#include "client/ScanOutcome.h"
#include "client/ScanTimeLimit.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zav
{
/** How the scanner is run on a file. */
struct ScanOptions
{
    std::string scannerPath;
    std::chrono::milliseconds timeLimit = defaultScanTimeLimit;
    int cancelFd = -1;                        // once readable, a running scan is stopped
    bool callerIsSubreaper = false;           // see ProcessRequest: what a scan left behind is ended with it
    std::string formatName;                   // as the protocol names it
    std::chrono::milliseconds killGrace{500}; // from SIGTERM at the time limit to SIGKILL
    std::function<bool()> shouldCancel;       // asked while a scan runs; true stops it as cancelFd does
    std::vector<std::string> environment;     // NAME=value entries the scanner gets on top of ours
};

/** Runs the scanner on one file and judges how it ended. */
CandidateOutcome scanCandidate (const ScanOptions& options, const std::string& file);

/** What the scan of an LV2 URI in whole-bundle mode gave. */
struct Lv2BundleScanOutcome
{
    Lv2BundleLines lines;     // complete when the scanner named the bundle, the URI among its plug-ins
    CandidateOutcome outcome; // judged as the scan of that bundle folder when it did, else of the URI
};

/** Scans the LV2 plug-in URI in whole-bundle mode (ZAV_LV2_WHOLE_BUNDLE_VARIABLE). onLines is called once,
    on this thread, as soon as the scanner has named the bundle and its plug-ins, while the scan still runs.
 */
Lv2BundleScanOutcome scanLv2BundleOf (const ScanOptions& options, const std::string& uri,
                                      const std::function<void (const Lv2BundleLines&)>& onLines);
} // namespace zav
