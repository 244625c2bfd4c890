// JUCE loads a plug-in's module with dlopen and keeps the loader's reason to itself when that fails. The
// program is linked with --wrap=dlopen, so the calls of our own code and JUCE's (never a plug-in's, which
// bind to the C library's dlopen) come here first, and a refusal is noted while dlerror still holds it.
// dlerror cannot be asked afterwards: JUCE's later dlsym calls leave their own messages there.

#include "scan/LoaderRefusal.h"

#include <dlfcn.h>

extern "C" void* __real_dlopen (const char* file, int mode);

extern "C" void* __wrap_dlopen (const char* file, int mode)
{
    auto* handle = __real_dlopen (file, mode);

    if (handle == nullptr)
        zav::noteLoaderRefusal (::dlerror());

    return handle;
}
