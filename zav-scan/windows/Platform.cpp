#include "zav-scan/Platform.h"

#include "util/FileSystem.h"
#include "util/windows/WideText.h"
#include "zav-scan/list/ListText.h"

#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <limits>
#include <list>
#include <map>
#include <mutex>

namespace zav
{
const char* const scannerProgramName = "ZavPluginScanner.exe";

void prepareProcess()
{
    // The list and the document go out as they are made, with their own line ends: in text mode the C
    // runtime would write each line feed as CR LF.
    for (const auto fd : {0, 1, 2})
        ::_setmode (fd, _O_BINARY);
}

// main's arguments are in the ANSI code page, which may not hold every character of a path.
std::vector<std::string> commandLineArguments (int argc, char** argv)
{
    int count = 0;
    auto** wide = ::CommandLineToArgvW (::GetCommandLineW(), &count);

    if (wide == nullptr)
        return std::vector<std::string> (argv, argv + argc);

    std::vector<std::string> arguments;

    for (int i = 0; i < count; ++i)
        arguments.push_back (narrowed (wide[i]));

    ::LocalFree (wide);
    return arguments;
}

// std::getenv gives the ANSI code page's text; util's reading is of the wide value. Each value given is kept,
// so that what an earlier call returned stays valid.
const char* environmentValue (const char* name)
{
    static std::mutex lock;
    static std::map<std::string, const std::string*> latest;
    static std::list<std::string> values;

    auto value = environmentVariable (name);

    if (! value)
        return nullptr;

    const std::lock_guard<std::mutex> guard (lock);
    auto& kept = latest[name];

    if (kept == nullptr || *kept != *value)
        kept = &values.emplace_back (std::move (*value));

    return kept->c_str();
}

std::size_t terminalColumns (int fd)
{
    CONSOLE_SCREEN_BUFFER_INFO info;

    if (! ::GetConsoleScreenBufferInfo ((HANDLE)::_get_osfhandle (fd), &info))
        return 0;

    return (std::size_t) (info.srWindow.Right - info.srWindow.Left + 1);
}

// A console draws "\r" and ESC [K as they are meant only in its virtual-terminal mode, which a program asks
// for; an older console refuses it and a redirected stream has no console mode at all.
bool takesLineRedraw (int fd)
{
    const auto console = (HANDLE)::_get_osfhandle (fd);
    DWORD mode = 0;

    if (! ::GetConsoleMode (console, &mode))
        return false;

    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode (console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

unsigned int usableProcessorCount()
{
    DWORD_PTR process = 0, system = 0;

    if (::GetProcessAffinityMask (::GetCurrentProcess(), &process, &system) && process != 0)
        return (unsigned int)std::bitset<sizeof (process) * 8> (process).count();

    SYSTEM_INFO info;
    ::GetSystemInfo (&info);
    return info.dwNumberOfProcessors > 0 ? (unsigned int)info.dwNumberOfProcessors : 1u;
}

// Windows has no user database to look a home folder up in by name.
std::optional<std::string> homeOfUser (const std::string& user)
{
    if (const auto* profile = environmentValue ("USERPROFILE"); user.empty() && profile != nullptr)
        return std::string (profile);

    return std::nullopt;
}

int openForReading (const std::string& path)
{
    return ::_wopen (widened (path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// The C runtime has no pread; a read at an offset of its own leaves no shared file position to race on.
ssize_t readAt (int fd, void* into, std::size_t size, std::int64_t at)
{
    OVERLAPPED where{};
    where.Offset = (DWORD)((std::uint64_t)at & 0xffffffffu);
    where.OffsetHigh = (DWORD)((std::uint64_t)at >> 32);
    DWORD count = 0;
    const auto asked = (DWORD)std::min<std::size_t> (size, std::numeric_limits<DWORD>::max());

    if (::ReadFile ((HANDLE)::_get_osfhandle (fd), into, asked, &count, &where))
        return (ssize_t)count;

    if (::GetLastError() == ERROR_HANDLE_EOF)
        return 0;

    errno = EIO;
    return -1;
}
} // namespace zav
