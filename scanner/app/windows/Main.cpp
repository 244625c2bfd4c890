#include "app/ScannerEntry.h"
#include "app/windows/ExitGuard.h"

#include "util/windows/WideText.h"

#include <string>
#include <vector>

// The arguments as the wide command line gives them, in UTF-8: the narrow ones would be in the system's code
// page, which holds few of the characters a file name may.
int wmain (int argc, wchar_t* wideArgv[])
{
    std::vector<std::string> arguments;

    for (int i = 0; i < argc; ++i)
        arguments.push_back (zav::narrowed (wideArgv[i]));

    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);
    zav::installExitGuard();
    return runScanner (argc, argv.data());
}
