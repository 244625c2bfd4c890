#include "scan/ResultDocument.h"

#include "scan/TextRepair.h"

#include "protocol/ScanProtocol.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace zav
{
namespace
{
// One attribute's value before it is written: text, a 32-bit number, a time or a flag.
struct AttributeValue
{
    const char* name;
    juce::String text;
    juce::int64 number = 0;
    bool repeatsAnother = false; // an optional attribute is left out when it would repeat another one
};

juce::String written (const AttributeValue& value, zav_value_form form)
{
    switch (form)
    {
    // JUCE decodes a plug-in's ill-formed text into surrogates or values beyond Unicode, which no XML
    // character reference may name; those become U+FFFD, every real character stays as it is.
    case ZAV_VALUE_TEXT:
    case ZAV_VALUE_FORMAT_NAME:
        return withUnicodeScalarsOnly (value.text);
    case ZAV_VALUE_HEX32: // as unsigned, so -1 is ffffffff
        return juce::String::toHexString (static_cast<int> (value.number));
    // toHexString of an int64 writes the bits as unsigned, which is what a host expects for a time.
    case ZAV_VALUE_HEX64:
        return juce::String::toHexString (value.number);
    case ZAV_VALUE_FLAG:
        return value.number != 0 ? "1" : "0";
    case ZAV_VALUE_INT32:
        return juce::String (value.number);
    }

    return {};
}
} // namespace

// The attributes come in the order, and take the forms, of the protocol's table.
std::unique_ptr<juce::XmlElement> createPluginElement (const juce::PluginDescription& d)
{
    const AttributeValue values[] = {{"name", d.name},
                                     {"descriptiveName", d.descriptiveName, 0, d.descriptiveName == d.name},
                                     {"format", d.pluginFormatName},
                                     {"category", d.category},
                                     {"manufacturer", d.manufacturerName},
                                     {"version", d.version},
                                     {"file", d.fileOrIdentifier},
                                     // JUCE's own XML: uid holds deprecatedUid, uniqueId uniqueId. JUCE's
                                     // VST, LV2 and LADSPA formats give one id, its VST3 format two.
                                     {"uid", {}, d.deprecatedUid},
                                     {"uniqueId", {}, d.uniqueId, d.uniqueId == d.deprecatedUid},
                                     {"isInstrument", {}, d.isInstrument},
                                     {"fileTime", {}, d.lastFileModTime.toMilliseconds()},
                                     {"infoUpdateTime", {}, d.lastInfoUpdateTime.toMilliseconds()},
                                     {"numInputs", {}, d.numInputChannels},
                                     {"numOutputs", {}, d.numOutputChannels},
                                     {"isShell", {}, d.hasSharedContainer}};
    static_assert (std::size (values) == std::size (zav_plugin_attributes),
                   "each attribute of the protocol's table needs its value here");

    auto element = std::make_unique<juce::XmlElement> ("PLUGIN");

    for (const auto& attribute : zav_plugin_attributes)
    {
        const auto* value = std::find_if (std::begin (values), std::end (values),
                                          [&] (const AttributeValue& v)
                                          { return std::strcmp (v.name, attribute.name) == 0; });
        jassert (value != std::end (values));

        // descriptiveName appears only when it differs from name, uniqueId only when it differs from uid.
        if (value == std::end (values) || (attribute.optional != 0 && value->repeatsAnother))
            continue;

        element->setAttribute (attribute.name, written (*value, attribute.form));
    }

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
