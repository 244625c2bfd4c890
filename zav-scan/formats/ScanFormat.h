#pragma once

#include "zav-scan/ElfSymbols.h"
#include "zav-scan/PluginList.h"

#include <functional>
#include <initializer_list>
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
   format. */
class ScanFormat
{
public:
    virtual ~ScanFormat() = default;

    /** The format's name, as the protocol and JUCE name it. */
    virtual const char* getName() const = 0;

    /** The folders searched when no path is given, by the format's environment variables or the usual ones.
     */
    virtual std::vector<std::string> getDefaultLocationsToSearch (const Environment& environment) const = 0;

    /** True when the folder is one candidate (a bundle), which the search does not enter. */
    virtual bool isBundle (const std::string& folder) const;

    /** Adds a bundle that isBundle took to the search, unless it holds no plug-in. */
    virtual void addBundle (const std::string& bundle, PluginSearch& search) const;

    /** True when shared objects (`*.so` files) can be candidates of this format. */
    virtual bool takesSharedObjects() const;

    /** True when a shared object exporting these entry points is a candidate; named when it was given as a
        path itself, not found in a folder. */
    virtual bool takesSharedObject (const ElfEntryPoints& exports, bool named) const;

    /** True when what the list knows of a candidate is out of date although the candidate's own modification
        time is the one listed. */
    virtual bool pluginNeedsRescanning (const std::string& candidate, const KnownFile& known) const;

    /** False only when what the list names is certainly gone: a file in a folder that cannot be read may
       still be there, and an identifier that is no path (a URI) is not for the file system to judge. */
    virtual bool doesPluginStillExist (const std::string& identifier) const;

    /** How the format's candidates are scanned and listed in pieces, or null when they are not made of
        pieces. The object lives as long as the format. */
    virtual const CandidatePieces* getPieces() const;

    /** NAME=value entries the scanner's environment gets for this format's scans, worked out once for a run;
        none by default. */
    virtual std::vector<std::string> getScannerEnvironment (const Environment& environment) const;
};

/** The usual folders of a format: those under the home folder (when HOME is set), then the system's. */
std::vector<std::string> usualFolders (const Environment& environment,
                                       std::initializer_list<const char*> inHome,
                                       std::initializer_list<const char*> inSystem);

/** The formats zav-scan scans, in the protocol's order. */
const std::vector<const ScanFormat*>& allScanFormats();

/** The format of that name, or null. */
const ScanFormat* findScanFormat (std::string_view name);

/** The names of all formats, in the protocol's order. */
std::vector<std::string> allFormatNames();

const ScanFormat& vstScanFormat();
const ScanFormat& vst3ScanFormat();
const ScanFormat& lv2ScanFormat();
const ScanFormat& ladspaScanFormat();
} // namespace zav
