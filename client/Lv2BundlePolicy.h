#pragma once

#include "client/ScanOutcome.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace zav
{
/*
    How LV2 plug-ins are scanned by bundle, for zav-scan and the host library alike. A bundle's plug-ins are
    described by one scan of the whole bundle, since loading a bundle's code and its specifications costs
    most of a scan; when that scan fails as a whole, which one plug-in can make it do, the bundle's plug-ins
    are scanned each alone by URI, so that only those that fail alone are blacklisted, as a JUCE host
    blacklists an LV2 plug-in.

    What this decides: which ends of a bundle's scan split it (splitsLv2Bundle), which plug-ins are then
    scanned and with what search path (lv2PathForPluginsAlone, lv2UrisAskedLater), what the bundle's and the
    plug-ins' outcomes then are, and the reasons that say so. Which URIs a bundle holds is lilv's rule,
    lv2/Lv2PluginHolders.h, which zav-scan's search and the scanner's lookup of a URI both follow.

    What each parent decides, which is when to call it:
    - zav-scan searches the bundles and loads them into an Lv2PluginHolders for the run, in the order lilv
      loads them; a bundle lilv takes no plug-in from is no candidate. Its batch scans each bundle by
      its folder, but on several threads a large one in parts (lv2BundlePartSize, lv2BundlePartEntry),
      asked by its first URIs and joined into one outcome of the bundle (each part's scanner is handed the
      bundle, ZAV_LV2_HOLDER_VARIABLE, when lilv takes every plug-in the bundle declares from it); once the
      batch is done, it scans all the plug-ins of every bundle that splitsLv2Bundle, in one pass, with
      lv2PathForPluginsAlone, and each bundle then takes over its plug-ins' scans (takeOverLv2PluginScans).
      A later run that reuses such a bundle keeps its plug-ins that failed alone blacklisted
      (lv2PluginFailedAloneEarlier).
    - The host library is asked URI by URI. It scans the bundle of the first URI asked in whole-bundle mode
      (scanLv2BundleOf, which reads from the scanner the bundle's URIs, those Lv2PluginHolders gives it), and
      answers the others from that scan (lv2DescriptionsByUri); a scanner that searched tells of the other
      bundles that hold every plug-in they declare (ZAV_LV2_HOLDINGS_VARIABLE), and the later scan of one of
      their URIs hands its scanner that bundle (ZAV_LV2_HOLDER_VARIABLE). Once the scan splitsLv2Bundle, it
      scans the asked URI at once and each of lv2UrisAskedLater when it is asked, each in the scanner's own
      search path, where the scanner found the bundle by that URI, and says so in the reason
      (lv2ReasonAloneAfterBundle). On several threads it asks for a large bundle in parts
      (lv2BundlePartSize, lv2BundlePartEntry), each part then scanned, answered and split as a bundle of its
      own.
*/

/** True when a whole bundle's scan that ended so is followed by scans of its plug-ins alone: it failed (a
    crash, a hang, a quit, output that cannot be read), which any one of its plug-ins can have caused. */
bool splitsLv2Bundle (Outcome bundleScan);

/** The LV2_PATH entry (NAME=value) that the scans alone of the plug-ins of these bundles need: the folders
    that hold the bundles first, each once, where a bundle given by a path outside searchPath is found
    too, then searchPath (the folders the bundles were searched in). */
std::string lv2PathForPluginsAlone (const std::vector<std::string>& bundles, const std::string& searchPath);

/** Gives a bundle whose scan split it the outcome of its plug-ins' scans alone (the range pieces to end, in
    the order of the bundle's URIs): described by those that were described, blacklisted by none itself. Each
    plug-in that failed alone is moved to failedAlone, to be blacklisted under its URI, without a file time.
    When one of them was cut short, the bundle is interrupted instead and keeps what the earlier list says. */
void takeOverLv2PluginScans (CandidateOutcome& bundle, std::vector<CandidateOutcome>::iterator pieces,
                             std::vector<CandidateOutcome>::iterator end,
                             std::vector<CandidateOutcome>& failedAlone);

/** The outcome, reused from an earlier run, of a plug-in that failed when its bundle was split: it stays
    blacklisted while the bundle's description is reused. */
CandidateOutcome lv2PluginFailedAloneEarlier (const std::string& uri);

/** How many plug-ins a scan of an LV2 bundle describes at most when threads scanners share pluginsToScan
    plug-ins: 0, the whole bundle, on one thread, where one scan a bundle costs least; else parts of a quarter
    of a thread's share, so that a bundle larger than that is shared out among the threads instead of keeping
    them waiting for its one scan. */
std::size_t lv2BundlePartSize (unsigned int threads, std::size_t pluginsToScan);

/** The environment entry (NAME=value) that has a whole-bundle scan describe the part of at most partSize
    plug-ins that holds the asked URI (ZAV_LV2_BUNDLE_PART_VARIABLE); empty for 0, the whole bundle. */
std::string lv2BundlePartEntry (std::size_t partSize);

/** The URIs of a bundle's lines that a host is to ask for after the asked one, each of which its scan of
    the bundle answers. */
std::vector<std::string> lv2UrisAskedLater (const Lv2BundleLines& lines, const std::string& asked);

/** The PLUGIN elements of a bundle's scan by the URI of each plug-in, which the scanner writes as its file.
 */
std::map<std::string, std::vector<std::string>> lv2DescriptionsByUri (const CandidateOutcome& bundleScan);

/** What a host adds to the reason of a plug-in's scan alone once the scan of its bundle (folder, empty when
    the scanner did not name it) failed for bundleFailure. */
std::string lv2ReasonAloneAfterBundle (const std::string& folder, const std::string& bundleFailure);
} // namespace zav
