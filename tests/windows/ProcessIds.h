#pragma once

// A process that a test's child started, found by the id the child wrote to a file.

#include <windows.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

/** The process id the file holds, or 0. */
inline DWORD readPid (const std::string& path)
{
    std::ifstream file (path);
    DWORD pid = 0;
    file >> pid;
    return pid;
}

/** The process id the file holds once it is written, within five seconds, or 0. */
inline DWORD waitForPid (const std::string& path)
{
    using namespace std::chrono_literals;
    auto pid = readPid (path);

    for (int i = 0; i < 500 && pid == 0; ++i, std::this_thread::sleep_for (10ms))
        pid = readPid (path);

    return pid;
}

/** Whether the process still runs a second from now (one being ended is given that long to go); one that
    does is ended, so that no test leaves it behind. */
inline bool stillRunsAfterASecond (DWORD pid)
{
    const auto process = ::OpenProcess (SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);

    if (process == nullptr)
        return false;

    const auto running = ::WaitForSingleObject (process, 1000) == WAIT_TIMEOUT;

    if (running)
        ::TerminateProcess (process, 1);

    ::CloseHandle (process);
    return running;
}
