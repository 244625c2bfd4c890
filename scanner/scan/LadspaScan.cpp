#include "scan/FormatScans.h"

#include <ladspa.h>

#include <limits>
#include <memory>

namespace
{
juce::String textOf (const char* utf8)
{
    return utf8 != nullptr ? juce::String::fromUTF8 (utf8) : juce::String();
}

int countAudioPorts (const LADSPA_Descriptor& descriptor, LADSPA_PortDescriptor direction)
{
    int count = 0;

    for (unsigned long i = 0; i < descriptor.PortCount; ++i)
        if (LADSPA_IS_PORT_AUDIO (descriptor.PortDescriptors[i]) &&
            (descriptor.PortDescriptors[i] & direction) != 0)
            ++count;

    return count;
}
} // namespace

void findLadspaTypes (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& file)
{
    // Opened before JUCE's instances and held after them, so the library loads once and its descriptors stay
    // valid from one instance to the next.
    juce::DynamicLibrary library (
        juce::File::getCurrentWorkingDirectory().getChildFile (file).getFullPathName());

    const auto entry =
        reinterpret_cast<LADSPA_Descriptor_Function> (library.getFunction ("ladspa_descriptor"));

    if (entry == nullptr)
        return;

    // JUCE 7.0.5 instantiates only descriptor 0, lists none when that one refuses, and fills every
    // description from it but the name, reading texts as Latin-1. Here each descriptor is instantiated the
    // way JUCE creates it, by its index, and described alone when it can be. The uid is that index, by
    // which JUCE creates the plug-in.
    juce::LADSPAPluginFormat format;

    for (unsigned long index = 0; index <= static_cast<unsigned long> (std::numeric_limits<int>::max());
         ++index)
    {
        const auto* descriptor = entry (index);

        if (descriptor == nullptr)
            break;

        juce::PluginDescription wanted;
        wanted.fileOrIdentifier = file;
        wanted.uniqueId = wanted.deprecatedUid = static_cast<int> (index);

        const auto instance = format.createInstanceFromDescription (wanted, 44100.0, 512);

        if (instance == nullptr)
            continue;

        auto description = std::make_unique<juce::PluginDescription> (instance->getPluginDescription());
        description->uniqueId = description->deprecatedUid = static_cast<int> (index);
        description->name =
            descriptor->Name != nullptr ? textOf (descriptor->Name) : juce::String ("Unknown");
        description->manufacturerName = textOf (descriptor->Maker);
        description->numInputChannels = countAudioPorts (*descriptor, LADSPA_PORT_INPUT);
        description->numOutputChannels = countAudioPorts (*descriptor, LADSPA_PORT_OUTPUT);
        results.add (std::move (description));
    }
}

const FormatScan ladspaFormatScan{[] (const juce::String& path) {
                                      return path.endsWithIgnoreCase (".so") &&
                                             zav_is_regular_file (path.toRawUTF8()) != 0;
                                  },
                                  findLadspaTypes};
