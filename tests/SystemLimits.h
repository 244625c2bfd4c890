#pragma once

// A forked child that says what it saw, and a system that makes no more threads or processes (a limit on
// processes, on memory, a container's pids limit), for a forked child of a test: a seccomp filter makes the
// kernel refuse them as such a limit does (EAGAIN), for root and for a user alike, where RLIMIT_NPROC binds
// no root and RLIMIT_AS no sanitizer's runtime.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

/** What the kernel refuses to make once refuseToMake has run. */
enum class Refused
{
    threads,  // clone with CLONE_THREAD, as pthread_create makes them
    processes // clone without it, as fork and our own child's start make them
};

/** Makes the kernel refuse what as a limit on processes does, for this process and what it starts. clone3,
    whose flags a filter cannot read, is taken for a call the kernel does not know, so that the C library
    falls back to clone. */
inline bool refuseToMake (Refused what)
{
    constexpr auto flagsOffset =
        (std::uint32_t) (offsetof (seccomp_data, args) + (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4));
    const std::uint8_t toRefusal = what == Refused::threads ? 0 : 1; // from a flagged clone
    sock_filter filter[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (std::uint32_t)offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, flagsOffset),
        BPF_JUMP (BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, toRefusal, (std::uint8_t) (1 - toRefusal)),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{(unsigned short)(sizeof (filter) / sizeof (filter[0])), filter};
    return ::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

/** What run says in a forked child of this process; the child's assertions are its own, so run says what the
    test checks. */
inline std::string saidInForkedChild (const std::function<std::string()>& run)
{
    int fds[2];

    if (::pipe (fds) != 0)
        return "no pipe";

    const auto pid = ::fork();

    if (pid == 0)
    {
        ::close (fds[0]);
        const auto said = run();
        (void)! ::write (fds[1], said.data(), said.size());
        ::_exit (0);
    }

    ::close (fds[1]);
    std::string said;
    char buffer[4096];

    for (ssize_t count; (count = ::read (fds[0], buffer, sizeof (buffer))) > 0;)
        said.append (buffer, (std::size_t)count);

    ::close (fds[0]);
    int status = 0;
    ::waitpid (pid, &status, 0);
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? said : said + " (the child did not exit)";
}

/** What run says in a forked child of this process once the kernel refuses to make what. */
inline std::string saidWhenRefused (Refused what, const std::function<std::string()>& run)
{
    return saidInForkedChild ([&]
                              { return refuseToMake (what) ? run() : std::string ("no seccomp filter"); });
}
