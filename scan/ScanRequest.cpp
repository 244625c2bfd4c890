#include "scan/ScanRequest.h"

#include "scan/ResultDocument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "scan/ArchitectureLabel.h"
#include "scan/ResultChannel.h"

#include <sys/stat.h>

#include <iostream>

namespace
{
const char* const resultNotWrittenMessage = "Error: The scan result could not be written";

const juce::String argumentAt (const juce::StringArray& arguments, int index)
{
    return index < arguments.size() ? arguments[index] : juce::String();
}

void reportError (const juce::String& message)
{
    std::cerr << message << std::endl;
}

// JUCE's own check on Linux accepts anything that is not a directory, and loading a FIFO or a device
// would block for ever in open(); only a regular file, after following links, can hold a plug-in.
bool isRegularFile (const juce::String& path)
{
    struct stat info;
    return ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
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
        reportError ("Error: Unknown plugin format: " + formatName);
        return ScanStatus::unknownFormat;
    }

    juce::VSTPluginFormat format;
    const auto fileOrIdentifier = argumentAt (arguments, 1);

    if (! format.fileMightContainThisPluginType (fileOrIdentifier) || ! isRegularFile (fileOrIdentifier))
    {
        reportError ("Error: Invalid file or identifier: " + fileOrIdentifier);
        return ScanStatus::invalidFileOrIdentifier;
    }

    ResultChannel channel;

    // Out before the plug-in runs, so the reader has it even when the plug-in crashes or hangs; a standard
    // output that cannot take it (or no descriptor left for its private copy) ends the run before any plug-in
    // code runs.
    if (! channel.writeLine ("Begin scan: format: " + format.getName() + "; fileOrIdentifier: " +
                             fileOrIdentifier.quoted() + "; architecture: " + zav::architectureLabel))
    {
        reportError (resultNotWrittenMessage);
        return ScanStatus::resultNotWritten;
    }

    channel.armExitGuard();

    juce::OwnedArray<juce::PluginDescription> results;
    findAllTypes (format, results, fileOrIdentifier);

    // The document goes out in one piece, so a reader never sees half of it unless the process died.
    const bool written = channel.writeLine (createResultDocument (rootTagName, results));
    channel.disarmExitGuard();

    if (! written)
    {
        reportError (resultNotWrittenMessage);
        return ScanStatus::resultNotWritten;
    }

    return ScanStatus::scanned;
}
