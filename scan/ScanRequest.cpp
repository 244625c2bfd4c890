#include "scan/ScanRequest.h"

#include "scan/ResultDocument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <unistd.h>

#include <cerrno>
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

// The document goes out in one piece, so a reader never sees half of it unless the process died.
void writeWhole (int descriptor, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (descriptor, data, size);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            return;
        }

        data += written;
        size -= (size_t)written;
    }
}

void printLine (const juce::String& text)
{
    const auto line = (text + "\n").toStdString();
    std::cout.flush();
    writeWhole (STDOUT_FILENO, line.data(), line.size());
}
} // namespace

const char* architectureLabel()
{
#if defined(__x86_64__) || defined(_M_X64)
    return "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__)
    return "ppc64";
#else
    return "unknown";
#endif
}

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

    if (! format.fileMightContainThisPluginType (fileOrIdentifier))
    {
        reportError ("Error: Invalid file or identifier: " + fileOrIdentifier);
        return ScanStatus::invalidFileOrIdentifier;
    }

    // Out before the plug-in runs, so the reader has it even when the plug-in crashes or hangs.
    printLine ("Begin scan: format: " + format.getName() +
               "; fileOrIdentifier: " + fileOrIdentifier.quoted() + "; architecture: " + architectureLabel());

    juce::OwnedArray<juce::PluginDescription> results;
    format.findAllTypesForFile (results, fileOrIdentifier);

    printLine (createResultDocument (rootTagName, results));
    return ScanStatus::scanned;
}
