#pragma once

// What of each format differs between platforms: its usual folders and the endings of its files. Each
// platform answers in its folder (posix/, windows/); the formats' files make every other decision alike.

#include "zav-scan/formats/ScanFormat.h"

#include <string>
#include <string_view>
#include <vector>

namespace zav
{
/** The VST2 folders searched when no path is given: those of the format's variables when one is set, else
    the usual ones. */
std::vector<std::string> vstFoldersToSearch (const Environment& environment);

/** Which folders vstFoldersToSearch gives, as the help says it: "those of LXVST_PATH and VST_PATH, or ...".
 */
extern const char* const vstFoldersInWords;

/** The usual VST3 folders, which come after VST3_PATH's. */
std::vector<std::string> vst3UsualFolders (const Environment& environment);

/** The usual LV2 folders, which LV2_PATH replaces. */
std::vector<std::string> lv2UsualFolders (const Environment& environment);

/** The usual LADSPA folders, which LADSPA_PATH replaces. */
std::vector<std::string> ladspaUsualFolders (const Environment& environment);

/** The endings of a VST2 module's name: ".so", ".dll" on Windows. */
std::vector<std::string_view> vstFileSuffixes();

/** The endings of a VST3 module's name when it is a plain file, not a bundle: none, ".vst3" on Windows. */
std::vector<std::string_view> vst3FileSuffixes();

/** What of a VST3 bundle folder is scanned and listed: the bundle, or on Windows the module file inside it
    (Contents\x86_64-win\<bundle's name>) when there is one, which the scanner describes and JUCE lists. */
std::string vst3CandidateOf (const std::string& bundle);
} // namespace zav
