#include "client/AdoptedProcesses.h"

#include "util/FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zav
{
namespace
{
// The children of running runProcess calls (see lockRunningChildren).
std::mutex runningChildrenLock;
std::set<pid_t> runningChildren;

// The parent's pid from /proc/<pid>/stat, or 0 when the process is gone.
pid_t parentOf (pid_t pid)
{
    const auto path = "/proc/" + std::to_string (pid) + "/stat";
    const FileDescriptor fd (::open (path.c_str(), O_RDONLY | O_CLOEXEC));
    char text[512];
    const auto count = fd.isOpen() ? ::read (fd.get(), text, sizeof (text) - 1) : -1;

    if (count <= 0)
        return 0;

    // The name in parentheses may hold anything, ")" too; after its last ")" come the state and the parent.
    const std::string line (text, (std::size_t)count);
    const auto nameEnd = line.rfind (')');
    return nameEnd == std::string::npos
               ? 0
               : (pid_t)std::atol (line.c_str() + std::min (nameEnd + 4, line.size()));
}

// The pid the kernel gave out last, or 0 when it does not say.
pid_t lastPidGivenOut()
{
    const FileDescriptor fd (::open ("/proc/sys/kernel/ns_last_pid", O_RDONLY | O_CLOEXEC));
    char text[32]{};
    return fd.isOpen() && ::read (fd.get(), text, sizeof (text) - 1) > 0 ? (pid_t)std::atol (text) : 0;
}

// Our children among the processes whose pid is above after, found in /proc; each is checked again under the
// lock, and sent SIGKILL unless a runProcess call runs it. Returns the pids killed, still unreaped.
std::vector<pid_t> killAdoptedChildren (pid_t after)
{
    const auto self = ::getpid();
    std::vector<pid_t> children;
    auto* proc = ::opendir ("/proc");

    while (const auto* entry = proc != nullptr ? ::readdir (proc) : nullptr)
    {
        char* end = nullptr;
        const auto pid = (pid_t)std::strtol (entry->d_name, &end, 10);

        if (pid > after && *end == '\0' && parentOf (pid) == self)
            children.push_back (pid);
    }

    if (proc != nullptr)
        ::closedir (proc);

    // Our running children are registered in the same step as their fork, so under the lock a child that is
    // not registered is adopted; checked again, since a child of ours reaped meanwhile frees its pid.
    std::vector<pid_t> killed;
    const std::lock_guard<std::mutex> guard (runningChildrenLock);

    for (const auto pid : children)
    {
        if (runningChildren.count (pid) != 0 || parentOf (pid) != self)
            continue;

        ::kill (pid, SIGKILL);
        killed.push_back (pid);
    }

    return killed;
}

// True when the caller has no child at all, running or ended: then nothing was adopted, and the walk through
// every process can be left out (a scan at a time finds it so almost always).
bool hasNoChildren()
{
    siginfo_t info;
    return ::waitid (P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

} // namespace

std::unique_lock<std::mutex> lockRunningChildren()
{
    return std::unique_lock<std::mutex> (runningChildrenLock);
}

void addRunningChild (pid_t pid)
{
    runningChildren.insert (pid);
}

void forgetRunningChild (pid_t pid)
{
    const std::lock_guard<std::mutex> guard (runningChildrenLock);
    runningChildren.erase (pid);
}

// Ends what the caller adopted, including what comes to it only as the ended child's group dies: a process
// reaches us when its parent has died, a moment after the group's SIGKILL. Bounded, for a member that never
// goes. Only processes above after are looked at.
void endAdoptedProcessesOf (pid_t endedGroup, pid_t after)
{
    for (int pass = 0; pass < 200; ++pass)
    {
        const auto groupGone = endedGroup <= 0 || ::kill (-endedGroup, 0) != 0;

        if (groupGone && hasNoChildren())
            return;

        const auto killed = killAdoptedChildren (after);

        for (const auto pid : killed)
        {
            int status;

            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        }

        if (killed.empty() && groupGone)
            return;

        if (killed.empty())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

// Reading every process costs far more than a short scan, so after one only the processes created since the
// child started are looked at: the kernel gives out pids in rising order until it wraps around, and what the
// child's subtree started came after it. When the allocation wrapped, or the child ran long enough to wrap it
// unseen, every process is looked at.
void endAdoptedProcessesAfter (pid_t child, std::chrono::milliseconds elapsed)
{
    const auto noWrap = elapsed < std::chrono::seconds (1) && lastPidGivenOut() >= child;
    endAdoptedProcessesOf (child, noWrap ? child : 0);
}

} // namespace zav
