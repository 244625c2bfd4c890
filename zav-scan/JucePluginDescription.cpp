#include "zav-scan/JucePluginDescription.h"

#include <juce_audio_processors/processors/juce_PluginDescription.cpp>
