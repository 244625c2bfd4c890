#pragma once

#include "client/ScanOutcome.h"
#include "client/ScanRequest.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zav
{
/** Runs the scanner on one file and judges how it ended. */
CandidateOutcome scanCandidate (const ScanRequest& options, const std::string& file);

/** What the scan of an LV2 URI in whole-bundle mode gave. */
struct Lv2BundleScanOutcome
{
    Lv2BundleLines lines;     // complete when the scanner named the bundle, the URI among its plug-ins
    CandidateOutcome outcome; // judged as the scan of that bundle folder when it did, else of the URI
};

/** Scans the LV2 plug-in URI in whole-bundle mode (ZAV_LV2_WHOLE_BUNDLE_VARIABLE). onLines is called once,
    on this thread, as soon as the scanner has named the bundle and its plug-ins, while the scan still runs.
 */
Lv2BundleScanOutcome scanLv2BundleOf (const ScanRequest& options, const std::string& uri,
                                      const std::function<void (const Lv2BundleLines&)>& onLines);
} // namespace zav
