/*
 * Opens /dev/null on standard descriptors found closed, so that no file opened later takes number
 * 0, 1 or 2.
 */
#include "util/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace zav
{
void openClosedStandardStreams()
{
    for (const auto fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    {
        if (::fcntl (fd, F_GETFD) >= 0 || errno != EBADF)
            continue;

        const auto nowhere = ::open ("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);

        // open gives the lowest free number, usually fd itself, which must then stay open.
        if (nowhere >= 0 && nowhere != fd)
        {
            ::dup2 (nowhere, fd);
            ::close (nowhere);
        }
    }
}
} // namespace zav
