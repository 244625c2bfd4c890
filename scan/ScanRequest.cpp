#include "scan/ScanRequest.h"

#include "scan/ResultDocument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "scan/ResultChannel.h"

#include <dlfcn.h>

#include <iostream>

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

// The plug-in's code runs inside this call. JUCE catches what the plug-in throws, so anything that still
// escapes is a fault of the host side: noexcept turns it into std::terminate and an abort, instead of a
// scan that looks finished.
void findAllTypes (juce::VSTPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& results,
                   const juce::String& fileOrIdentifier) noexcept
{
    format.findAllTypesForFile (results, fileOrIdentifier);
}
} // namespace

ScanStatus runScanRequest (const juce::StringArray& arguments, const juce::String& rootTagName)
{
    const auto formatName = argumentAt (arguments, 0);

    // Checked before the format exists, so an unknown format never touches the file system.
    if (formatName != "VST")
    {
        reportError (ZAV_MESSAGE_UNKNOWN_FORMAT + formatName);
        return ScanStatus::unknownFormat;
    }

    juce::VSTPluginFormat format;
    const auto fileOrIdentifier = argumentAt (arguments, 1);

    // JUCE's own check on Linux accepts anything that is not a directory, and loading a FIFO or a device
    // would block for ever in open().
    if (! format.fileMightContainThisPluginType (fileOrIdentifier) ||
        ! zav_is_regular_file (fileOrIdentifier.toRawUTF8()))
    {
        reportError (ZAV_MESSAGE_INVALID_FILE_OR_IDENTIFIER + fileOrIdentifier);
        return ScanStatus::invalidFileOrIdentifier;
    }

    ResultChannel channel;

    // Out before the plug-in runs, so the reader has it even when the plug-in crashes or hangs.
    channel.writeLine (juce::String::fromUTF8 (
        zav::beginScanLine (format.getName().toStdString(), fileOrIdentifier.toStdString()).c_str()));

    channel.armExitGuard();

    juce::OwnedArray<juce::PluginDescription> results;
    ::dlerror();
    findAllTypes (format, results, fileOrIdentifier);

    // JUCE keeps to itself why it could not load a module (a missing library, no entry point), which a reader
    // of standard error wants to know.
    if (results.isEmpty())
        if (const auto* why = ::dlerror())
            reportError (juce::String (ZAV_MESSAGE_NOT_LOADED) + why);

    // The document goes out in one piece, so a reader never sees half of it unless the process died.
    channel.writeLine (zav::createResultDocument (rootTagName, results));
    channel.disarmExitGuard();
    return ScanStatus::scanned;
}
