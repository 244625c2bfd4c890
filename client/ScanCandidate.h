#pragma once

#include "client/ScanOutcome.h"
#include "client/ScanRequest.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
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

/** The whole-bundle lines of a scan of the LV2 URI: complete only when they name that URI among the
    bundle's plug-ins. */
Lv2BundleLines readLv2BundleLinesFor (std::string_view standardOutput, const std::string& uri);

/** Judges how a scan of the LV2 URI in whole-bundle mode ended, whose output starts with these lines: as the
    scan of the bundle folder when they are complete, else as that of the URI. */
Lv2BundleScanOutcome judgeLv2BundleScan (const ScanRequest& options, const std::string& uri,
                                         Lv2BundleLines lines, ProcessResult result);
} // namespace zav
