#include "app/ZavScannerApplication.h"

#include "scan/TextRepair.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

JUCE_CREATE_APPLICATION_DEFINE (ZavScannerApplication)

namespace
{
// A host may start the scanner with a standard descriptor closed. The next descriptor opened would then take
// its number: JUCE's message socket would become standard output, the document would go into that socket and
// JUCE's wake-up byte onto standard error. /dev/null holds each closed number instead.
void openClosedStandardDescriptors()
{
    for (const auto fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    {
        if (::fcntl (fd, F_GETFD) >= 0 || errno != EBADF)
            continue;

        const auto nowhere = ::open ("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);

        if (nowhere >= 0 && nowhere != fd)
        {
            ::dup2 (nowhere, fd);
            ::close (nowhere);
        }
    }
}
} // namespace

// JUCE's conversion of an argument into a String overruns its buffer on ill-formed UTF-8 (an overlong
// sequence, say), so the library gets only well-formed arguments; then JUCE's standard entry runs.
int main (int argc, char* argv[])
{
    openClosedStandardDescriptors();

    std::vector<std::string> arguments;

    for (int i = 0; i < argc; ++i)
        arguments.push_back (replaceIllFormedUtf8 (argv[i]));

    std::vector<const char*> repairedArgv;

    for (const auto& argument : arguments)
        repairedArgv.push_back (argument.c_str());

    repairedArgv.push_back (nullptr);

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, repairedArgv.data());
}
