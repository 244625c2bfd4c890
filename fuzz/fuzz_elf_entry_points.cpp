// The entry symbols zav-scan reads from every plug-in file it finds (*.so), without loading it: those of
// every format. The input is the start of the file, read through a memory file's path as the program reads a
// file by its path. An input of odd length goes on as a hole to 64 GiB, as a sparse file may, so that every
// size a header claims can seem to hold; an even one ends where it ends, as a file cut short does.
#include "zav-scan/formats/ScanFormat.h"
#include "zav-scan/modules/ModuleExports.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
constexpr std::uint64_t sparseSize = 64ull << 30;

int memoryFile()
{
    static const int fd = ::memfd_create ("fuzz.so", MFD_CLOEXEC);

    if (fd < 0)
        std::abort();

    return fd;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto fd = memoryFile();

    if (::ftruncate (fd, 0) != 0 || ::pwrite (fd, data, size, 0) != (ssize_t)size ||
        ((size & 1) != 0 && ::ftruncate (fd, (off_t)(sparseSize + size)) != 0))
        std::abort();

    static const auto entrySymbols = zav::allEntrySymbols();
    zav::readModuleExports ("/proc/self/fd/" + std::to_string (fd), entrySymbols);
    return 0;
}
