// The program's own definitions of the calls that end or replace the process without going through exit.
// A plug-in's calls of these bind to the program first (the executable leads the global lookup scope, and
// CMake exports exactly these names), so none of them can end a scan that looks finished: while the exit
// guard is armed they end the run with the guard's status, from any thread. Otherwise each forwards to the
// next definition, the C library's (or a sanitizer's, which wraps some of them). libc's own internal calls,
// such as exit's call of _exit, never come here. No library wraps these for us, hence the hand-written shims.

#include "scan/ScanGuards.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <alloca.h>
#include <cerrno>
#include <cstdarg>
#include <cstddef>

namespace
{
using ExitFunction = void (*) (int);
using ExecveFunction = int (*) (const char*, char* const[], char* const[]);
using ExecvFunction = int (*) (const char*, char* const[]);
using FexecveFunction = int (*) (int, char* const[], char* const[]);
using ExecveatFunction = int (*) (int, const char*, char* const[], char* const[], int);

struct NextDefinitions
{
    ExitFunction exit = nullptr;
    ExitFunction exitWithoutHandlers = nullptr;
    ExecveFunction execve = nullptr;
    ExecvFunction execv = nullptr;
    ExecvFunction execvp = nullptr;
    ExecveFunction execvpe = nullptr;
    FexecveFunction fexecve = nullptr;
    ExecveatFunction execveat = nullptr;
};

NextDefinitions next;

template <typename Function> Function nextDefinitionOf (const char* name)
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}

// Looked up once, before main, because dlsym is not async-signal-safe and these may be called in a signal
// handler or in a forked child.
__attribute__ ((constructor)) void findNextDefinitions()
{
    next.exit = nextDefinitionOf<ExitFunction> ("_exit");
    next.exitWithoutHandlers = nextDefinitionOf<ExitFunction> ("_Exit");
    next.execve = nextDefinitionOf<ExecveFunction> ("execve");
    next.execv = nextDefinitionOf<ExecvFunction> ("execv");
    next.execvp = nextDefinitionOf<ExecvFunction> ("execvp");
    next.execvpe = nextDefinitionOf<ExecveFunction> ("execvpe");
    next.fexecve = nextDefinitionOf<FexecveFunction> ("fexecve");
    next.execveat = nextDefinitionOf<ExecveatFunction> ("execveat");
}

[[noreturn]] void endProcess (ExitFunction nextExit, int status)
{
    if (nextExit != nullptr)
        nextExit (status);

    for (;;)
        ::syscall (SYS_exit_group, status);
}

int notFound()
{
    errno = ENOSYS;
    return -1;
}

// The argument list of execl and its kin, as an array on the caller's stack: no allocation, so that it is
// as safe in a forked child as the C library's own.
#define ZAV_COLLECT_ARGUMENTS(argv, first, list)                                                             \
    std::size_t count = 1;                                                                                   \
    {                                                                                                        \
        va_list counting;                                                                                    \
        va_copy (counting, list);                                                                            \
        while (va_arg (counting, char*) != nullptr)                                                          \
            ++count;                                                                                         \
        va_end (counting);                                                                                   \
    }                                                                                                        \
    auto** argv = static_cast<char**> (alloca ((count + 1) * sizeof (char*)));                               \
    argv[0] = const_cast<char*> (first);                                                                     \
    for (std::size_t i = 1; i <= count; ++i)                                                                 \
        argv[i] = va_arg (list, char*);
} // namespace

extern "C"
{
    void _exit (int status)
    {
        zav::endRunIfExitGuardArmed();
        endProcess (next.exit, status);
    }

    void _Exit (int status) noexcept
    {
        zav::endRunIfExitGuardArmed();
        endProcess (next.exitWithoutHandlers, status);
    }

    int execve (const char* path, char* const argv[], char* const envp[]) noexcept
    {
        zav::endRunIfExitGuardArmed();
        return next.execve != nullptr ? next.execve (path, argv, envp) : notFound();
    }

    int execv (const char* path, char* const argv[]) noexcept
    {
        zav::endRunIfExitGuardArmed();
        return next.execv != nullptr ? next.execv (path, argv) : notFound();
    }

    int execvp (const char* file, char* const argv[]) noexcept
    {
        zav::endRunIfExitGuardArmed();
        return next.execvp != nullptr ? next.execvp (file, argv) : notFound();
    }

    int execvpe (const char* file, char* const argv[], char* const envp[]) noexcept
    {
        zav::endRunIfExitGuardArmed();
        return next.execvpe != nullptr ? next.execvpe (file, argv, envp) : notFound();
    }

    int fexecve (int fd, char* const argv[], char* const envp[]) noexcept
    {
        zav::endRunIfExitGuardArmed();
        return next.fexecve != nullptr ? next.fexecve (fd, argv, envp) : notFound();
    }

    int execveat (int dirFd, const char* path, char* const argv[], char* const envp[], int flags) noexcept
    {
        zav::endRunIfExitGuardArmed();
        return next.execveat != nullptr ? next.execveat (dirFd, path, argv, envp, flags) : notFound();
    }

    int execl (const char* path, const char* arg, ...) noexcept
    {
        zav::endRunIfExitGuardArmed();
        va_list list;
        va_start (list, arg);
        ZAV_COLLECT_ARGUMENTS (argv, arg, list)
        va_end (list);
        return execv (path, argv);
    }

    int execlp (const char* file, const char* arg, ...) noexcept
    {
        zav::endRunIfExitGuardArmed();
        va_list list;
        va_start (list, arg);
        ZAV_COLLECT_ARGUMENTS (argv, arg, list)
        va_end (list);
        return execvp (file, argv);
    }

    // The environment follows the terminating null pointer.
    int execle (const char* path, const char* arg, ...) noexcept
    {
        zav::endRunIfExitGuardArmed();
        va_list list;
        va_start (list, arg);
        ZAV_COLLECT_ARGUMENTS (argv, arg, list)
        auto* const* envp = va_arg (list, char* const*);
        va_end (list);
        return execve (path, argv, envp);
    }
}
