// Scans each file named on the command line out of process and prints what JUCE's plug-in list then holds:
// the scanner it ran, one line per type and one per blacklisted file.
#include <zav/OutOfProcessScanner.h>

#include <iostream>

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::VSTPluginFormat format;
    juce::KnownPluginList list;
    auto scanner = std::make_unique<zav::OutOfProcessScanner>();
    const auto& reports = *scanner;
    list.setCustomScanner (std::move (scanner));

    for (int i = 1; i < argc; ++i)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        list.scanAndAddFile (argv[i], false, found, format);
    }

    std::cout << "scanner: " << reports.getScannerPath() << reports.getScannerProblem() << "\n";
    std::cout << "installed scanner: " << ZAV_INSTALLED_SCANNER << "\n";

    for (const auto& type : list.getTypes())
        std::cout << "type: " << type.name << " " << juce::String::toHexString (type.uniqueId) << "\n";

    for (const auto& file : list.getBlacklistedFiles())
        std::cout << "blacklisted: " << file << ": " << reports.getReport (file)->reason << "\n";

    return 0;
}
