// The program is linked with --wrap=__imp_LoadLibraryW, so the calls of our own code and JUCE's (never a
// plug-in's, which go through the import table of its own module) reach the loader through here.
//
// JUCE loads a plug-in's module with LoadLibraryW and keeps the system's reason to itself when that fails:
// a refusal is noted while GetLastError still holds it. It cannot be asked afterwards: JUCE's later calls
// leave their own codes there.

#include "scan/ScanGuards.h"

#include "util/windows/WideText.h"

#include <windows.h>

using LoadFunction = HMODULE (WINAPI*) (LPCWSTR);

// The import table's entry, through which a call of LoadLibraryW goes, and ours in its place.
extern "C"
{
    extern LoadFunction __real___imp_LoadLibraryW;
    extern LoadFunction __wrap___imp_LoadLibraryW;
}

namespace
{
HMODULE WINAPI loadNotingRefusal (LPCWSTR file)
{
    const auto module = __real___imp_LoadLibraryW (file);

    if (module == nullptr)
    {
        const auto error = ::GetLastError();
        zav::noteLoaderRefusal (zav::systemMessage (error).c_str());
        ::SetLastError (error);
    }

    return module;
}
} // namespace

LoadFunction __wrap___imp_LoadLibraryW = &loadNotingRefusal;
