#include "scan/ResultDocument.h"

#include "scan/TextRepair.h"

namespace zav
{
namespace
{
// JUCE decodes a plug-in's ill-formed text into surrogates or values beyond Unicode, which no XML
// character reference may name; those become U+FFFD, every real character stays as it is.
void setText (juce::XmlElement& element, const char* name, const juce::String& value)
{
    element.setAttribute (name, withUnicodeScalarsOnly (value));
}

juce::String flag (bool value)
{
    return value ? "1" : "0";
}

// toHexString of an int64 writes the bits as unsigned, which is what a host expects for a time.
juce::String millisecondsAsHex (juce::Time time)
{
    return juce::String::toHexString (time.toMilliseconds());
}
} // namespace

std::unique_ptr<juce::XmlElement> createPluginElement (const juce::PluginDescription& description)
{
    auto element = std::make_unique<juce::XmlElement> ("PLUGIN");

    setText (*element, "name", description.name);

    if (description.descriptiveName != description.name)
        setText (*element, "descriptiveName", description.descriptiveName);

    setText (*element, "format", description.pluginFormatName);
    setText (*element, "category", description.category);
    setText (*element, "manufacturer", description.manufacturerName);
    setText (*element, "version", description.version);
    setText (*element, "file", description.fileOrIdentifier);
    // JUCE's own XML: uid holds deprecatedUid, uniqueId uniqueId. The two are one id in JUCE's VST, LV2 and
    // LADSPA formats, whose documents keep uid alone; JUCE's VST3 format hashes the class id two ways.
    element->setAttribute ("uid", juce::String::toHexString (description.deprecatedUid));

    if (description.uniqueId != description.deprecatedUid)
        element->setAttribute ("uniqueId", juce::String::toHexString (description.uniqueId));

    element->setAttribute ("isInstrument", flag (description.isInstrument));
    element->setAttribute ("fileTime", millisecondsAsHex (description.lastFileModTime));
    element->setAttribute ("infoUpdateTime", millisecondsAsHex (description.lastInfoUpdateTime));
    element->setAttribute ("numInputs", juce::String (description.numInputChannels));
    element->setAttribute ("numOutputs", juce::String (description.numOutputChannels));
    element->setAttribute ("isShell", flag (description.hasSharedContainer));
    return element;
}

juce::String createResultDocument (const juce::String& rootTagName,
                                   const juce::OwnedArray<juce::PluginDescription>& results)
{
    juce::XmlElement root (rootTagName);

    // Prepended from the last, because appending walks the whole list of children each time: a shell of
    // thousands of members would cost a quadratic walk.
    for (auto index = results.size(); --index >= 0;)
        root.prependChildElement (createPluginElement (*results.getUnchecked (index)).release());

    // The default format: declaration, CR LF line ends, attributes wrapped after 60 bytes.
    return root.toString();
}
} // namespace zav
