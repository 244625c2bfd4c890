#include "scan/ScanRequest.h"

#include "scan/ResultDocument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "lv2/Lv2Bundles.h"
#include "scan/FormatScans.h"
#include "scan/ScanGuards.h"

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

struct Format
{
    const char* name; // as JUCE names its format
    const FormatScan& scan;
};

const Format formats[] = {
#define ZAV_SCANNER_FORMAT(stem, name, readableName) {name, stem##FormatScan},
    ZAV_PLUGIN_FORMATS (ZAV_SCANNER_FORMAT)
#undef ZAV_SCANNER_FORMAT
};

const Format* formatNamed (const juce::String& name)
{
    // A format JUCE does not host on this platform has no scan, and is as unknown as any other name.
    for (const auto& format : formats)
        if (name == format.name && format.scan.accepts != nullptr)
            return &format;

    return nullptr;
}

/** A request of an LV2 URI carried out as the request of its bundle (see ZAV_LV2_WHOLE_BUNDLE_VARIABLE). */
struct WholeBundle
{
    juce::String folder;
    juce::String leadingLines; // each ended by a line feed
    juce::StringArray part;    // the plug-ins described when the bundle is shared out in parts; empty: all
};

// The part size a parent asks for (ZAV_LV2_BUNDLE_PART_VARIABLE): 0, the whole bundle, unless it is a number.
std::size_t bundlePartSize()
{
    const auto* given = std::getenv (ZAV_LV2_BUNDLE_PART_VARIABLE);
    const auto text = juce::String (given != nullptr ? given : "");

    if (text.isEmpty() || text.length() > 9 || ! text.containsOnly ("0123456789"))
        return 0;

    return (std::size_t)text.getLargeIntValue();
}

// The URIs of the bundle that the request describes: the part that holds the asked one, or all of them.
juce::StringArray urisDescribed (const juce::StringArray& takenFromHere, const juce::String& asked)
{
    std::vector<std::string> uris;

    for (const auto& uri : takenFromHere)
        uris.push_back (uri.toStdString());

    juce::StringArray part;

    for (const auto& uri : zav::lv2BundlePartOf (uris, asked.toStdString(), bundlePartSize()))
        part.add (juce::String::fromUTF8 (uri.c_str()));

    return part.isEmpty() ? takenFromHere : part;
}

bool isSet (const char* variable, const char* value)
{
    const auto* given = std::getenv (variable);
    return given != nullptr && std::strcmp (given, value) == 0;
}

// A name with a line break cannot stand on a line of its own.
bool breaksLine (const juce::String& text)
{
    return text.containsAnyOf ("\r\n");
}

bool breaksLine (const std::string& text)
{
    return text.find_first_of ("\r\n") != std::string::npos;
}

// The bundle the parent names as the URI's holder, when its manifest bears that out; else the search's.
Lv2Declaration declarationOf (const juce::String& uri)
{
    if (const auto* holder = std::getenv (ZAV_LV2_HOLDER_VARIABLE); holder != nullptr && *holder != '\0')
        if (auto given = findLv2DeclarationIn (juce::String::fromUTF8 (holder), uri);
            given.bundle != juce::File())
            return given;

    return findLv2Declaration (uri);
}

// The holding lines of the other bundles the search found (ZAV_LV2_HOLDINGS_VARIABLE), each bundle whole
// or not at all, up to the protocol's limit.
juce::String holdingLines (const Lv2Declaration& declaration, bool namesPart)
{
    const auto named = declaration.bundle.getFullPathName().toStdString();
    std::string lines;

    for (const auto& holding : declaration.holdings)
    {
        if ((holding.folder == named && ! namesPart) || breaksLine (holding.folder) ||
            std::any_of (holding.uris.begin(), holding.uris.end(),
                         [] (const std::string& uri) { return breaksLine (uri); }))
            continue;

        auto bundleLines = ZAV_LV2_HOLDING_LINE + holding.folder + "\n";

        for (const auto& uri : holding.uris)
            bundleLines += ZAV_LV2_HELD_LINE + uri + "\n";

        if (lines.size() + bundleLines.size() > ZAV_LV2_HOLDING_LINES_LIMIT)
            break;

        lines += bundleLines;
    }

    return juce::String::fromUTF8 (lines.data(), (int)lines.size());
}

std::optional<WholeBundle> wholeBundleFor (const Format& format, const juce::String& identifier)
{
    if (! isSet (ZAV_LV2_WHOLE_BUNDLE_VARIABLE, "1") || std::strcmp (format.name, zav::lv2Format) != 0 ||
        ! looksLikeLv2Uri (identifier))
        return std::nullopt;

    const auto declaration = declarationOf (identifier);
    const auto folder = declaration.bundle.getFullPathName();

    // The URI's own request is carried out when the bundle's lines cannot be written.
    if (declaration.bundle == juce::File() || breaksLine (folder) ||
        std::any_of (declaration.takenFromHere.begin(), declaration.takenFromHere.end(),
                     [] (const juce::String& uri) { return breaksLine (uri); }))
        return std::nullopt;

    WholeBundle whole{folder, ZAV_LV2_BUNDLE_LINE + folder + "\n", {}};
    const auto described = urisDescribed (declaration.takenFromHere, identifier);

    for (const auto& uri : described)
        whole.leadingLines << ZAV_LV2_PLUGIN_LINE << uri << "\n";

    if (described.size() < declaration.takenFromHere.size())
        whole.part = described;

    if (isSet (ZAV_LV2_HOLDINGS_VARIABLE, "1"))
        whole.leadingLines << holdingLines (declaration, ! whole.part.isEmpty());

    return whole;
}

// The plug-in's code runs inside this call. JUCE catches what the plug-in throws, so anything that still
// escapes is a fault of the host side: noexcept turns it into std::terminate and an abort, instead of a
// scan that looks finished.
void findAllTypes (const Format& format, juce::OwnedArray<juce::PluginDescription>& results,
                   const juce::String& fileOrIdentifier, const juce::StringArray& bundlePart) noexcept
{
    bundlePart.isEmpty() ? format.scan.findAllTypes (results, fileOrIdentifier)
                         : findLv2BundleTypes (results, fileOrIdentifier, bundlePart);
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

    if (! format->scan.accepts (fileOrIdentifier))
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
    juce::StringArray bundlePart;

    if (const auto whole = wholeBundleFor (*format, fileOrIdentifier))
    {
        scanned = whole->folder;
        leadingLines = whole->leadingLines;
        bundlePart = whole->part;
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
    findAllTypes (*format, results, scanned, bundlePart);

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
