#include "client/posix/AdoptedProcesses.h"

#include "util/FileDescriptor.h"
#include "util/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zav
{
namespace
{
// The children of running runProcess calls, and the threads that are starting one (see beginChildStart).
std::mutex runningChildrenLock;
std::set<pid_t> runningChildren;
std::multiset<pid_t> startingThreads;

// A child of ours, with the thread whose child it is (0: not known).
struct OwnChild
{
    pid_t pid;
    pid_t thread;
};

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

// Adds the children a thread's list names, separated by spaces.
void addChildren (const std::string& text, pid_t thread, std::vector<OwnChild>& children)
{
    const char* cursor = text.c_str();

    for (char* end = nullptr;; cursor = end)
    {
        const auto pid = (pid_t)std::strtol (cursor, &end, 10);

        if (end == cursor)
            return;

        children.push_back ({pid, thread});
    }
}

// What a file under /proc holds: empty when it cannot be opened (the process has gone), and what was read
// before an error.
std::string readWhole (const std::string& path)
{
    std::string text;
    (void)readWholeFile (path, text);
    return text;
}

// Whether the kernel lists each thread's children (it is built with CONFIG_PROC_CHILDREN).
bool kernelListsChildren()
{
    static const bool lists = ::access ("/proc/thread-self/children", R_OK) == 0;
    return lists;
}

// Whether our main thread still runs: a process whose main thread has ended reads as a zombie.
bool mainThreadRuns()
{
    const auto stat = readWhole ("/proc/self/stat");
    const auto nameEnd = stat.rfind (')');
    return nameEnd != std::string::npos && nameEnd + 2 < stat.size() && stat[nameEnd + 2] != 'Z';
}

// Our children as the kernel lists them per thread, where a walk through every process in /proc costs far
// more than a short scan. An orphan comes to our first live thread, the main one while that runs (whichever
// thread started its ancestor), so that thread's list holds every adopted child; the other threads' lists
// hold only children they started themselves. False when the kernel keeps no such lists.
bool listChildrenOfOurThreads (std::vector<OwnChild>& children)
{
    if (! kernelListsChildren())
        return false;

    if (mainThreadRuns())
    {
        addChildren (readWhole ("/proc/self/task/" + std::to_string (::getpid()) + "/children"), ::getpid(),
                     children);
        return true;
    }

    auto* tasks = ::opendir ("/proc/self/task");

    if (tasks == nullptr)
        return false;

    while (const auto* entry = ::readdir (tasks))
        if (entry->d_name[0] != '.')
            addChildren (readWhole ("/proc/self/task/" + std::string (entry->d_name) + "/children"),
                         (pid_t)std::atol (entry->d_name), children);

    ::closedir (tasks);
    return true;
}

// Our children among the processes whose pid is above after, found by reading every process in /proc.
std::vector<OwnChild> findChildrenInProc (pid_t after)
{
    const auto self = ::getpid();
    std::vector<OwnChild> children;
    auto* proc = ::opendir ("/proc");

    while (const auto* entry = proc != nullptr ? ::readdir (proc) : nullptr)
    {
        char* end = nullptr;
        const auto pid = (pid_t)std::strtol (entry->d_name, &end, 10);

        if (pid > after && *end == '\0' && parentOf (pid) == self)
            children.push_back ({pid, 0});
    }

    if (proc != nullptr)
        ::closedir (proc);

    return children;
}

// Sends SIGKILL to each child of ours (above after, when only /proc can tell) that no runProcess call runs.
// Returns the pids killed, still unreaped; unsure is set when an unregistered child was left alone because
// its thread (or, where that is not known, some thread) was starting a child, which it may be.
std::vector<pid_t> killAdoptedChildren (pid_t after, bool& unsure)
{
    std::vector<OwnChild> children;

    if (! listChildrenOfOurThreads (children))
        children = findChildrenInProc (after);

    std::vector<pid_t> killed;
    const auto self = ::getpid();
    const std::lock_guard<std::mutex> guard (runningChildrenLock);

    for (const auto [pid, thread] : children)
    {
        if (runningChildren.count (pid) != 0)
            continue;

        if (thread == 0 ? ! startingThreads.empty() : startingThreads.count (thread) != 0)
        {
            unsure = true;
            continue;
        }

        // Checked again, since a child of ours reaped since the list was read frees its pid.
        if (parentOf (pid) != self)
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

void beginChildStart()
{
    const std::lock_guard<std::mutex> guard (runningChildrenLock);
    startingThreads.insert (::gettid());
}

void endChildStart (pid_t pid)
{
    const std::lock_guard<std::mutex> guard (runningChildrenLock);
    startingThreads.erase (startingThreads.find (::gettid()));

    if (pid > 0)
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

        auto unsure = false;
        const auto killed = killAdoptedChildren (after, unsure);

        for (const auto pid : killed)
        {
            int status;

            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        }

        if (killed.empty() && groupGone && ! unsure)
            return;

        if (killed.empty())
            std::this_thread::sleep_for (std::chrono::milliseconds (unsure ? 1 : 5));
    }
}

// Where the kernel keeps no list of our children, reading every process costs far more than a short scan, so
// after one only the processes created since the child started are looked at: the kernel gives out pids in
// rising order until it wraps around, and what the child's subtree started came after it. When the allocation
// wrapped, or the child ran long enough to wrap it unseen, every process is looked at.
void endAdoptedProcessesAfter (pid_t child, std::chrono::milliseconds elapsed)
{
    const auto noWrap =
        ! kernelListsChildren() && elapsed < std::chrono::seconds (1) && lastPidGivenOut() >= child;
    endAdoptedProcessesOf (child, noWrap ? child : 0);
}

} // namespace zav
