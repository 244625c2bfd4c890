#pragma once

#include "zav-scan/CandidateSearch.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zav
{
/** What one scanner run is asked to scan: a format, as JUCE names it, and the file, bundle folder or
    identifier it is given. */
struct FormatCandidate
{
    std::string format;
    std::string identifier;
};

/** The formats zav-scan scans, as JUCE names them: VST, VST3, LV2 and LADSPA. */
const std::vector<std::string>& knownFormats();

/** Reads an environment variable, as std::getenv does: null when it is not set. */
using Environment = std::function<const char*(const char*)>;

/** The folders searched for a format when no path is given. */
std::vector<std::string> defaultFolders (const std::string& format, const Environment& environment);

/** The candidates of each format found under some paths. */
struct FormatSearch
{
    std::map<std::string, CandidateSearch> byFormat; // each wanted format's candidates, sorted
    std::map<std::string, std::vector<std::string>>
        lv2Uris; // each LV2 bundle's plug-in URIs, by its manifest
    std::vector<std::string> warnings;
    std::string error; // a given path that is no candidate of any wanted format, nor a folder
};

/** Finds the candidates of the wanted formats under the paths: a `*.vst3` folder is a VST3 candidate and is
    not searched further; a folder with a manifest.ttl declaring plug-ins is an LV2 bundle candidate; a `*.so`
    file goes to VST when it exports VSTPluginMain or main, and to LADSPA when it exports ladspa_descriptor,
    as its ELF dynamic symbols say. A file that is no readable ELF object goes to VST, whose scanner judges
    it, and so does a file named as a path itself that exports neither. */
FormatSearch findFormatCandidates (const std::vector<std::string>& formats,
                                   const std::vector<std::string>& paths, bool pathsMustExist);

/** Orders the candidates so that an LV2 bundle with more plug-ins, whose scan takes longer, starts before
    one with fewer and before the other formats' candidates; otherwise the order stays. */
void startLargestBundlesFirst (std::vector<FormatCandidate>& candidates, const FormatSearch& search);

/** What the scanner's environment gets for LV2 scans: the specification bundles of its search path (the LV2
    default folders), found once here so that no scan reads every bundle's manifest to find them; nothing
    when a bundle's path holds the list's separator, and the scanner then finds them itself. */
std::vector<std::string> lv2ScannerEnvironment (const Environment& environment);

/** Like findFormatCandidates, each format over its own default folders. */
FormatSearch findInDefaultFolders (const std::vector<std::string>& formats, const Environment& environment);
} // namespace zav
