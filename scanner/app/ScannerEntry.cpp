#include "app/ScannerEntry.h"

#include "app/ZavScannerApplication.h"
#include "scan/ScanRequest.h"
#include "scan/TextRepair.h"
#include "util/StandardStreams.h"

#include <string>
#include <vector>

JUCE_CREATE_APPLICATION_DEFINE (ZavScannerApplication)

// JUCE's conversion of an argument into a String overruns its buffer on ill-formed UTF-8 (an overlong
// sequence, say), so the library gets only well-formed arguments; then JUCE's standard entry runs.
int runScanner (int argc, char* argv[])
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

    // A refused request is answered before JUCE's application and message machinery start, which would cost
    // it some 0.1 ms and a socket pair for nothing. The arguments are the ones JUCE would hand the
    // application, so the message and the status are the same.
    juce::StringArray requestArguments;

    for (int i = 1; i < argc; ++i)
        requestArguments.add (juce::CharPointer_UTF8 (repairedArgv[static_cast<size_t> (i)]));

    if (const auto refused = refuseBadRequest (requestArguments))
        return static_cast<int> (*refused);

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, repairedArgv.data());
}
