#pragma once

#include "tests/TemporaryFolder.h"

#include <gmock/gmock.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

/** What a file of /proc holds, or what could be read of it. A process that ends while it is read makes the
    read fail (ESRCH), which std::ifstream reports by throwing, so plain reads are used. */
inline std::string procFileText (const std::string& path)
{
    std::string text;
    const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return text;

    char buffer[4096];

    for (ssize_t count; (count = ::read (fd, buffer, sizeof (buffer))) > 0;)
        text.append (buffer, (std::size_t)count);

    ::close (fd);
    return text;
}

/** Whether the process is alive; a killed process that waits as a zombie for init to reap it counts as ended.
 */
inline bool processIsRunning (pid_t pid)
{
    const auto line = procFileText ("/proc/" + std::to_string (pid) + "/stat");

    if (line.empty())
        return false;

    const auto nameEnd = line.rfind (')');
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] != 'Z' &&
           line[nameEnd + 2] != 'X';
}

/** Whether the process ends within a few seconds: a SIGKILL sent to a process that is not our child takes
    effect when the process next runs, later still on a loaded machine, and no one here can wait for it. */
inline bool processEndsSoon (pid_t pid)
{
    for (int i = 0; i < 400 && processIsRunning (pid); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    return ! processIsRunning (pid);
}

/** The process id written in the file, or 0 when there is none yet. */
inline pid_t readPid (const std::string& path)
{
    std::ifstream file (path);
    pid_t pid = 0;
    file >> pid;
    return pid;
}

/** A folder of copies of fixture plug-ins, so that a test may touch them and can tell its own processes
 * apart. */
class PluginFolder : public TemporaryFolder
{
public:
    PluginFolder() : TemporaryFolder ("zav-scan-plugins-") {}

    std::string add (const std::string& fixture, const std::string& name = {})
    {
        const auto copy = path + "/" + (name.empty() ? fixture : name) + ".so";
        std::filesystem::copy_file (std::string (ZAV_FIXTURE_DIR) + "/" + fixture + ".so", copy);
        return copy;
    }
};

/** The processes whose command line mentions text, other than zombies, which have none. */
inline std::vector<std::string> processesMentioning (const std::string& text)
{
    std::vector<std::string> found;
    auto* proc = ::opendir ("/proc");

    while (const auto* entry = proc != nullptr ? ::readdir (proc) : nullptr)
    {
        const std::string pid = entry->d_name;

        if (pid.find_first_not_of ("0123456789") != std::string::npos || pid == std::to_string (::getpid()))
            continue;

        auto commandLine = procFileText ("/proc/" + pid + "/cmdline");
        std::replace (commandLine.begin(), commandLine.end(), '\0', ' ');

        if (commandLine.find (text) != std::string::npos)
            found.push_back (pid + ": " + commandLine);
    }

    if (proc != nullptr)
        ::closedir (proc);

    return found;
}

/** Expects that no process mentions folder; SIGKILL takes effect a moment after it is sent, so a process
    killed just before the check may still show for a while. */
inline void expectNoProcessLeft (const std::string& folder)
{
    for (int i = 0; i < 100 && ! processesMentioning (folder).empty(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    EXPECT_THAT (processesMentioning (folder), testing::IsEmpty());
}

/** Every path that dpkg lists for those of the packages that are installed, nothing for the others: a test of
    real plug-ins takes the project's own packages, and holds on a machine with more plug-ins than those. */
inline std::vector<std::string> filesOfPackages (const std::vector<std::string>& packages)
{
    std::string command = "dpkg-query -L";

    for (const auto& package : packages)
        command += " " + package;

    std::vector<std::string> files;
    auto* listing = ::popen ((command + " 2>/dev/null").c_str(), "r");

    for (char line[4096]; listing != nullptr && std::fgets (line, sizeof (line), listing) != nullptr;)
    {
        std::string path (line);
        path.erase (path.find_last_not_of ('\n') + 1);
        files.push_back (path);
    }

    if (listing != nullptr)
        ::pclose (listing);

    return files;
}

/** Links in folder to the LV2 bundles of those of the packages that are installed, so that folder serves as
   an LV2_PATH holding these bundles and nothing else of this machine; returns the bundles' folders. */
inline std::vector<std::string> linkLv2BundlesOfPackages (const TemporaryFolder& folder,
                                                          const std::vector<std::string>& packages)
{
    std::vector<std::string> bundles;

    for (const auto& file : filesOfPackages (packages))
    {
        const std::filesystem::path bundle (file);
        std::error_code error;

        if (bundle.extension() == ".lv2" && std::filesystem::is_directory (bundle, error))
        {
            std::filesystem::create_directory_symlink (bundle, folder / bundle.filename().string(), error);

            if (! error)
                bundles.push_back (file);
        }
    }

    return bundles;
}

/** Writes an LV2 bundle whose manifest declares and describes one delay plug-in per URI, named by the URI's
    last part; a plug-in of fifoUri, when given, also reads its data from the FIFO "data.ttl" there, which
    stalls its scan until the FIFO has a writer and is closed. */
inline void writeLv2Bundle (const std::filesystem::path& bundle, const std::vector<std::string>& uris,
                            const std::string& fifoUri = {})
{
    std::filesystem::create_directories (bundle);
    std::ofstream manifest (bundle / "manifest.ttl");
    manifest << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

    for (const auto& uri : uris)
        manifest << "<" << uri << "> a lv2:Plugin , lv2:DelayPlugin ; lv2:binary <plugin.so> ; doap:name \""
                 << uri.substr (uri.rfind (':') + 1) << "\" .\n";

    if (! fifoUri.empty())
    {
        manifest << "<" << fifoUri << "> a lv2:Plugin ; lv2:binary <plugin.so> ; doap:name \"stalls\" ; "
                 << "rdfs:seeAlso <data.ttl> .\n";
        EXPECT_EQ (::mkfifo ((bundle / "data.ttl").c_str(), 0600), 0);
    }
}
