#include "scan/ScanRequest.h"

#include "scan/ResultDocument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "scan/FormatScans.h"
#include "scan/LoaderRefusal.h"
#include "scan/ResultChannel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

namespace
{
const juce::String argumentAt (const juce::StringArray& arguments, int index)
{
    return index < arguments.size() ? arguments[index] : juce::String();
}

void reportError (const juce::String& message)
{
    std::cerr << message << std::endl;
}

bool isDirectory (const juce::String& path)
{
    struct stat info;
    return ::stat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode);
}

// JUCE's own check on Linux accepts anything that is not a directory, and loading a FIFO or a device
// would block for ever in open().
bool isRegularFile (const juce::String& path)
{
    return zav_is_regular_file (path.toRawUTF8());
}

bool acceptsVstFile (const juce::String& path)
{
    return juce::VSTPluginFormat().fileMightContainThisPluginType (path) && isRegularFile (path);
}

// A VST3 plug-in on Linux is a bundle folder; JUCE would also take a plain file of that name.
bool acceptsVst3Bundle (const juce::String& path)
{
    return path.endsWithIgnoreCase (".vst3") && isDirectory (path);
}

bool acceptsLadspaFile (const juce::String& path)
{
    return path.endsWithIgnoreCase (".so") && isRegularFile (path);
}

// An LV2 identifier is a plug-in URI, or a bundle folder whose every plug-in is described.
bool acceptsLv2Identifier (const juce::String& identifier)
{
    return looksLikeLv2Uri (identifier) || isLv2BundleFolder (identifier);
}

void findLv2TypesOf (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& identifier)
{
    if (looksLikeLv2Uri (identifier))
        findLv2Types (results, identifier);
    else
        findLv2BundleTypes (results, identifier);
}

void findVstTypes (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& file)
{
    juce::VSTPluginFormat().findAllTypesForFile (results, file);
}

struct Format
{
    const char* name; // as JUCE names its format
    bool (*accepts) (const juce::String&);
    void (*findAllTypes) (juce::OwnedArray<juce::PluginDescription>&, const juce::String&);
};

const Format formats[] = {{zav::vstFormat, acceptsVstFile, findVstTypes},
                          {zav::vst3Format, acceptsVst3Bundle, findVst3Types},
                          {zav::lv2Format, acceptsLv2Identifier, findLv2TypesOf},
                          {zav::ladspaFormat, acceptsLadspaFile, findLadspaTypes}};

const Format* formatNamed (const juce::String& name)
{
    for (const auto& format : formats)
        if (name == format.name)
            return &format;

    return nullptr;
}

/** A request of an LV2 URI carried out as the request of its bundle (see ZAV_LV2_WHOLE_BUNDLE_VARIABLE). */
struct WholeBundle
{
    juce::String folder;
    juce::String leadingLines; // each ended by a line feed
};

std::optional<WholeBundle> wholeBundleFor (const Format& format, const juce::String& identifier)
{
    const auto* mode = std::getenv (ZAV_LV2_WHOLE_BUNDLE_VARIABLE);

    if (mode == nullptr || juce::String (mode) != "1" || std::strcmp (format.name, zav::lv2Format) != 0 ||
        ! looksLikeLv2Uri (identifier))
        return std::nullopt;

    const auto declaration = findLv2Declaration (identifier);
    const auto folder = declaration.bundle.getFullPathName();

    // A name with a line break cannot stand on a line of its own: the URI's own request is carried out then.
    auto breaksLine = [] (const juce::String& text) { return text.containsAnyOf ("\r\n"); };

    if (declaration.bundle == juce::File() || breaksLine (folder) ||
        std::any_of (declaration.firstDeclaredHere.begin(), declaration.firstDeclaredHere.end(), breaksLine))
        return std::nullopt;

    WholeBundle whole{folder, ZAV_LV2_BUNDLE_LINE + folder + "\n"};

    for (const auto& uri : declaration.firstDeclaredHere)
        whole.leadingLines << ZAV_LV2_PLUGIN_LINE << uri << "\n";

    return whole;
}

// The plug-in's code runs inside this call. JUCE catches what the plug-in throws, so anything that still
// escapes is a fault of the host side: noexcept turns it into std::terminate and an abort, instead of a
// scan that looks finished.
void findAllTypes (const Format& format, juce::OwnedArray<juce::PluginDescription>& results,
                   const juce::String& fileOrIdentifier) noexcept
{
    format.findAllTypes (results, fileOrIdentifier);
}
} // namespace

std::optional<zav::ScanStatus> refuseBadRequest (const juce::StringArray& arguments)
{
    const auto formatName = argumentAt (arguments, 0);

    // Checked before the format exists, so an unknown format never touches the file system.
    const auto* format = formatNamed (formatName);

    if (format == nullptr)
    {
        reportError (ZAV_MESSAGE_UNKNOWN_FORMAT + formatName);
        return zav::ScanStatus::unknownFormat;
    }

    const auto fileOrIdentifier = argumentAt (arguments, 1);

    if (! format->accepts (fileOrIdentifier))
    {
        reportError (ZAV_MESSAGE_INVALID_FILE_OR_IDENTIFIER + fileOrIdentifier);
        return zav::ScanStatus::invalidFileOrIdentifier;
    }

    return std::nullopt;
}

zav::ScanStatus runScanRequest (const juce::StringArray& arguments, const juce::String& rootTagName)
{
    // Checked again here: the file may have changed since the entry's check.
    if (const auto refused = refuseBadRequest (arguments))
        return *refused;

    const auto* format = formatNamed (argumentAt (arguments, 0));
    const auto fileOrIdentifier = argumentAt (arguments, 1);

    ResultChannel channel;
    auto scanned = fileOrIdentifier;
    juce::String leadingLines;

    if (const auto whole = wholeBundleFor (*format, fileOrIdentifier))
    {
        scanned = whole->folder;
        leadingLines = whole->leadingLines;
    }

    // Out before the plug-in runs, so the reader has it even when the plug-in crashes or hangs; a standard
    // output that cannot take it (or no descriptor left for its private copy) ends the run before any plug-in
    // code runs.
    if (! channel.writeLine (
            leadingLines +
            juce::String::fromUTF8 (
                zav::beginScanLine (std::string (format->name), scanned.toStdString()).c_str())))
    {
        reportError (ZAV_MESSAGE_RESULT_NOT_WRITTEN);
        return zav::ScanStatus::resultNotWritten;
    }

    channel.armExitGuard();

    juce::OwnedArray<juce::PluginDescription> results;
    findAllTypes (*format, results, scanned);

    // JUCE keeps to itself why the loader refused a module (a missing library, say), which a reader of
    // standard error wants to know; a module that loaded and holds no plug-in gives no such line.
    if (results.isEmpty())
        if (const auto why = zav::lastLoaderRefusal(); ! why.empty())
            reportError (juce::String (ZAV_MESSAGE_NOT_LOADED) + juce::String::fromUTF8 (why.c_str()));

    // The document goes out in one piece, so a reader never sees half of it unless the process died.
    const bool written = channel.writeLine (zav::createResultDocument (rootTagName, results));
    channel.disarmExitGuard();

    if (! written)
    {
        reportError (ZAV_MESSAGE_RESULT_NOT_WRITTEN);
        return zav::ScanStatus::resultNotWritten;
    }

    return zav::ScanStatus::scanned;
}
