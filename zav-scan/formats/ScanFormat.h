#pragma once

#include "protocol/ScanProtocol.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/modules/ModuleExports.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zav
{
class CandidatePieces;
struct PluginSearch;

/** Reads an environment variable, as std::getenv does: null when it is not set. */
using Environment = std::function<const char*(const char*)>;

/** What zav-scan knows of one plug-in format, as JUCE gives each format one AudioPluginFormat: its name,
    where its plug-ins are, what is one, when one needs scanning again, whether one is still there, and
    whether one is made of pieces (CandidatePieces). The search, the plan and the passes ask these and name no
    format. Every decision is the format's own, as in JUCE's AudioPluginFormat: a new format does not build
    until it has made each one (the helpers below give the common answers). */
class ScanFormat
{
public:
    virtual ~ScanFormat() = default;

    /** The format's name, as the protocol and JUCE name it. */
    virtual const char* getName() const = 0;

    /** The symbols a module of this format exports, one of which makes a file a candidate (takesModule); the
        names are static text. */
    virtual std::vector<EntrySymbol> getEntrySymbols() const = 0;

    /** The endings of the names of the regular files that may be candidates of this format (".so", matched
        in any case); none when its candidates are no plain files. */
    virtual std::vector<std::string_view> getFileSuffixes() const = 0;

    /** The folders searched when no path is given, by the format's environment variables or the usual ones.
     */
    virtual std::vector<std::string> getDefaultLocationsToSearch (const Environment& environment) const = 0;

    /** True when the folder is one candidate (a bundle), which the search does not enter. */
    virtual bool isBundle (const std::string& folder) const = 0;

    /** Adds the bundles that isBundle took, by path, under the paths searched (in their order), to the
        search, but for those that hold no plug-in: whether one does may depend on the others and their order
        (an LV2 plug-in URI that two bundles declare). */
    virtual void addBundles (const std::vector<std::string>& bundles,
                             const std::vector<std::string>& searched, PluginSearch& search) const = 0;

    /** True when a file with one of getFileSuffixes, exporting these of the entry symbols that the formats
        of its suffix name, is a candidate; named when it was given as a path itself, not found in a folder.
     */
    virtual bool takesModule (const ModuleExports& exports, bool named) const = 0;

    /** True when what the list knows of a candidate is out of date although the candidate's own modification
        time is the one listed. */
    virtual bool pluginNeedsRescanning (const std::string& candidate, const KnownFile& known) const = 0;

    /** False only when what the list names is certainly gone. */
    virtual bool doesPluginStillExist (const std::string& identifier) const = 0;

    /** How the format's candidates are scanned and listed in pieces, or null when they are not made of
        pieces. The object lives as long as the format. */
    virtual const CandidatePieces* getPieces() const = 0;

    /** NAME=value entries the scanner's environment gets for this format's scans, worked out once for a run.
     */
    virtual std::vector<std::string> getScannerEnvironment (const Environment& environment) const = 0;
};

/** Adds each bundle to the search as one candidate of the format, as it is. */
void addBundlesAsCandidates (const ScanFormat& format, const std::vector<std::string>& bundles,
                             PluginSearch& search);

/** True when the path ends with one of the format's file suffixes, in any case. */
bool mayBeFileOf (const ScanFormat& format, std::string_view path);

/** False only when the identifier is an absolute path that is certainly gone: a file in a folder that
    cannot be read may still be there, and an identifier that is no path (a URI) is not for the file system
    to judge (zav-scan/posix/, zav-scan/windows/). */
bool fileMayStillExist (const std::string& identifier);

/** True when zav-scan scans the format of that name on this platform: every format of the list but LADSPA on
    Windows, where JUCE hosts no LADSPA plug-in (the scanner takes it for an unknown format there). */
constexpr bool isFormatHostedHere ([[maybe_unused]] std::string_view name)
{
#ifdef _WIN32
    return name != ladspaFormat;
#else
    return true;
#endif
}

/** The formats zav-scan scans on this platform (isFormatHostedHere), in the protocol's order
    (ZAV_PLUGIN_FORMATS). */
const std::vector<const ScanFormat*>& allScanFormats();

/** The format of that name, or null. */
const ScanFormat* findScanFormat (std::string_view name);

/** The entry symbols of all formats, in the protocol's order. */
std::vector<EntrySymbol> allEntrySymbols();

/** The names of the formats zav-scan scans on this platform, in the protocol's order. */
std::vector<std::string> allFormatNames();

/** Their names as a person reads them ("VST2" for VST), in the same order. */
std::vector<std::string> allReadableScanFormatNames();

/** Each format of the list, defined in its own file: vstScanFormat() and the like. */
#define ZAV_DECLARE_SCAN_FORMAT(stem, name, readableName) const ScanFormat& stem##ScanFormat();
ZAV_PLUGIN_FORMATS (ZAV_DECLARE_SCAN_FORMAT)
#undef ZAV_DECLARE_SCAN_FORMAT
} // namespace zav
