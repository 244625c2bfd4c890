#ifndef ZAV_SCAN_PROTOCOL_H
#define ZAV_SCAN_PROTOCOL_H

/* What the scanner and the programs that read it agree on: its exit statuses and their messages, the
   begin-scan line, the result document's root tag and the attributes of a description. Plain C and free of
   JUCE, so that the scanner, zav-scan, the tests and the C bare-load floor all include this one copy. */

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

/* The exit statuses of a run; any other end of the process means the scan did not finish. */
enum zav_scan_status
{
    ZAV_STATUS_SCANNED = 0,
    ZAV_STATUS_UNKNOWN_FORMAT = 1,
    ZAV_STATUS_INVALID_FILE_OR_IDENTIFIER = 2,
    /* the plug-in ended the process (exit, _exit, _Exit or exec) between the begin-scan line and the
       document's end */
    ZAV_STATUS_PLUGIN_QUIT = 3,
    /* the begin-scan line or the document could not be written whole to standard output */
    ZAV_STATUS_RESULT_NOT_WRITTEN = 4
};

/* The error lines on standard error; the first two are followed by the format or path, all by a line feed. */
#define ZAV_MESSAGE_UNKNOWN_FORMAT "Error: Unknown plugin format: "
#define ZAV_MESSAGE_INVALID_FILE_OR_IDENTIFIER "Error: Invalid file or identifier: "
#define ZAV_MESSAGE_PLUGIN_QUIT "Error: The plug-in called exit before the scan finished"
#define ZAV_MESSAGE_RESULT_NOT_WRITTEN "Error: The scan result could not be written"

/* After an empty result, when the dynamic loader said why: followed by its message (dlerror) and a line feed.
 */
#define ZAV_MESSAGE_NOT_LOADED "Could not load the module: "

/* Every plug-in format a scanner takes, once, in the order programs list them: the stem of its names in the
   code (zav-scan's vstScanFormat, the scanner's vstFormatScan, the constant vstFormat), its name as JUCE's
   format names itself, which the protocol carries, and the name a person reads. A format added here fails to
   build until zav-scan and the scanner each define their part of it. */
#define ZAV_PLUGIN_FORMATS(X)                                                                                \
    X (vst, "VST", "VST2")                                                                                   \
    X (vst3, "VST3", "VST3")                                                                                 \
    X (lv2, "LV2", "LV2")                                                                                    \
    X (ladspa, "LADSPA", "LADSPA")

/* With this environment variable set to 1, a request of an LV2 plug-in URI describes the whole bundle that
   lilv takes it from: standard output then starts with the bundle line, one plug-in line per URI that lilv
   takes from the bundle (lv2/Lv2PluginHolders.h; the asked one among them), each followed by a line feed, and
   then carries what a request of that bundle folder prints. Written before anything of the bundle is read, so
   a parent knows the bundle's plug-ins however its scan ends. Without a declaring bundle (a URI that only a
   dynamic manifest may name) the output is that of the URI's own request. */
#define ZAV_LV2_WHOLE_BUNDLE_VARIABLE "ZAV_LV2_WHOLE_BUNDLE"

/* With this environment variable set to a number P besides the one above, a bundle of more than P plug-ins
   is described in parts, so that scanners on several threads share it: its URIs, in the order of the plug-in
   lines, are dealt in turn to as many parts of at most P as it takes (lv2BundlePartOf), and the request
   describes the part that holds the asked URI, whose URIs alone the plug-in lines then name. */
#define ZAV_LV2_BUNDLE_PART_VARIABLE "ZAV_LV2_BUNDLE_PART"
#define ZAV_LV2_BUNDLE_LINE "LV2 bundle: "
#define ZAV_LV2_PLUGIN_LINE "LV2 plug-in: "

/* With this environment variable besides the whole-bundle one, set to a bundle folder that the parent found
   holds the asked URI and every plug-in its manifest declares (lv2/Lv2PluginHolders.h), the scanner reads
   that bundle's manifest alone instead of every manifest of the search path: when it reads to its end and
   declares the URI, that folder is the bundle and the plug-ins it declares are those lilv takes from it;
   else the bundle is looked for as without the variable. When the claim is true, the output is the one the
   search gives; the parent answers for it (the manifest alone cannot tell that a bundle elsewhere now
   declares the URI with a higher version). */
#define ZAV_LV2_HOLDER_VARIABLE "ZAV_LV2_HOLDER"

/* With this environment variable set to 1 besides the whole-bundle one, a scanner that read every manifest
   of the search path to find the bundle says what else it found: after the plug-in lines, for each bundle
   that holds every plug-in its manifest declares (other than the one named, unless the plug-in lines name a
   part of it), a holding line and one held line per URI lilv takes from it, each followed by a line feed,
   in the order lilv loads the bundles and of at most ZAV_LV2_HOLDING_LINES_LIMIT bytes in all (the bundles
   past that are left out). A parent may name such a bundle in ZAV_LV2_HOLDER_VARIABLE for a later scan of
   one of its URIs; one whose bundle no longer declares the URI only has that scanner search. */
#define ZAV_LV2_HOLDINGS_VARIABLE "ZAV_LV2_HOLDINGS"
#define ZAV_LV2_HOLDING_LINE "LV2 holding bundle: "
#define ZAV_LV2_HELD_LINE "LV2 held plug-in: "
#define ZAV_LV2_HOLDING_LINES_LIMIT (1024 * 1024)

/* The root element of the result document. */
#define ZAV_ROOT_TAG "VALIDPLUGINDESCRIPTIONS"

/* The label of the processor the program is built for, as the begin-scan line names it. The readers are
   built with the scanner, for the same processor, so they expect the same label. */
#if defined(__x86_64__) || defined(_M_X64)
#define ZAV_ARCHITECTURE_LABEL "x64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define ZAV_ARCHITECTURE_LABEL "arm64"
#elif defined(__i386__) || defined(_M_IX86)
#define ZAV_ARCHITECTURE_LABEL "x86"
#elif defined(__arm__)
#define ZAV_ARCHITECTURE_LABEL "arm"
#elif defined(__riscv) && __riscv_xlen == 64
#define ZAV_ARCHITECTURE_LABEL "riscv64"
#elif defined(__powerpc64__)
#define ZAV_ARCHITECTURE_LABEL "ppc64"
#else
#define ZAV_ARCHITECTURE_LABEL "unknown"
#endif

/** Writes the begin-scan line of a request, without its line feed, as snprintf does; returns its length.
    The path goes in double quotes, as JUCE quotes a text: no second quote where the path already has one. */
static inline int zav_format_begin_scan_line (char* buffer, size_t size, const char* format, const char* path)
{
    const size_t length = strlen (path);
    return snprintf (buffer, size, "Begin scan: format: %s; fileOrIdentifier: %s%s%s; architecture: %s",
                     format, path[0] == '"' ? "" : "\"", path,
                     length > 0 && path[length - 1] == '"' ? "" : "\"", ZAV_ARCHITECTURE_LABEL);
}

/** True when the path names a regular file once links are followed. Only such a file can hold a plug-in:
    opening a FIFO or a device named like one would block for ever. */
static inline int zav_is_regular_file (const char* path)
{
    struct stat info;
    return stat (path, &info) == 0 && S_ISREG (info.st_mode);
}

/** True when the path names an LV2 bundle folder, as the scanner takes one for LV2: a folder holding a
    regular manifest.ttl. */
static inline int zav_is_lv2_bundle_folder (const char* path)
{
    struct stat info;
    char manifest[4096];

    if (stat (path, &info) != 0 || ! S_ISDIR (info.st_mode) ||
        snprintf (manifest, sizeof (manifest), "%s/manifest.ttl", path) >= (int)sizeof (manifest))
        return 0;

    return zav_is_regular_file (manifest);
}

/* The form of an attribute's value in a PLUGIN description. */
enum zav_value_form
{
    ZAV_VALUE_TEXT,
    ZAV_VALUE_FORMAT_NAME,
    ZAV_VALUE_HEX32, /* lowercase hexadecimal, no leading zero */
    ZAV_VALUE_HEX64,
    ZAV_VALUE_FLAG, /* 0 or 1 */
    ZAV_VALUE_INT32 /* signed decimal */
};

struct zav_plugin_attribute
{
    const char* name;
    enum zav_value_form form;
    int optional;
};

/* The attributes of a PLUGIN description, in the order the scanner writes them; descriptiveName appears
   only when it differs from name, and uniqueId only when it differs from uid. As in JUCE's own XML, uid is
   JUCE's deprecatedUid and uniqueId its uniqueId: one id for VST, LV2 and LADSPA, two for VST3. */
static const struct zav_plugin_attribute zav_plugin_attributes[] = {
    {"name", ZAV_VALUE_TEXT, 0},          {"descriptiveName", ZAV_VALUE_TEXT, 1},
    {"format", ZAV_VALUE_FORMAT_NAME, 0}, {"category", ZAV_VALUE_TEXT, 0},
    {"manufacturer", ZAV_VALUE_TEXT, 0},  {"version", ZAV_VALUE_TEXT, 0},
    {"file", ZAV_VALUE_TEXT, 0},          {"uid", ZAV_VALUE_HEX32, 0},
    {"uniqueId", ZAV_VALUE_HEX32, 1},     {"isInstrument", ZAV_VALUE_FLAG, 0},
    {"fileTime", ZAV_VALUE_HEX64, 0},     {"infoUpdateTime", ZAV_VALUE_HEX64, 0},
    {"numInputs", ZAV_VALUE_INT32, 0},    {"numOutputs", ZAV_VALUE_INT32, 0},
    {"isShell", ZAV_VALUE_FLAG, 0}};

#ifdef __cplusplus

#include <cstddef>
#include <string>
#include <string_view>

namespace zav
{
/** The exit statuses of a run, as C++ names them. */
enum class ScanStatus : int
{
    scanned = ZAV_STATUS_SCANNED,
    unknownFormat = ZAV_STATUS_UNKNOWN_FORMAT,
    invalidFileOrIdentifier = ZAV_STATUS_INVALID_FILE_OR_IDENTIFIER,
    pluginQuit = ZAV_STATUS_PLUGIN_QUIT,
    resultNotWritten = ZAV_STATUS_RESULT_NOT_WRITTEN
};

inline constexpr std::string_view rootTag = ZAV_ROOT_TAG;

/** The format names, as the scanner takes them and JUCE's formats give them: vstFormat and the like. */
#define ZAV_FORMAT_NAME_CONSTANT(stem, name, readableName) inline constexpr const char* stem##Format = name;
ZAV_PLUGIN_FORMATS (ZAV_FORMAT_NAME_CONSTANT)
#undef ZAV_FORMAT_NAME_CONSTANT

/** Every format's name, in the list's order. */
inline constexpr const char* allFormats[] = {
#define ZAV_FORMAT_NAME(stem, name, readableName) name,
    ZAV_PLUGIN_FORMATS (ZAV_FORMAT_NAME)
#undef ZAV_FORMAT_NAME
};

/** Every format's name as a person reads it ("VST2" for VST), in the list's order. */
inline constexpr const char* allReadableFormatNames[] = {
#define ZAV_FORMAT_READABLE_NAME(stem, name, readableName) readableName,
    ZAV_PLUGIN_FORMATS (ZAV_FORMAT_READABLE_NAME)
#undef ZAV_FORMAT_READABLE_NAME
};

inline constexpr const char* architectureLabel = ZAV_ARCHITECTURE_LABEL;

/** Returns the begin-scan line of a request for the format and path, without its line feed. */
inline std::string beginScanLine (std::string_view format, std::string_view path)
{
    const std::string formatText (format), pathText (path);
    std::string line (static_cast<std::size_t> (
                          zav_format_begin_scan_line (nullptr, 0, formatText.c_str(), pathText.c_str())),
                      '\0');
    zav_format_begin_scan_line (line.data(), line.size() + 1, formatText.c_str(), pathText.c_str());
    return line;
}

/** How a scanner's standard output starts, against the begin-scan line of the request it was given. */
struct BeginScanLineReading
{
    enum class Kind
    {
        matches,             // the line of this request and its line feed; the document starts at end
        namesAnotherRequest, // a begin-scan line, but not this request's
        missing              // no begin-scan line at all
    };

    Kind kind = Kind::missing;
    std::size_t end = 0;
};

/** Reads the begin-scan line, line feed included, at the start of a scanner's standard output. */
inline BeginScanLineReading readBeginScanLine (std::string_view output, std::string_view format,
                                               std::string_view path)
{
    const auto expected = beginScanLine (format, path) + "\n";

    if (output.substr (0, expected.size()) == expected)
        return {BeginScanLineReading::Kind::matches, expected.size()};

    constexpr std::string_view prefix = "Begin scan:";
    return {output.substr (0, prefix.size()) == prefix ? BeginScanLineReading::Kind::namesAnotherRequest
                                                       : BeginScanLineReading::Kind::missing,
            0};
}

/** True when the path names a regular file once links are followed. */
inline bool isRegularFile (const std::string& path)
{
    return zav_is_regular_file (path.c_str()) != 0;
}
} // namespace zav

#endif /* __cplusplus */

#endif /* ZAV_SCAN_PROTOCOL_H */
