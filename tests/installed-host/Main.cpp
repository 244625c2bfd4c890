// Scans each file named on the command line out of process, on two threads, and prints what JUCE's plug-in
// list then holds: the scanner it ran, one line per type and one per blacklisted file.
#include <zav/ParallelScan.h>

#include <iostream>

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::VSTPluginFormat format;
    juce::KnownPluginList list;
    zav::OutOfProcessScanner scanner;
    zav::PluginsToScan plugins;

    for (int i = 1; i < argc; ++i)
        plugins.filesOrIdentifiers.add (argv[i]);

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
