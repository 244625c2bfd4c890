#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string_view>

namespace zav
{
/** Writes all the bytes, retrying partial writes and EINTR; false once the descriptor takes no more.
    Only async-signal-safe calls, so it may run in a forked child or an exit handler. */
inline bool writeAll (int fd, std::string_view bytes)
{
    while (! bytes.empty())
    {
        // Windows' C runtime takes an unsigned int for the count: a larger text goes in several writes.
        const auto written =
            ::write (fd, bytes.data(),
                     static_cast<unsigned int> (std::min<std::size_t> (bytes.size(), std::size_t (1) << 30)));

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        bytes.remove_prefix (static_cast<std::size_t> (written));
    }

    return true;
}
} // namespace zav
