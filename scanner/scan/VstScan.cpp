#include "scan/FormatScans.h"

// JUCE's own check on Linux accepts anything that is not a directory, and loading a FIFO or a device would
// block for ever in open().
const FormatScan vstFormatScan{
    [] (const juce::String& path)
    {
        return juce::VSTPluginFormat().fileMightContainThisPluginType (path) &&
               zav_is_regular_file (path.toRawUTF8()) != 0;
    },
    [] (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& file)
    { juce::VSTPluginFormat().findAllTypesForFile (results, file); }};
