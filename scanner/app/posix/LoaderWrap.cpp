// The program is linked with --wrap=dlopen and --wrap=dlsym, so the calls of our own code and JUCE's (never a
// plug-in's, which bind to the C library's functions) come here first.
//
// JUCE loads a plug-in's module with dlopen and keeps the loader's reason to itself when that fails: a
// refusal is noted while dlerror still holds it. dlerror cannot be asked afterwards: JUCE's later dlsym
// calls leave their own messages there.
//
// JUCE's VST3 host finds a module's factory with dlsym and reads the texts the factory writes up to their
// terminators, past the end of a field that the plug-in filled; it gets the factory behind a guard instead.

#include "scan/ScanGuards.h"
#include "scan/Vst3FactoryGuard.h"

#include <cstring>
#include <dlfcn.h>

extern "C" void* __real_dlopen (const char* file, int mode);
extern "C" void* __real_dlsym (void* handle, const char* name);
extern "C" void* __wrap_dlopen (const char* file, int mode);
extern "C" void* __wrap_dlsym (void* handle, const char* name);

extern "C" void* __wrap_dlopen (const char* file, int mode)
{
    auto* handle = __real_dlopen (file, mode);

    if (handle == nullptr)
        zav::noteLoaderRefusal (::dlerror());

    return handle;
}

extern "C" void* __wrap_dlsym (void* handle, const char* name)
{
    auto* symbol = __real_dlsym (handle, name);
    return name != nullptr && std::strcmp (name, "GetPluginFactory") == 0
               ? zav::guardVst3FactoryEntry (symbol)
               : symbol;
}
