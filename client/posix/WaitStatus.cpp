/*
 * Turns the raw wait status of a child into a ProcessEnd, and signal numbers into readable names.
 * A death by signal takes its name from the same lookup that other code can call directly.
 */
#include "client/posix/WaitStatus.h"

#include <signal.h>
#include <sys/wait.h>

namespace zav
{
ProcessEnd processEndOf (int waitStatus)
{
    // A status that tells neither an exit nor a signal, such as that of a stopped child, leaves
    // this default untouched.
    ProcessEnd end;

    if (WIFEXITED (waitStatus))
    {
        end.kind = ProcessEnd::Kind::exited;
        end.code = (std::uint32_t)WEXITSTATUS (waitStatus);
    }
    else if (WIFSIGNALED (waitStatus))
    {
        end.kind = ProcessEnd::Kind::crashed;
        // The macro masks out the core dump flag: status 0x8B gives signal 11, not 139.
        end.code = (std::uint32_t)WTERMSIG (waitStatus);
        end.crashName = describeSignal (WTERMSIG (waitStatus));
    }

    return end;
}

std::string describeSignal (int signalNumber)
{
    // The numbers come from the platform's macros because some differ between architectures,
    // SIGBUS for one.
    static const struct
    {
        int number;
        const char* name;
    } names[] = {{SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},
                 {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},     {SIGFPE, "SIGFPE"},
                 {SIGKILL, "SIGKILL"},     {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"},   {SIGUSR2, "SIGUSR2"},
                 {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},   {SIGCHLD, "SIGCHLD"},
                 {SIGCONT, "SIGCONT"},     {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"},   {SIGTTIN, "SIGTTIN"},
                 {SIGTTOU, "SIGTTOU"},     {SIGURG, "SIGURG"},   {SIGXCPU, "SIGXCPU"},   {SIGXFSZ, "SIGXFSZ"},
                 {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"}, {SIGIO, "SIGIO"},
                 {SIGPWR, "SIGPWR"},       {SIGSYS, "SIGSYS"}};

    for (const auto& entry : names)
        if (entry.number == signalNumber)
            return entry.name;

    // With glibc these bounds are function calls, not constants, so real-time signals are named by
    // their offset: where SIGRTMIN is 34, signal 36 gives "SIGRTMIN+2".
    if (signalNumber >= SIGRTMIN && signalNumber <= SIGRTMAX)
        return signalNumber == SIGRTMIN ? std::string ("SIGRTMIN")
                                        : "SIGRTMIN+" + std::to_string (signalNumber - SIGRTMIN);

    return "signal " + std::to_string (signalNumber);
}
} // namespace zav
