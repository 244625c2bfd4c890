// The entry points zav-scan reads from every *.so file it finds, without loading it. The input is the file;
// it is read through a memory file's path, as the program reads a file by its path.
#include "zav-scan/ElfSymbols.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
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

    if (::ftruncate (fd, 0) != 0 || ::pwrite (fd, data, size, 0) != (ssize_t)size)
        std::abort();

    zav::readElfEntryPoints ("/proc/self/fd/" + std::to_string (fd));
    return 0;
}
