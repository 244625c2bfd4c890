// The entry symbols zav-scan on Windows reads from every plug-in file it finds (*.dll, *.vst3), without
// loading it: those of every format, from the start of a PE file (ModuleFile.h).
#include "fuzz/ModuleFile.h"
#include "zav-scan/formats/ScanFormat.h"
#include "zav-scan/modules/ModuleExports.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const auto entrySymbols = zav::allEntrySymbols();
    zav::readPeExports (moduleFileOf (data, size), entrySymbols);
    return 0;
}
