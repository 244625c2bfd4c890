// zav-list-plugins: an example JUCE host that scans plug-in folders out of process.
//
//     zav-list-plugins [--jobs N] [--timeout SECONDS] [--scanner FILE] [--output FILE] [--in-process] PATH...
//
// It checks that its scanner runs, then scans each PATH (a folder, searched recursively, or a plug-in file)
// with zav::scanInParallel on N threads (default: the number of processors), prints the plug-in types and the
// blacklist, and writes JUCE's KnownPluginList XML to FILE. --in-process scans with JUCE's
// PluginDirectoryScanner alone, in this process and on one thread, for comparison. Exit status: 0 done, 2
// usage error or no scanner that runs.
#include <zav/ParallelScan.h>

#include <iostream>

namespace
{
constexpr const char* usage =
    "usage: zav-list-plugins [--jobs N] [--timeout SECONDS] [--scanner FILE] [--output FILE] [--in-process] "
    "PATH...";

int fail (const juce::String& message)
{
    std::cerr << "zav-list-plugins: " << message << std::endl;
    return 2;
}

zav::PluginsToScan pluginsAt (const juce::StringArray& paths)
{
    zav::PluginsToScan plugins;

    for (const auto& path : paths)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);

        if (file.isDirectory())
            plugins.folders.add (file);
        else
            plugins.filesOrIdentifiers.add (file.getFullPathName());
    }

    return plugins;
}

void printResults (const juce::KnownPluginList& list, const zav::OutOfProcessScanner* scanner)
{
    const auto types = list.getTypes();
    std::cout << "Plug-in types: " << types.size() << "\n";

    for (const auto& type : types)
        std::cout << "  " << type.name << " | " << type.manufacturerName << " | " << type.pluginFormatName
                  << " | " << juce::String::toHexString (type.uniqueId) << " | " << type.fileOrIdentifier
                  << "\n";

    const auto blacklist = list.getBlacklistedFiles();
    std::cout << "Blacklisted: " << blacklist.size() << "\n";

    for (const auto& file : blacklist)
    {
        const auto report = scanner != nullptr ? scanner->getReport (file) : std::nullopt;
        std::cout << "  " << file << (report ? ": " + report->reason : juce::String()) << "\n";

        if (report)
            for (const auto& line : report->errorTail)
                std::cout << "      " << line << "\n";
    }

    std::cout << std::flush;
}

int listPlugins (const juce::ArgumentList& arguments)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    auto jobs = juce::SystemStats::getNumCpus();
    auto timeLimit = (int)zav::defaultScanTimeLimit.count();
    juce::String scannerPath, outputPath;
    auto inProcess = false;
    juce::StringArray paths;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto argument = arguments[i].text;
        const auto hasValue = i + 1 < arguments.size();

        if ((argument == "--jobs" || argument == "-j") && hasValue)
            jobs = arguments[++i].text.getIntValue();
        else if ((argument == "--timeout" || argument == "-t") && hasValue)
            timeLimit = juce::roundToInt (arguments[++i].text.getDoubleValue() * 1000.0);
        else if (argument == "--scanner" && hasValue)
            scannerPath = arguments[++i].text;
        else if ((argument == "--output" || argument == "-o") && hasValue)
            outputPath = arguments[++i].text;
        else if (argument == "--in-process")
            inProcess = true;
        else if (argument.startsWith ("-"))
            return fail (usage);
        else
            paths.add (argument);
    }

    if (paths.isEmpty() || jobs < 1 || timeLimit < 0)
        return fail (usage);

    juce::VSTPluginFormat format;
    juce::KnownPluginList list;
    const auto plugins = pluginsAt (paths);
    std::unique_ptr<zav::OutOfProcessScanner> scanner;

    if (inProcess)
    {
        auto files = plugins.filesOrIdentifiers;
        files.addArray (format.searchPathsForPlugins (plugins.folders, true, false));

        // JUCE loads VST2 plug-ins on the message thread, which is this one.
        juce::PluginDirectoryScanner directoryScanner (list, format, {}, false, {});
        directoryScanner.setFilesOrIdentifiersToScan (files);
        juce::String name;

        while (directoryScanner.scanNextFile (true, name))
        {
        }
    }
    else
    {
        // Before any folder is searched: a scanner that cannot run would otherwise show only once every file
        // has been found, as a list without plug-ins.
        scanner = std::make_unique<zav::OutOfProcessScanner> (scannerPath);

        if (const auto check = scanner->checkScanner (format); check.failed())
            return fail (check.getErrorMessage());

        scanner->setTimeLimit (timeLimit);
        zav::ParallelScanOptions options;
        options.threadCount = jobs;
        zav::scanInParallel (list, *scanner, format, plugins, options);
    }

    printResults (list, scanner.get());

    if (outputPath.isNotEmpty())
    {
        const auto xml = list.createXml();

        if (xml == nullptr ||
            ! xml->writeTo (juce::File::getCurrentWorkingDirectory().getChildFile (outputPath)))
            return fail ("cannot write " + outputPath);
    }

    return 0;
}
} // namespace

#if JUCE_WINDOWS
// The wide arguments: the narrow ones are in the system's code page, which holds few of the characters a path
// may.
int wmain (int argc, wchar_t* argv[])
{
    return listPlugins (juce::ArgumentList (argv[0], juce::StringArray (argv + 1, argc - 1)));
}
#else
int main (int argc, char* argv[])
{
    return listPlugins (juce::ArgumentList (argc, argv));
}
#endif
