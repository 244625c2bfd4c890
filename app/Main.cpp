#include "app/ZavScannerApplication.h"

#include "scan/TextRepair.h"

#include <string>
#include <vector>

JUCE_CREATE_APPLICATION_DEFINE (ZavScannerApplication)

// JUCE's conversion of an argument into a String overruns its buffer on ill-formed UTF-8 (an overlong
// sequence, say), so the library gets only well-formed arguments; then JUCE's standard entry runs.
int main (int argc, char* argv[])
{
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
