#include "util/StandardStreams.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace zav
{
void openClosedStandardStreams()
{
    const struct
    {
        DWORD which;
        int fd;
        FILE* stream;
    } streams[] = {
        {STD_INPUT_HANDLE, 0, stdin}, {STD_OUTPUT_HANDLE, 1, stdout}, {STD_ERROR_HANDLE, 2, stderr}};

    for (const auto& s : streams)
    {
        // A program started without a console or a redirection has no handle there, and the C runtime no
        // descriptor.
        const auto handle = ::GetStdHandle (s.which);

        if (handle != nullptr && handle != INVALID_HANDLE_VALUE && ::_get_osfhandle (s.fd) != -1)
            continue;

        std::FILE* opened = nullptr;

        if (::freopen_s (&opened, "NUL", s.fd == 0 ? "r" : "w", s.stream) == 0)
            ::SetStdHandle (s.which, (HANDLE)::_get_osfhandle (s.fd));
    }
}
} // namespace zav
