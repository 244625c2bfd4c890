#include "app/ZavScannerApplication.h"

#include "scan/TextRepair.h"
#include "util/StandardStreams.h"

#include <string>
#include <vector>

JUCE_CREATE_APPLICATION_DEFINE (ZavScannerApplication)

#ifdef __SANITIZE_ADDRESS__
// Under AddressSanitizer, dlclose leaves every library mapped: JUCE's unloading of a scanned plug-in, and a
// plug-in's own unloading of what it loaded (exported, like the exit calls, so that their calls bind here
// too). Memory that a plug-in's globals still hold is then no leak, and a leak in a plug-in's code names its
// file in the report, where an unloaded one shows as "<unknown module>", which no suppression can match;
// tests/lsan.supp leaves those leaks out.
extern "C" int dlclose (void*) noexcept
{
    return 0;
}
#endif

// JUCE's conversion of an argument into a String overruns its buffer on ill-formed UTF-8 (an overlong
// sequence, say), so the library gets only well-formed arguments; then JUCE's standard entry runs.
int main (int argc, char* argv[])
{
    // A host may start the scanner with a standard descriptor closed. The next descriptor opened would then
    // take its number: JUCE's message socket would become standard output, the document would go into that
    // socket and JUCE's wake-up byte onto standard error.
    zav::openClosedStandardStreams();

    std::vector<std::string> arguments;

    for (int i = 0; i < argc; ++i)
        arguments.push_back (zav::replaceIllFormedUtf8 (argv[i]));

    std::vector<const char*> repairedArgv;

    for (const auto& argument : arguments)
        repairedArgv.push_back (argument.c_str());

    repairedArgv.push_back (nullptr);

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, repairedArgv.data());
}
