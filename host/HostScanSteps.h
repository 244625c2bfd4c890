#pragma once

// What HostScan.cpp lends Lv2BundleScans.cpp: a scan's outcome as the host's result. Not installed.
#include "client/ScanCandidate.h"
#include "zav/HostScan.h"

namespace zav
{
/** How a host treats a file whose scan ended so. */
HostScanEnd endOf (Outcome outcome);

/** A scan's outcome as the host's result. */
HostScanResult hostResultOf (CandidateOutcome outcome);

/** The result of a request whose scanner could not be found. */
HostScanResult notStarted (const HostScanRequest& request);
} // namespace zav
