#pragma once

// What zav-scan asks of the system beyond the file system (util/FileSystem.h) and the process runner
// (client/ProcessRunner.h). Each platform implements it in a folder of its own (posix/, windows/).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zav
{
/** Readies the process for a run once its standard streams are open: a reader of standard output that goes
    away, or a file-size limit, fails a write instead of ending the run (POSIX); the standard streams carry
    bytes as they are, not text with CR LF line ends (Windows). */
void prepareProcess();

/** The program's arguments in UTF-8, whatever the system's code page. */
std::vector<std::string> commandLineArguments (int argc, char** argv);

/** Reads an environment variable in UTF-8 as std::getenv does, for an Environment (formats/ScanFormat.h):
    null when it is not set. The text lives as long as the process and is not changed by a later call. */
const char* environmentValue (const char* name);

/** The columns of the terminal or console on descriptor fd, or 0 when it is none or does not say. */
std::size_t terminalColumns (int fd);

/** True when descriptor fd is a terminal that redraws a line in place with "\r" and ESC [K, as a Windows
    console that takes virtual-terminal sequences does; not so for TERM=dumb or no TERM on POSIX. */
bool takesLineRedraw (int fd);

/** The number of processors this process may run on. */
unsigned int usableProcessorCount();

/** The home folder of the user of that name (this process's user when empty), or nothing when the system
    knows none. */
std::optional<std::string> homeOfUser (const std::string& user);

/** Opens the file at path for reading alone, inherited by no child; -1 with errno set when it cannot. */
int openForReading (const std::string& path);

/** The name of the scanner's program file. */
extern const char* const scannerProgramName;
} // namespace zav
