// A JUCE host, built with JUCE 7 or JUCE 8 against the installed host library.
//
//     installed_host scan FORMAT FILE...
//
// scans the files out of process on two threads and prints the scanner, the types and the blacklist;
//
//     installed_host compare FORMAT IDENTIFIER...
//
// scans each identifier with JUCE in process and out of process and prints whether the descriptions agree,
// then makes a list by one kind of scan, rescans it by the other and prints any type added twice.
#include <zav/ParallelScan.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{
std::unique_ptr<juce::AudioPluginFormat> createFormat (const juce::String& name)
{
    if (name == "VST")
        return std::make_unique<juce::VSTPluginFormat>();
    if (name == "VST3")
        return std::make_unique<juce::VST3PluginFormat>();
    if (name == "LV2")
        return std::make_unique<juce::LV2PluginFormat>();
    if (name == "LADSPA")
        return std::make_unique<juce::LADSPAPluginFormat>();

    return nullptr;
}

// Every field of a description but the time it was made, which differs from one scan to the next.
std::vector<std::pair<const char*, juce::String>> fieldsOf (const juce::PluginDescription& d)
{
    return {{"name", d.name},
            {"descriptiveName", d.descriptiveName},
            {"format", d.pluginFormatName},
            {"category", d.category},
            {"manufacturer", d.manufacturerName},
            {"version", d.version},
            {"file", d.fileOrIdentifier},
            {"fileTime", juce::String (d.lastFileModTime.toMilliseconds())},
            {"uniqueId", juce::String::toHexString (d.uniqueId)},
            {"deprecatedUid", juce::String::toHexString (d.deprecatedUid)},
            {"isInstrument", juce::String ((int)d.isInstrument)},
            {"numInputs", juce::String (d.numInputChannels)},
            {"numOutputs", juce::String (d.numOutputChannels)},
            {"isShell", juce::String ((int)d.hasSharedContainer)},
            {"hasARAExtension", juce::String ((int)d.hasARAExtension)}};
}

// The fields in which the scanner mends what JUCE's own format gives: a LADSPA file's descriptions each carry
// their own descriptor's name, maker and audio ports, where JUCE copies descriptor 0's and reads Latin-1,
// and an LV2 plug-in's names and maker are read as UTF-8, where JUCE reads Latin-1.
juce::StringArray mendedFields (const juce::String& formatName)
{
    if (formatName == "LADSPA")
        return {"name", "manufacturer", "numInputs", "numOutputs"};

    if (formatName == "LV2")
        return {"name", "descriptiveName", "manufacturer"};

    return {};
}

// Prints "same" when every field of every description of the two scans agrees but those the scanner mends,
// otherwise the fields that differ.
void compare (const juce::String& identifier, const juce::String& formatName,
              const juce::OwnedArray<juce::PluginDescription>& inProcess,
              const juce::OwnedArray<juce::PluginDescription>& outOfProcess)
{
    if (inProcess.size() != outOfProcess.size())
    {
        std::cout << "differs: " << identifier << ": " << inProcess.size() << " types in process, "
                  << outOfProcess.size() << " out of process\n";
        return;
    }

    const auto mended = mendedFields (formatName);
    auto same = true;

    for (int i = 0; i < inProcess.size(); ++i)
    {
        const auto in = fieldsOf (*inProcess[i]), out = fieldsOf (*outOfProcess[i]);
        juce::StringArray differing;

        for (std::size_t f = 0; f < in.size(); ++f)
            if (in[f].second != out[f].second && ! mended.contains (in[f].first))
                differing.add (juce::String (in[f].first) + " (" + in[f].second.quoted() + " in process, " +
                               out[f].second.quoted() + " out)");

        if (! differing.isEmpty())
        {
            same = false;
            std::cout << "differs: " << identifier << " #" << i << ": " << differing.joinIntoString ("; ")
                      << "\n";
        }
    }

    if (same)
        std::cout << "same: " << identifier << ": " << inProcess.size() << " types\n";
}

int numTypesAfterRescan (juce::AudioPluginFormat& format, const juce::String& identifier, bool inProcessFirst,
                         int& numTypesFirst)
{
    juce::KnownPluginList list;
    juce::OwnedArray<juce::PluginDescription> found;

    for (const auto inProcess : {inProcessFirst, ! inProcessFirst})
    {
        if (inProcess)
            list.setCustomScanner (nullptr);
        else
            list.setCustomScanner (std::make_unique<zav::OutOfProcessScanner>());

        list.scanAndAddFile (identifier, false, found, format);

        if (inProcess == inProcessFirst)
            numTypesFirst = list.getNumTypes();
    }

    return list.getNumTypes();
}

int scan (juce::AudioPluginFormat& format, const juce::StringArray& files)
{
    juce::KnownPluginList list;
    zav::OutOfProcessScanner scanner;
    zav::PluginsToScan plugins;

    plugins.filesOrIdentifiers = files;

    zav::ParallelScanOptions options;
    options.threadCount = 2;
    const auto scan = zav::scanInParallel (list, scanner, format, plugins, options);

    std::cout << "scanner: " << scanner.getScannerPath() << scan.result.getErrorMessage() << "\n";
    std::cout << "installed scanner: " << ZAV_INSTALLED_SCANNER << "\n";

    for (const auto& type : list.getTypes())
        std::cout << "type: " << type.name << " " << juce::String::toHexString (type.uniqueId) << "\n";

    for (const auto& file : list.getBlacklistedFiles())
        std::cout << "blacklisted: " << file << ": " << scanner.getReport (file)->reason << "\n";

    return 0;
}

int compareScans (juce::AudioPluginFormat& format, const juce::StringArray& identifiers)
{
    zav::OutOfProcessScanner scanner;

    for (const auto& identifier : identifiers)
    {
        juce::OwnedArray<juce::PluginDescription> inProcess, outOfProcess;
        format.findAllTypesForFile (inProcess, identifier);
        scanner.findPluginTypesFor (format, outOfProcess, identifier);
        compare (identifier, format.getName(), inProcess, outOfProcess);

        // JUCE's list takes a description for one it holds when file, uniqueId and deprecatedUid agree.
        for (const auto inProcessFirst : {true, false})
        {
            int first = 0;
            const auto after = numTypesAfterRescan (format, identifier, inProcessFirst, first);

            if (after != first)
                std::cout << "added twice: " << identifier << ": " << first << " types "
                          << (inProcessFirst ? "in process" : "out of process") << ", " << after
                          << " once rescanned " << (inProcessFirst ? "out of process" : "in process") << "\n";
        }
    }

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto format = argc > 2 ? createFormat (argv[2]) : nullptr;
    const auto command = juce::String (argc > 1 ? argv[1] : "");

    if (format == nullptr || (command != "scan" && command != "compare"))
    {
        std::cerr << "usage: installed_host scan|compare VST|VST3|LV2|LADSPA FILE...\n";
        return 2;
    }

    juce::StringArray files;

    for (int i = 3; i < argc; ++i)
        files.add (argv[i]);

    return command == "scan" ? scan (*format, files) : compareScans (*format, files);
}
