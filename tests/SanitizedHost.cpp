// A host built with ThreadSanitizer, whose runtime interposes clone and sigaction: two scans must leave its
// own signal handler installed and let it start threads afterwards. Run as
// `sanitized_host SCANNER FIXTURE`; prints what went wrong and exits with 1, or exits with 0.

#include "zav/HostScan.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace
{
std::atomic<int> handled{0};

void onUserSignal (int)
{
    handled.fetch_add (1);
}

bool fail (const char* what)
{
    std::printf ("%s\n", what);
    return false;
}

bool handlerIsInstalled()
{
    struct sigaction current
    {
    };
    return ::sigaction (SIGUSR1, nullptr, &current) == 0 && current.sa_handler == onUserSignal;
}

bool scansAndKeepsItsState (const char* scanner, const char* fixture)
{
    for (int scan = 0; scan < 2; ++scan)
    {
        zav::HostScanRequest request;
        request.scanner = zav::locateScanner (scanner);
        request.formatName = "VST";
        request.fileOrIdentifier = fixture;
        request.timeLimit = std::chrono::seconds (60);
        const auto result = zav::runHostScan (request);

        if (result.end != zav::HostScanEnd::described || result.pluginElements.size() != 1)
            return fail (("the scan gave: " + result.reason).c_str());

        if (! handlerIsInstalled())
            return fail ("the host's SIGUSR1 handler is gone");
    }

    ::raise (SIGUSR1);

    if (handled.load() != 1)
        return fail ("the host's SIGUSR1 handler did not run");

    auto ran = false;
    std::thread ([&ran] { ran = true; }).join();
    return ran || fail ("a thread started after the scans did not run");
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;

    struct sigaction action
    {
    };
    action.sa_handler = onUserSignal;
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGUSR1, &action, nullptr);

    // A thread of its own, as every real host has: the runtime then treats a fork as a multi-threaded one.
    std::atomic<bool> stop{false};
    std::thread busy (
        [&stop]
        {
            while (! stop.load())
                std::this_thread::yield();
        });

    const auto kept = scansAndKeepsItsState (argv[1], argv[2]);
    stop = true;
    busy.join();
    return kept ? 0 : 1;
}
