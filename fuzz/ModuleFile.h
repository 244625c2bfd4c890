#pragma once

// A fuzz input as a module file that zav-scan reads by its path: a memory file, reached through its path in
// /proc as the program reaches a file by its path. An input of odd length goes on as a hole to 64 GiB, as a
// sparse file may, so that every size a header claims can seem to hold; an even one ends where it ends, as a
// file cut short does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

/** The path of a file that holds the input, the same file for every input of the process. */
inline std::string moduleFileOf (const std::uint8_t* data, std::size_t size)
{
    constexpr std::uint64_t sparseSize = 64ull << 30;
    static const int fd = ::memfd_create ("fuzz-module", MFD_CLOEXEC);

    if (fd < 0 || ::ftruncate (fd, 0) != 0 || ::pwrite (fd, data, size, 0) != (ssize_t)size ||
        ((size & 1) != 0 && ::ftruncate (fd, (off_t)(sparseSize + size)) != 0))
        std::abort();

    return "/proc/self/fd/" + std::to_string (fd);
}
