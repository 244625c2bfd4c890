#pragma once

#include <unistd.h>

namespace zav
{
/** Owns one open file descriptor and closes it when it goes. */
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor (int fdToOwn) : fd (fdToOwn) {}
    ~FileDescriptor() { reset(); }

    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }

    void reset (int fdToOwn = -1)
    {
        if (fd >= 0)
            ::close (fd); // not retried on EINTR: on Linux the descriptor is gone either way

        fd = fdToOwn;
    }

private:
    int fd = -1;
};
} // namespace zav
