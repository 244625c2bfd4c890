#pragma once

// JUCE's PluginDescription, without the rest of juce_audio_processors: the class needs nothing but juce_core
// (String, File, Time, XmlElement), so zav-scan compiles it alone (JucePluginDescription.cpp) on juce_core,
// and carries none of the plug-in hosts, JUCE's copies of serd, sord and lilv, or the image libraries that
// the whole module brings. A file that includes juce_audio_processors.h must not include this too.
#include <juce_core/juce_core.h>

#include <juce_audio_processors/processors/juce_PluginDescription.h>
