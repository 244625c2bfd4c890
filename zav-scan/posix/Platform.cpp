#include "zav-scan/Platform.h"

#include "zav-scan/list/ListText.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace zav
{
const char* const scannerProgramName = "ZavPluginScanner";

void prepareProcess()
{
    // A reader of our standard output that goes away must not kill us before the running scanners are
    // stopped.
    ::signal (SIGPIPE, SIG_IGN);

    // Past a file-size limit a write then fails (EFBIG), so that the copy is removed and the list is left as
    // it was, instead of the signal ending the run halfway. The scanners start with every signal at its
    // default.
    ::signal (SIGXFSZ, SIG_IGN);
}

std::vector<std::string> commandLineArguments (int argc, char** argv)
{
    return std::vector<std::string> (argv, argv + argc);
}

const char* environmentValue (const char* name)
{
    return std::getenv (name);
}

std::size_t terminalColumns (int fd)
{
    winsize size{};
    return ::ioctl (fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool takesLineRedraw (int fd)
{
    // A terminal that says it is dumb draws "\r" and ESC[K as they come, if at all.
    const auto* terminal = std::getenv ("TERM");
    return ::isatty (fd) == 1 && terminal != nullptr && *terminal != '\0' && std::string (terminal) != "dumb";
}

unsigned int usableProcessorCount()
{
    cpu_set_t set;

    if (::sched_getaffinity (0, sizeof (set), &set) == 0 && CPU_COUNT (&set) > 0)
        return (unsigned int)CPU_COUNT (&set);

    return std::max (1u, std::thread::hardware_concurrency());
}

std::optional<std::string> homeOfUser (const std::string& user)
{
    if (const auto* entry = user.empty() ? ::getpwuid (::getuid()) : ::getpwnam (user.c_str()))
        return std::string (entry->pw_dir);

    return std::nullopt;
}

int openForReading (const std::string& path)
{
    return ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
}

ssize_t readAt (int fd, void* into, std::size_t size, std::int64_t at)
{
    for (;;)
        if (const auto count = ::pread (fd, into, size, at); count >= 0 || errno != EINTR)
            return count;
}
} // namespace zav
