// A JUCE host that scans LV2 plug-ins by URI through the host library, as JUCE's LV2 format hands them over:
//
//     lv2_host_scan SCANNER THREADS URI...
//
// It prints the number of plug-in types found and of blacklisted URIs, for lv2-host-bench to compare runs.
#include <zav/ParallelScan.h>

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc < 3)
    {
        std::cerr << "usage: lv2_host_scan SCANNER THREADS URI...\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    juce::LV2PluginFormat format;
    juce::KnownPluginList list;
    zav::OutOfProcessScanner scanner (juce::String::fromUTF8 (argv[1]));
    zav::PluginsToScan plugins;

    for (int i = 3; i < argc; ++i)
        plugins.filesOrIdentifiers.add (juce::String::fromUTF8 (argv[i]));

    zav::ParallelScanOptions options;
    options.threadCount = std::max (1, juce::String (argv[2]).getIntValue());
    const auto scan = zav::scanInParallel (list, scanner, format, plugins, options);

    if (scan.result.failed())
    {
        std::cerr << scan.result.getErrorMessage() << "\n";
        return 2;
    }

    std::cout << "types " << list.getNumTypes() << " blacklisted " << list.getBlacklistedFiles().size()
              << "\n";
    return 0;
}
