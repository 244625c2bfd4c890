#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zav
{
/** Builds the PLUGIN element that describes one plug-in type. */
std::unique_ptr<juce::XmlElement> createPluginElement (const juce::PluginDescription& description);

/** Returns the whole result document, declaration included, for the descriptions in list order. */
juce::String createResultDocument (const juce::String& rootTagName,
                                   const juce::OwnedArray<juce::PluginDescription>& results);
} // namespace zav
