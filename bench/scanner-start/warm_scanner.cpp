// A prototype of a warm scanner, to measure what it would save: one prepared process (the scanner's own code
// loaded, relocated and statically initialised, and the libraries that the candidates name as DT_NEEDED
// loaded) forks a fresh child for each request, and the child runs the scanner's own entry on it, so every
// plug-in still runs in a process of its own and the child writes what a started scanner writes.
//
//   warm_scanner [--plain SCANNER] [--output FOLDER] FORMAT FILE [FORMAT FILE]...
//
// The requests run one after the other. --plain starts SCANNER (posix_spawn) for each request instead, the
// baseline. --output FOLDER keeps each child's standard output, standard error and status as FOLDER/N.out,
// N.err and N.status (N from 0), to compare the bytes with a started scanner's; otherwise the children
// write where this program does. A fork is made only while this process has one thread; otherwise that
// request falls back to starting the scanner named by ZAV_WARM_SCANNER. ZAV_WARM_NO_PRELOAD=1 leaves the
// candidates' libraries to each child, to tell what the preloading buys from what the fork buys.
#include "app/ScannerEntry.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

extern char** environ;

// The C library's dlopen: the scanner's own (app/posix/LoaderWrap.cpp) keeps why a load failed, to report it
// for the module a scan loads, and a child must not inherit a failure of this process's preloading.
extern "C" void* __real_dlopen (const char* file, int mode);

namespace
{
// The DT_NEEDED entries of a 64-bit ELF shared object, read through its section headers; none for anything
// else. Hand-written: the prototype needs these names only, and no library of the build reads ELF.
std::vector<std::string> neededLibraries (const char* path)
{
    std::vector<std::string> names;
    const int fd = ::open (path, O_RDONLY | O_CLOEXEC);
    struct stat info;

    if (fd < 0 || ::fstat (fd, &info) != 0 || (size_t)info.st_size < sizeof (Elf64_Ehdr))
    {
        if (fd >= 0)
            ::close (fd);

        return names;
    }

    const auto size = (size_t)info.st_size;
    void* map = ::mmap (nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close (fd);

    if (map == MAP_FAILED)
        return names;

    const auto* bytes = static_cast<const unsigned char*> (map);
    const auto* header = static_cast<const Elf64_Ehdr*> (map);
    const auto inside = [size] (uint64_t offset, uint64_t length)
    { return offset <= size && length <= size - offset; };

    if (std::memcmp (header->e_ident, ELFMAG, SELFMAG) == 0 && header->e_ident[EI_CLASS] == ELFCLASS64 &&
        header->e_shentsize == sizeof (Elf64_Shdr) &&
        inside (header->e_shoff, (uint64_t)header->e_shnum * sizeof (Elf64_Shdr)))
    {
        const auto* sections = reinterpret_cast<const Elf64_Shdr*> (bytes + header->e_shoff);

        for (int i = 0; i < header->e_shnum; ++i)
        {
            const auto& dynamic = sections[i];

            if (dynamic.sh_type != SHT_DYNAMIC || dynamic.sh_link >= header->e_shnum ||
                ! inside (dynamic.sh_offset, dynamic.sh_size))
                continue;

            const auto& strings = sections[dynamic.sh_link];

            if (! inside (strings.sh_offset, strings.sh_size))
                continue;

            const auto* entries = reinterpret_cast<const Elf64_Dyn*> (bytes + dynamic.sh_offset);

            for (size_t e = 0; e < dynamic.sh_size / sizeof (Elf64_Dyn) && entries[e].d_tag != DT_NULL; ++e)
                if (entries[e].d_tag == DT_NEEDED && entries[e].d_un.d_val < strings.sh_size)
                {
                    const auto* name =
                        reinterpret_cast<const char*> (bytes + strings.sh_offset + entries[e].d_un.d_val);
                    names.emplace_back (name, strnlen (name, strings.sh_size - entries[e].d_un.d_val));
                }
        }
    }

    ::munmap (map, size);
    return names;
}

bool hasOneThread()
{
    FILE* status = std::fopen ("/proc/self/status", "re");
    char line[256];
    bool one = false;

    while (status != nullptr && std::fgets (line, sizeof line, status) != nullptr)
        if (std::strncmp (line, "Threads:", 8) == 0)
            one = std::atoi (line + 8) == 1;

    if (status != nullptr)
        std::fclose (status);

    return one;
}

void redirect (const std::string& folder, int index, const char* suffix, int target)
{
    const auto path = folder + "/" + std::to_string (index) + suffix;
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd >= 0)
    {
        ::dup2 (fd, target);
        ::close (fd);
    }
}

void writeStatus (const std::string& folder, int index, int status)
{
    const auto path = folder + "/" + std::to_string (index) + ".status";

    if (FILE* out = std::fopen (path.c_str(), "we"))
    {
        if (WIFEXITED (status))
            std::fprintf (out, "exit %d\n", WEXITSTATUS (status));
        else
            std::fprintf (out, "signal %d\n", WTERMSIG (status));

        std::fclose (out);
    }
}

pid_t startPlain (const char* scanner, char* const arguments[], const std::string& folder, int index)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    if (! folder.empty())
    {
        const auto out = folder + "/" + std::to_string (index) + ".out";
        const auto err = folder + "/" + std::to_string (index) + ".err";
        posix_spawn_file_actions_addopen (&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }

    pid_t child = -1;
    std::vector<char*> argv{const_cast<char*> (scanner), arguments[0], arguments[1], nullptr};

    if (posix_spawn (&child, scanner, &actions, nullptr, argv.data(), environ) != 0)
        child = -1;

    posix_spawn_file_actions_destroy (&actions);
    return child;
}
} // namespace

int main (int argc, char* argv[])
{
    const char* plain = nullptr;
    std::string folder;
    int first = 1;

    for (; first + 1 < argc && std::strncmp (argv[first], "--", 2) == 0; first += 2)
        if (std::strcmp (argv[first], "--plain") == 0)
            plain = argv[first + 1];
        else if (std::strcmp (argv[first], "--output") == 0)
            folder = argv[first + 1];

    const bool warm = plain == nullptr;
    const char* scanner = plain != nullptr ? plain : std::getenv ("ZAV_WARM_SCANNER");

    // Prepared once: each library that a candidate names, with its own dependencies, loaded and bound now,
    // so that a child finds it mapped and relocated. One that does not load is left to the child.
    if (warm && std::getenv ("ZAV_WARM_NO_PRELOAD") == nullptr)
    {
        std::set<std::string> loaded;

        for (int i = first + 1; i < argc; i += 2)
            for (const auto& name : neededLibraries (argv[i]))
                if (loaded.insert (name).second)
                    __real_dlopen (name.c_str(), RTLD_NOW | RTLD_LOCAL);

        ::dlerror(); // nor the loader's last error
    }

    int failures = 0;

    for (int i = first, index = 0; i + 1 < argc; i += 2, ++index)
    {
        std::fflush (nullptr);
        pid_t child = -1;

        if (warm && hasOneThread())
        {
            child = ::fork();

            if (child == 0)
            {
                if (! folder.empty())
                {
                    redirect (folder, index, ".out", 1);
                    redirect (folder, index, ".err", 2);
                }

                char name[] = "ZavPluginScanner";
                char* arguments[] = {name, argv[i], argv[i + 1], nullptr};
                std::exit (runScanner (3, arguments));
            }
        }
        else if (scanner != nullptr)
        {
            child = startPlain (scanner, argv + i, folder, index);
        }

        int status = 0;

        if (child < 0 || ::waitpid (child, &status, 0) != child)
        {
            ++failures;
            continue;
        }

        if (! folder.empty())
            writeStatus (folder, index, status);
    }

    return failures == 0 ? 0 : 1;
}
