// host_formats: one JUCE host that scans the plug-ins of all four formats in either of two designs, so that
// the two can be timed on the same identifiers:
//
//     host_formats persistent|library [--jobs N] [--timeout SECONDS] [--only FORMAT=FILE] [--types FILE]
//                 [--one-queue] FORMAT=FOLDER...
//
// and, for the library, [--scanner FILE].
//
// Both take each format's identifiers from its own searchPathsForPlugins over FOLDER (FORMAT=default: the
// format's own default folders, as a host's first scan searches them), keep those that a
// file given for the format with --only lists (one a line), and scan the formats one after the other, each on
// N threads (default: the processors); with --one-queue, every format is searched first and all their
// identifiers are scanned on one queue of N threads, each format's spread evenly over it (zav::spreadEvenly,
// the library's own order for several formats). --only is there for LV2: JUCE 7's LV2 host reads its default
// folders whatever LV2_PATH says, so its search names every installed plug-in.
//
// - persistent: one juce::ChildProcessCoordinator per thread, whose worker (this program, started again)
//   scans identifier after identifier in one process with the format's findAllTypesForFile and sends back
//   the descriptions' XML. The workers live for the whole run, across the formats. A worker that dies or
//   exceeds the time limit is ended and started afresh, and its identifier blacklisted.
// - library: zav::scanInParallel with zav::OutOfProcessScanner, a scanner process per plug-in file (per
//   bundle for LV2).
//
// --types writes every type found, one a line and sorted (format, identifier, unique id), so that the two
// designs' lists can be compared whole. Names are left out: the scanner mends some that JUCE's hosts read
// otherwise in process (JUCE 8's LV2 host reads a UTF-8 name byte by byte).
//
// Standard output gets the time from main's start to the first search, one line per format and a total, with
// the time of the format's search and of all its work, search included (with --one-queue, its search alone,
// and the scans of all in the total):
//     start ms 60.2
//     format VST identifiers 19 types 19 blacklisted 0 search_ms 1.2 ms 123.4
// Exit status: 0 done, 2 usage error or a scanner that does not run.
#include <zav/ParallelScan.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace
{
constexpr const char* usage = "usage: host_formats persistent|library [--jobs N] [--timeout SECONDS] "
                              "[--scanner FILE] [--only FORMAT=FILE] [--types FILE] [--one-queue] "
                              "FORMAT=FOLDER...";
constexpr const char* workerId = "zavhostformatsworker";
constexpr const char* pidMessage = "PID ";

int fail (const juce::String& message)
{
    std::cerr << "host_formats: " << message << std::endl;
    return 2;
}

// A request is the format's name and the identifier on two lines; the answer is one element holding the
// descriptions JUCE found.
juce::MemoryBlock request (const juce::String& formatName, const juce::String& identifier)
{
    const auto text = formatName + "\n" + identifier;
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}

// Both ends send UTF-8; MemoryBlock::toString would read each byte as a character of its own.
juce::String textOf (const juce::MemoryBlock& message)
{
    return juce::String::fromUTF8 (static_cast<const char*> (message.getData()), (int)message.getSize());
}

std::unique_ptr<juce::AudioPluginFormat> makeFormat (const juce::String& name)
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

//==============================================================================
// The worker's end: each request is scanned on the message thread, where JUCE's plug-in hosts expect to be
// called, one after the other in this one process.
class ScanWorker : public juce::ChildProcessWorker
{
public:
    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override
    {
        const auto text = textOf (message);
        const auto formatName = text.upToFirstOccurrenceOf ("\n", false, false);
        const auto identifier = text.fromFirstOccurrenceOf ("\n", false, false);

        juce::MessageManager::callAsync ([this, formatName, identifier] { scan (formatName, identifier); });
    }

    // The coordinator ends a hung worker by its process id: a hung plug-in holds the message thread, on which
    // JUCE would deliver the coordinator's kill message.
    void handleConnectionMade() override
    {
        const auto text = pidMessage + juce::String ((int)getpid());
        sendMessageToCoordinator ({text.toRawUTF8(), text.getNumBytesAsUTF8()});
    }

    // Nothing is left to do once the coordinator has gone or ended this worker, also while a hung plug-in
    // holds the message thread; a plug-in's static destructors are not worth waiting for.
    void handleConnectionLost() override { std::_Exit (0); }

private:
    void scan (const juce::String& formatName, const juce::String& identifier)
    {
        juce::XmlElement answer ("SCANNED");

        if (auto* format = formatNamed (formatName))
        {
            juce::OwnedArray<juce::PluginDescription> found;
            format->findAllTypesForFile (found, identifier);

            for (const auto* description : found)
                answer.addChildElement (description->createXml().release());
        }

        const auto text = answer.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        sendMessageToCoordinator ({text.toRawUTF8(), text.getNumBytesAsUTF8()});
    }

    // Made on first use: JUCE's LV2 host reads every bundle of its default folders when it is made.
    juce::AudioPluginFormat* formatNamed (const juce::String& formatName)
    {
        for (auto* format : formats)
            if (format->getName() == formatName)
                return format;

        auto made = makeFormat (formatName);
        return made != nullptr ? formats.add (std::move (made)) : nullptr;
    }

    juce::OwnedArray<juce::AudioPluginFormat> formats;
};

//==============================================================================
// The coordinator's end of one worker, used by one scanning thread at a time.
class WorkerSlot : private juce::ChildProcessCoordinator
{
public:
    explicit WorkerSlot (int timeLimitMs) : timeLimit (timeLimitMs) {}

    ~WorkerSlot() override { killWorkerProcess(); }

    enum class End
    {
        described,
        failed,    // the worker died, hung or answered what cannot be read: blacklist the identifier
        notStarted // no worker could be started: nothing is known about the identifier
    };

    struct Answer
    {
        End end = End::notStarted;
        std::vector<juce::PluginDescription> found;
    };

    /** Scans one identifier in this slot's worker, starting a worker when none runs. */
    Answer scan (const juce::String& formatName, const juce::String& identifier)
    {
        if (! running && ! start())
            return {};

        {
            const std::lock_guard<std::mutex> guard (lock);
            reply.reset();
            lost = false;
        }

        std::optional<juce::String> text;

        if (sendMessageToWorker (request (formatName, identifier)))
        {
            std::unique_lock<std::mutex> guard (lock);
            const auto answered = [this] { return reply.has_value() || lost; };

            if (timeLimit > 0)
                wake.wait_for (guard, std::chrono::milliseconds (timeLimit), answered);
            else
                wake.wait (guard, answered);

            text = std::move (reply);
        }

        const auto xml = text ? juce::parseXML (*text) : nullptr;

        if (xml == nullptr || ! xml->hasTagName ("SCANNED"))
        {
            // The worker is ended and a fresh one started for the next identifier.
            if (const auto pid = workerPid.exchange (0); pid > 0)
                ::kill (pid, SIGKILL);

            killWorkerProcess();
            running = false;
            return {End::failed, {}};
        }

        Answer answer{End::described, {}};

        for (const auto* element : xml->getChildIterator())
        {
            juce::PluginDescription description;

            if (description.loadFromXml (*element))
                answer.found.push_back (description);
        }

        return answer;
    }

private:
    bool start()
    {
        workerPid = 0;

        // The worker's output is not read, so it goes nowhere instead of filling a pipe.
        running = launchWorkerProcess (juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                                       workerId, 0, 0);
        return running;
    }

    void handleMessageFromWorker (const juce::MemoryBlock& message) override
    {
        const auto text = textOf (message);

        if (text.startsWith (pidMessage))
        {
            workerPid = text.fromFirstOccurrenceOf (pidMessage, false, false).getIntValue();
            return;
        }

        const std::lock_guard<std::mutex> guard (lock);
        reply = text;
        wake.notify_all();
    }

    void handleConnectionLost() override
    {
        const std::lock_guard<std::mutex> guard (lock);
        lost = true;
        wake.notify_all();
    }

    const int timeLimit;
    bool running = false;
    std::mutex lock;
    std::condition_variable wake;
    std::optional<juce::String> reply;
    bool lost = false;
    std::atomic<int> workerPid{0};
};

struct FormatRun
{
    int identifiers = 0;
    int types = 0;
    int blacklisted = 0;
    double searchMilliseconds = 0; // the format's search, part of milliseconds
    double milliseconds = 0;
};

// An identifier to scan and its format.
using Identified = std::pair<const juce::AudioPluginFormat*, juce::String>;

// Identifiers in the persistent workers, in the order given: each thread keeps its own slot across formats.
FormatRun scanPersistent (juce::KnownPluginList& list, std::vector<std::unique_ptr<WorkerSlot>>& slots,
                          const std::vector<Identified>& identifiers)
{
    std::atomic<size_t> next{0};
    std::mutex listLock;
    FormatRun run;
    run.identifiers = (int)identifiers.size();
    const auto threadCount = juce::jlimit (1, juce::jmax (1, run.identifiers), (int)slots.size());
    std::vector<std::thread> threads;

    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back (
            [&, slot = slots[(size_t)i].get()]
            {
                for (auto index = next++; index < identifiers.size(); index = next++)
                {
                    const auto& [format, identifier] = identifiers[index];
                    const auto answer = slot->scan (format->getName(), identifier);
                    const std::lock_guard<std::mutex> guard (listLock);

                    if (answer.end == WorkerSlot::End::failed)
                        list.addToBlacklist (identifier);

                    for (const auto& description : answer.found)
                        list.addType (description);
                }
            });

    for (auto& thread : threads)
        thread.join();

    return run;
}

struct Options
{
    bool persistent = true;
    bool oneQueue = false; // every format's identifiers on one queue, once all are searched
    int jobs = juce::SystemStats::getNumCpus();
    int timeLimit = (int)zav::defaultScanTimeLimit.count();
    juce::String scannerPath;
    juce::String typesPath;
    std::vector<std::pair<juce::String, juce::String>> folders; // format name, folder or "default"
    std::map<juce::String, juce::StringArray>
        only; // by format name: the identifiers found that may be scanned
};

std::optional<Options> readOptions (const juce::ArgumentList& arguments)
{
    Options options;

    if (arguments.size() < 2 || (arguments[0].text != "persistent" && arguments[0].text != "library"))
        return std::nullopt;

    options.persistent = arguments[0].text == "persistent";

    for (int i = 1; i < arguments.size(); ++i)
    {
        const auto argument = arguments[i].text;
        const auto hasValue = i + 1 < arguments.size();

        if (argument == "--one-queue")
            options.oneQueue = true;
        else if (argument == "--jobs" && hasValue)
            options.jobs = arguments[++i].text.getIntValue();
        else if (argument == "--timeout" && hasValue)
            options.timeLimit = juce::roundToInt (arguments[++i].text.getDoubleValue() * 1000.0);
        else if (argument == "--scanner" && hasValue)
            options.scannerPath = arguments[++i].text;
        else if (argument == "--types" && hasValue)
            options.typesPath = arguments[++i].text;
        else if (argument == "--only" && hasValue && arguments[i + 1].text.containsChar ('='))
        {
            const auto value = arguments[++i].text;
            options.only[value.upToFirstOccurrenceOf ("=", false, false)].addLines (
                juce::File::getCurrentWorkingDirectory()
                    .getChildFile (value.fromFirstOccurrenceOf ("=", false, false))
                    .loadFileAsString());
        }
        else if (argument.containsChar ('=') && ! argument.startsWith ("-"))
            options.folders.emplace_back (argument.upToFirstOccurrenceOf ("=", false, false),
                                          argument.fromFirstOccurrenceOf ("=", false, false));
        else
            return std::nullopt;
    }

    if (options.jobs < 1 || options.timeLimit < 0 || options.folders.empty())
        return std::nullopt;

    return options;
}

void print (const juce::String& name, const FormatRun& run)
{
    std::cout << name << " identifiers " << run.identifiers << " types " << run.types << " blacklisted "
              << run.blacklisted << " search_ms " << juce::String (run.searchMilliseconds, 1) << " ms "
              << juce::String (run.milliseconds, 1) << std::endl;
}

juce::FileSearchPath searchPathOf (juce::AudioPluginFormat& format, const juce::String& folder)
{
    if (folder == "default")
        return format.getDefaultLocationsToSearch();

    return juce::FileSearchPath (
        juce::File::getCurrentWorkingDirectory().getChildFile (folder).getFullPathName());
}

bool writeTypes (const juce::KnownPluginList& list, const juce::String& path)
{
    juce::StringArray lines;

    for (const auto& type : list.getTypes())
        lines.add (type.pluginFormatName + " " + type.fileOrIdentifier + " " +
                   juce::String::toHexString (type.uniqueId));

    lines.sort (false);
    return juce::File::getCurrentWorkingDirectory().getChildFile (path).replaceWithText (
        lines.joinIntoString ("\n") + "\n");
}

// Every format's identifiers on one queue: the library's scan of several formats, or the persistent workers
// over the same order.
bool scanOneQueue (juce::KnownPluginList& list, zav::OutOfProcessScanner* scanner,
                   std::vector<std::unique_ptr<WorkerSlot>>& slots, const Options& options,
                   const std::vector<zav::FormatPlugins>& toScan,
                   const std::vector<juce::StringArray>& identifiersOf)
{
    if (options.persistent)
    {
        std::vector<size_t> counts;

        for (const auto& identifiers : identifiersOf)
            counts.push_back ((size_t)identifiers.size());

        std::vector<Identified> each;

        for (const auto& [format, item] : zav::spreadEvenly (counts))
            each.emplace_back (toScan[format].format, identifiersOf[format][(int)item]);

        scanPersistent (list, slots, each);
        return true;
    }

    zav::ParallelScanOptions parallel;
    parallel.threadCount = options.jobs;

    for (const auto& scan : zav::scanInParallel (list, *scanner, toScan, parallel))
        if (scan.result.failed())
        {
            fail (scan.result.getErrorMessage());
            return false;
        }

    return true;
}

int coordinate (const Options& options, double mainEntered)
{
    std::vector<std::unique_ptr<juce::AudioPluginFormat>> formats;

    for (const auto& [name, folder] : options.folders)
    {
        if (auto format = makeFormat (name))
            formats.push_back (std::move (format));
        else
            return fail ("unknown format " + name);
    }

    std::unique_ptr<zav::OutOfProcessScanner> scanner;

    if (! options.persistent)
    {
        scanner = std::make_unique<zav::OutOfProcessScanner> (options.scannerPath);
        scanner->setTimeLimit (options.timeLimit);
    }

    std::vector<std::unique_ptr<WorkerSlot>> slots;

    for (int i = 0; options.persistent && i < options.jobs; ++i)
        slots.push_back (std::make_unique<WorkerSlot> (options.timeLimit));

    // JUCE's start and the formats' objects: JUCE's LV2 host reads its default folders when it is made.
    std::cout << "start ms " << juce::String (juce::Time::getMillisecondCounterHiRes() - mainEntered, 1)
              << std::endl;

    juce::KnownPluginList list;
    FormatRun total;
    const auto firstSearch = juce::Time::getMillisecondCounterHiRes();
    std::vector<juce::StringArray> identifiersOf;
    std::vector<zav::FormatPlugins> toScan;

    for (size_t i = 0; i < formats.size(); ++i)
    {
        auto& format = *formats[i];
        const auto typesBefore = list.getNumTypes();
        const auto blacklistedBefore = list.getBlacklistedFiles().size();
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto only = options.only.find (format.getName());
        juce::StringArray identifiers;

        for (const auto& identifier :
             format.searchPathsForPlugins (searchPathOf (format, options.folders[i].second), true, false))
            if (only == options.only.end() || only->second.contains (identifier))
                identifiers.add (identifier);

        const auto searched = juce::Time::getMillisecondCounterHiRes();
        FormatRun run;
        run.identifiers = identifiers.size();
        zav::PluginsToScan plugins;
        plugins.filesOrIdentifiers = identifiers;

        if (options.oneQueue)
        {
            identifiersOf.push_back (identifiers);
            toScan.push_back ({&format, plugins});
        }
        else if (options.persistent)
        {
            std::vector<Identified> each;

            for (const auto& identifier : identifiers)
                each.emplace_back (&format, identifier);

            scanPersistent (list, slots, each);
        }
        else
        {
            zav::ParallelScanOptions parallel;
            parallel.threadCount = options.jobs;
            const auto scan = zav::scanInParallel (list, *scanner, format, plugins, parallel);

            if (scan.result.failed())
                return fail (scan.result.getErrorMessage());

            run.identifiers = scan.filesToScan;
        }

        run.searchMilliseconds = searched - started;
        run.milliseconds = juce::Time::getMillisecondCounterHiRes() - started;
        run.types = list.getNumTypes() - typesBefore;
        run.blacklisted = list.getBlacklistedFiles().size() - blacklistedBefore;
        print ("format " + format.getName(), run);

        total.identifiers += run.identifiers;
        total.searchMilliseconds += run.searchMilliseconds;
    }

    if (options.oneQueue && ! scanOneQueue (list, scanner.get(), slots, options, toScan, identifiersOf))
        return 2;

    total.types = list.getNumTypes();
    total.blacklisted = list.getBlacklistedFiles().size();
    total.milliseconds = juce::Time::getMillisecondCounterHiRes() - firstSearch;

    print ("total", total);

    if (options.typesPath.isNotEmpty() && ! writeTypes (list, options.typesPath))
        return fail ("cannot write " + options.typesPath);

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    const auto entered = juce::Time::getMillisecondCounterHiRes();
    const juce::ScopedJuceInitialiser_GUI juce;

    // Started by a coordinator: scan until it ends this worker.
    if (argc > 1)
    {
        ScanWorker worker;

        if (worker.initialiseFromCommandLine (argv[1], workerId))
        {
            juce::MessageManager::getInstance()->runDispatchLoop();
            return 0;
        }
    }

    const auto options = readOptions (juce::ArgumentList (argc, argv));
    return options ? coordinate (*options, entered) : fail (usage);
}
