/* Splits the wall time of a short program run into its phases, to show where a scanner's fixed cost goes.
 *
 *   start_phases RUNS PRELOAD PROGRAM [ARG...] [:: PROGRAM [ARG...]]...
 *
 * PRELOAD is this file built as a shared library (start_phases_preload.so). For each of RUNS runs the driver
 * reads the clock, starts PROGRAM with PRELOAD preloaded and reads the clock again once the child is reaped;
 * the preloaded library takes the child's clock at four points and sends them back through a pipe:
 *
 *   start   -> entry   start, exec, the dynamic loader's mapping and relocation of every library, and the
 *                      libraries' own initialisers (the C++ runtime's among them)
 *   entry   -> main    the program's static initialisers
 *   main    -> return  main itself
 *   return  -> exited  static destructors and the other exit handlers
 *   exited  -> reaped  the kernel's teardown of the process and the driver's wait
 *
 * Several programs take turns run by run. It prints a table of every phase's median in microseconds, with
 * the child's page faults in it (the total counts those up to the end of the exit handlers). The preload adds
 * a library to map (about 0.05 ms, in the first phase). With ZAV_PHASES_SKIP_MAIN=1 the program's main is not
 * called and the run returns status 2, so that the cost of loading and initialising the program is seen
 * without any of its work. With ZAV_PHASES_INITIALISERS=FILE each of the program's static initialisers is
 * timed on its own into FILE. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long long nowNs (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

#ifdef START_PHASES_PRELOAD

#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>

enum
{
    entryPoint,
    mainPoint,
    returnPoint,
    exitedPoint,
    points
};
static long long stamps[points * 2]; // the clock at each point, then the page faults so far
static int (*realMain) (int, char**, char**);

static long faultsSoFar (void)
{
    struct rusage usage;
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

static void stamp (int point)
{
    stamps[point] = nowNs();
    stamps[points + point] = faultsSoFar();
}

static void sendStamps (void)
{
    stamp (exitedPoint);
    const char* fd = getenv ("ZAV_PHASES_FD");

    if (fd != NULL)
        (void)! write (atoi (fd), stamps, sizeof stamps);
}

static int timedMain (int argc, char** argv, char** envp)
{
    stamp (mainPoint);
    const char* skip = getenv ("ZAV_PHASES_SKIP_MAIN");
    const int status = skip != NULL && strcmp (skip, "1") == 0 ? 2 : realMain (argc, argv, envp);
    stamp (returnPoint);
    return status;
}

static void nothing (int argc, char** argv, char** envp)
{
    (void)argc, (void)argv, (void)envp;
}

// With ZAV_PHASES_INITIALISERS=FILE, runs the program's static initialisers one by one, in their order, and
// appends to FILE one line per initialiser: its offset in the program (for nm), its nanoseconds, its page
// faults. The entries are then replaced by an empty function, so that none runs twice.
static void timeEachInitialiser (int argc, char** argv)
{
    const char* file = getenv ("ZAV_PHASES_INITIALISERS");
    struct link_map* program = dlopen (NULL, RTLD_NOW);

    if (file == NULL || program == NULL)
        return;

    void (**entries) (int, char**, char**) = NULL;
    size_t count = 0;

    for (const ElfW (Dyn)* d = program->l_ld; d->d_tag != DT_NULL; ++d)
        if (d->d_tag == DT_INIT_ARRAY)
            entries = (void*)(program->l_addr + d->d_un.d_ptr); // the loader leaves this entry unrelocated
        else if (d->d_tag == DT_INIT_ARRAYSZ)
            count = d->d_un.d_val / sizeof *entries;

    FILE* out = fopen (file, "a");

    if (entries == NULL || out == NULL)
        return;

    const long page = sysconf (_SC_PAGESIZE);
    char* first = (char*)((unsigned long)entries & ~(unsigned long)(page - 1));
    mprotect (first, (size_t)((char*)(entries + count) - first), PROT_READ | PROT_WRITE);

    for (size_t i = 0; i < count; ++i)
    {
        const long long start = nowNs();
        const long faults = faultsSoFar();
        entries[i](argc, argv, environ);
        fprintf (out, "%lx %lld %ld\n", (unsigned long)entries[i] - program->l_addr, nowNs() - start,
                 faultsSoFar() - faults);
        entries[i] = nothing;
    }

    fclose (out);
}

// Registered before the program's initialisers register its destructors, so it runs after all of them.
int __libc_start_main (int (*main) (int, char**, char**), int argc, char** argv, void (*init) (void),
                       void (*fini) (void), void (*rtldFini) (void), void* stackEnd)
{
    stamp (entryPoint);
    realMain = main;
    atexit (sendStamps);
    timeEachInitialiser (argc, argv);
    int (*real) (int (*) (int, char**, char**), int, char**, void (*) (void), void (*) (void),
                 void (*) (void), void*) = dlsym (RTLD_NEXT, "__libc_start_main");
    return real (timedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

#else

static int compare (const void* a, const void* b)
{
    const long long x = *(const long long*)a, y = *(const long long*)b;
    return (x > y) - (x < y);
}

enum
{
    phases = 5,
    maxCommands = 8
};

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        fprintf (stderr, "usage: start_phases RUNS PRELOAD PROGRAM [ARG...] [:: PROGRAM [ARG...]]...\n");
        return 2;
    }

    const int runs = atoi (argv[1]);
    char** commands[maxCommands];
    int count = 0;
    commands[count++] = argv + 3;

    for (int i = 3; i < argc; ++i)
        if (strcmp (argv[i], "::") == 0 && count < maxCommands && i + 1 < argc)
        {
            argv[i] = NULL;
            commands[count++] = argv + i + 1;
        }

    static const char* const names[phases + 1] = {"start -> entry (exec, loader, libraries' initialisers)",
                                                  "entry -> main (program's static initialisers)",
                                                  "main -> return (main)",
                                                  "return -> exited (static destructors, exit handlers)",
                                                  "exited -> reaped (kernel teardown, wait)",
                                                  "total"};
    long long* samples[maxCommands][phases + 1];
    long long faults[maxCommands][phases + 1] = {{0}}; // of the last run: the count hardly moves

    for (int c = 0; c < count; ++c)
        for (int p = 0; p <= phases; ++p)
            samples[c][p] = calloc ((size_t)(runs > 0 ? runs : 1), sizeof (long long));

    int pipeEnds[2];

    if (runs < 1 || pipe2 (pipeEnds, O_NONBLOCK) != 0)
        return 2;

    char fdText[16], preload[4096];
    snprintf (fdText, sizeof fdText, "%d", pipeEnds[1]);
    snprintf (preload, sizeof preload, "LD_PRELOAD=%s", argv[2]);
    setenv ("ZAV_PHASES_FD", fdText, 1);
    putenv (preload);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", 1, 0);

    // The commands take turns run by run, so that a change in the machine's load hits them alike.
    for (int run = 0; run < runs; ++run)
        for (int c = 0; c < count; ++c)
        {
            pid_t child;
            const long long start = nowNs();

            if (posix_spawn (&child, commands[c][0], &actions, NULL, commands[c], environ) != 0)
                return 2;

            int status;
            waitpid (child, &status, 0);
            const long long reaped = nowNs();
            long long stamps[8] = {0};

            // The driver holds the pipe's other end too, so a child that sent nothing must not block it.
            if (read (pipeEnds[0], stamps, sizeof stamps) != (ssize_t)sizeof stamps)
            {
                fprintf (stderr, "start_phases: %s sent no times (ended by _exit?)\n", commands[c][0]);
                return 1;
            }

            const long long points[] = {start, stamps[0], stamps[1], stamps[2], stamps[3], reaped};

            for (int p = 0; p < phases; ++p)
                samples[c][p][run] = points[p + 1] - points[p];

            samples[c][phases][run] = reaped - start;
            // The faults up to the entry, and in each phase up to the exit handlers' end.
            faults[c][0] = stamps[4];

            for (int p = 1; p < 4; ++p)
                faults[c][p] = stamps[4 + p] - stamps[3 + p];

            faults[c][phases] = stamps[7];
        }

    printf ("| phase: median us (page faults) |");

    for (int c = 0; c < count; ++c)
        printf (" %s |", commands[c][0]);

    printf ("\n|---|");

    for (int c = 0; c < count; ++c)
        printf ("---:|");

    printf ("\n");

    for (int p = 0; p <= phases; ++p)
    {
        printf ("| %s |", names[p]);

        for (int c = 0; c < count; ++c)
        {
            qsort (samples[c][p], (size_t)runs, sizeof (long long), compare);
            if (p == 4)
                printf (" %.0f |", samples[c][p][runs / 2] / 1000.0);
            else
                printf (" %.0f (%lld) |", samples[c][p][runs / 2] / 1000.0, faults[c][p]);
        }

        printf ("\n");
    }

    return 0;
}

#endif
