#include "scan/FormatScans.h"

#include "scan/Vst3FactoryGuard.h"

#include "util/FileSystem.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <sys/stat.h>

#include <cstring>

namespace
{
using namespace Steinberg;

// JUCE's reading of a text (up to its terminator, trimmed) over the first `length` characters of the field.
template <std::size_t size> juce::String textOf (const char8 (&field)[size], std::size_t length = size)
{
    char copy[size + 1] = {};
    std::memcpy (copy, field, length);
    return juce::String (juce::CharPointer_UTF8 (copy)).trim();
}

template <std::size_t size> juce::String textOf (const char16 (&field)[size])
{
    char16 copy[size + 1] = {};
    std::memcpy (copy, field, sizeof (field));
    return juce::String (
               juce::CharPointer_UTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (copy)))
        .trim();
}

template <typename ClassInfo2OrW>
void describeFrom (juce::PluginDescription& description, const ClassInfo2OrW& info)
{
    description.version = textOf (info.version);
    description.category = textOf (info.subCategories);

    if (description.manufacturerName.isEmpty())
        description.manufacturerName = textOf (info.vendor);
}

// The first audio class whose name JUCE read as the description's: JUCE describes no later class of the same
// name. JUCE read each text field of the guarded factory one character short of its array.
const zav::Vst3ClassInfos* describedClass (const juce::PluginDescription& description,
                                           const zav::Vst3FactoryInfos& infos)
{
    for (const auto& [index, infosOfClass] : infos.classes)
    {
        const auto& info = infosOfClass.info;

        if (info.has_value() &&
            textOf (info->category, sizeof (info->category) - 1) == kVstAudioEffectClass &&
            textOf (info->name, sizeof (info->name) - 1) == description.name)
            return &infosOfClass;
    }

    return nullptr;
}

// The texts of JUCE 7.0.5's createPluginDescription, each read from the whole field and no further: JUCE
// reads a field up to its terminator, past the array when the plug-in filled it to the last byte.
void describeFromWholeFields (juce::PluginDescription& description, const zav::Vst3FactoryInfos& infos)
{
    const auto* described = describedClass (description, infos);

    if (described == nullptr)
        return;

    description.name = description.descriptiveName = textOf (described->info->name);
    description.manufacturerName =
        infos.factory.has_value() ? textOf (infos.factory->vendor) : juce::String();

    if (described->infoW.has_value())
        describeFrom (description, *described->infoW);
    else if (described->info2.has_value())
        describeFrom (description, *described->info2);

    if (description.category.isEmpty())
        description.category = textOf (described->info->category);

    description.isInstrument = description.category.containsIgnoreCase ("Instrument");
}

// JUCE on Windows loads a VST3 plug-in from its module file alone, which a bundle folder holds at
// Contents\x86_64-win\<bundle's name>; a JUCE host there keeps that file in its list. Elsewhere JUCE takes
// the bundle.
juce::String vst3ModuleOf (const juce::String& bundle)
{
#ifdef _WIN32
    if (const juce::File folder (bundle); folder.isDirectory())
        return folder.getChildFile ("Contents")
            .getChildFile ("x86_64-win")
            .getChildFile (folder.getFileName())
            .getFullPathName();
#endif

    return bundle;
}
} // namespace

void findVst3Types (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& bundle)
{
    const auto firstNew = results.size();
    juce::VST3PluginFormat().findAllTypesForFile (results, vst3ModuleOf (bundle));

    for (auto i = firstNew; i < results.size(); ++i)
        describeFromWholeFields (*results.getUnchecked (i), zav::guardedVst3FactoryInfos());
}

// A VST3 plug-in on Linux is a bundle folder; JUCE would also take a plain file of that name. On Windows it
// is a bundle folder or the module file alone, both of which JUCE loads.
const FormatScan vst3FormatScan{[] (const juce::String& path)
                                {
#ifdef _WIN32
                                    const auto status = zav::statusOf (path.toStdString());
                                    return path.endsWithIgnoreCase (".vst3") &&
                                           (status.isFolder() || status.isRegularFile());
#else
                                    struct stat info;
                                    return path.endsWithIgnoreCase (".vst3") &&
                                           ::stat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode);
#endif
                                },
                                findVst3Types};
