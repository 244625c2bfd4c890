#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

/** Whether the process is alive; a killed process that waits as a zombie for init to reap it counts as ended.
 */
inline bool processIsRunning (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;

    if (! std::getline (stat, line))
        return false;

    const auto nameEnd = line.rfind (')');
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] != 'Z' &&
           line[nameEnd + 2] != 'X';
}

/** The process id written in the file, or 0 when there is none yet. */
inline pid_t readPid (const std::string& path)
{
    std::ifstream file (path);
    pid_t pid = 0;
    file >> pid;
    return pid;
}
