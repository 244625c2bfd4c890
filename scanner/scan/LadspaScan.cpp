#include "scan/FormatScans.h"

#include <ladspa.h>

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
    // Opened before JUCE's scan and held after it, so the library loads once and its descriptors stay valid.
    juce::DynamicLibrary library (
        juce::File::getCurrentWorkingDirectory().getChildFile (file).getFullPathName());

    juce::LADSPAPluginFormat format;
    const auto firstNew = results.size();
    format.findAllTypesForFile (results, file);

    const auto entry =
        reinterpret_cast<LADSPA_Descriptor_Function> (library.getFunction ("ladspa_descriptor"));

    if (entry == nullptr)
        return;

    // JUCE 7.0.5 fills every description from descriptor 0 but the name, and reads texts as Latin-1. Its uid
    // is the descriptor's index, by which JUCE creates the plug-in, so it stays.
    for (auto i = firstNew; i < results.size(); ++i)
    {
        auto& description = *results.getUnchecked (i);

        if (const auto* descriptor = entry (static_cast<unsigned long> (description.uniqueId)))
        {
            description.name =
                descriptor->Name != nullptr ? textOf (descriptor->Name) : juce::String ("Unknown");
            description.manufacturerName = textOf (descriptor->Maker);
            description.numInputChannels = countAudioPorts (*descriptor, LADSPA_PORT_INPUT);
            description.numOutputChannels = countAudioPorts (*descriptor, LADSPA_PORT_OUTPUT);
        }
    }
}
