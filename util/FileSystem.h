#pragma once

#include "util/Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// The file system as zav-scan, the client and the host library see it. Each platform implements it in a
// folder of its own (posix/, windows/). A failure's text, where one is returned, is the system's reason, for
// the caller to put after what it was doing.

namespace zav
{
/** What tells two paths to one file or folder apart from two files (the device and inode here; on Windows the
    volume's serial number and the file's index). Compared and ordered, so that it keys a set or a map. */
class FileIdentity
{
public:
    FileIdentity() = default;

    /** From the platform's two numbers; only its implementation of this header makes one. */
    FileIdentity (std::uint64_t volumeNumber, std::uint64_t fileNumber)
        : volume (volumeNumber), file (fileNumber)
    {
    }

    bool operator== (const FileIdentity& other) const { return volume == other.volume && file == other.file; }
    bool operator!= (const FileIdentity& other) const { return ! (*this == other); }
    bool operator<(const FileIdentity& other) const
    {
        return std::tie (volume, file) < std::tie (other.volume, other.file);
    }

private:
    std::uint64_t volume = 0, file = 0;
};

/** What a path names once links are followed. */
struct FileStatus
{
    enum class Kind
    {
        absent,       // nothing is there (error says so)
        inaccessible, // it cannot be looked at (error says why)
        regularFile,
        folder,
        other // a device, a pipe or a socket
    };

    Kind kind = Kind::absent;
    std::string error;
    FileIdentity identity;
    std::int64_t size = 0;
    std::int64_t modifiedMilliseconds = 0; // since 1970

    bool exists() const { return kind != Kind::absent && kind != Kind::inaccessible; }
    bool isRegularFile() const { return kind == Kind::regularFile; }
    bool isFolder() const { return kind == Kind::folder; }
};

/** Looks at what path names, following links. */
FileStatus statusOf (const std::string& path);

/** The access to a file that checkAccess asks about. */
enum class FileAccess
{
    read,
    write,
    listFolder // read a folder's names and open what it holds
};

/** Fails, giving the system's reason, unless this process has that access to path. */
Result checkAccess (const std::string& path, FileAccess access);

/** True when the path names a regular file, once links are followed, that this process may execute (on
    Windows one whose name ends in .exe or .com). */
bool isExecutableFile (const std::string& path);

/** What stands between a folder and a name in a path: '/', on Windows '\\'. */
#ifdef _WIN32
inline constexpr char pathSeparator = '\\';
#else
inline constexpr char pathSeparator = '/';
#endif

/** True for a character that separates a path's parts: '/', and on Windows '\\' too. */
constexpr bool isPathSeparator (char c)
{
    return c == '/' || c == pathSeparator;
}

/** True when path names its file from a root, not from the working folder: "/..." here; on Windows a drive
    letter's "C:\\..." (either separator after it) or a UNC path's "\\\\server\\...". */
constexpr bool isAbsolutePath (std::string_view path)
{
#ifdef _WIN32
    const auto letter =
        path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return (letter && path[1] == ':' && isPathSeparator (path[2])) ||
           (path.size() >= 2 && isPathSeparator (path[0]) && isPathSeparator (path[1]));
#else
    return ! path.empty() && path[0] == '/';
#endif
}

/** The position of path's last separator, or npos when it has none. */
std::size_t lastPathSeparator (std::string_view path);

/** Splits a list of folders in the platform's form, as PATH and LV2_PATH hold them (':' between entries here,
    ';' on Windows; null holds none); empty entries are dropped unless keepEmpty (PATH's empty entry stands
   for the current folder). */
std::vector<std::string> splitPathList (const char* list, bool keepEmpty = false);

/** The value of the environment variable name, in UTF-8 (on Windows read in UTF-16, as a path may need), or
    nothing when it is not set. */
std::optional<std::string> environmentVariable (const char* name);

/** The character between the entries of a list of folders: ':' here, ';' on Windows (whose drive letters
    hold ':'). */
char pathListSeparator();

/** Joins folders into a list in the platform's form, which splitPathList splits again; an empty folder, and
    one whose name holds the list's separator, cannot be named in it and are left out. */
std::string joinPathList (const std::vector<std::string>& folders);

/** The path of name in folder, with the platform's separator between them unless folder ends in one. */
std::string pathInFolder (const std::string& folder, std::string_view name);

/** The program file that path stands for: path itself, or on Windows, where a program's name may leave out
    its .exe, path + ".exe" when only that is an executable file. */
std::string programFileFor (const std::string& path);

/** Returns path as an absolute path without ".", "..", doubled or trailing separators: the form in which
    JUCE's File names it, so that a scanner's document names the file as it was asked. */
std::string absolutePath (const std::string& path);

/** Returns the path of the file that path names once the symbolic links at its end are followed, whether that
    file exists or not (a write through them makes it); path itself when it is no link or its links loop. */
std::string linkTargetPath (const std::string& path);

/** The folder of the running program's own file, or an empty text when the system does not say. */
std::string folderOfRunningProgram();

/** Takes the names in a folder other than "." and "..", sorted; fails, saying why, when the folder cannot be
    opened. */
Result listFolder (const std::string& folder, std::vector<std::string>& names);

/** True when path is a symbolic link to the folder that holds it or to one above that: following it would
    search a folder again from above, up to the whole file system for a link to "/". */
bool linksToFolderAbove (const std::string& path);

/** Returns a file's modification time as the scanner writes it in fileTime, or an empty string if it has
    none. */
std::string fileTimeOf (const std::string& path);

/** A line that changes whenever the file or folder at path is changed, however little and however soon: its
    identity, size, and modification and change times at the system's finest resolution; "-" when path
    cannot be looked at. */
std::string changeMarkOf (const std::string& path);

/** Reads the whole file into text; also the files of /proc, whose size says nothing of their content. */
Result readWholeFile (const std::string& path, std::string& text);

/** Makes a new empty file in folder for writing, never through a link, and gives its descriptor (-1 with
   errno set when it cannot) and its path: stem, then this process's id and what makes the name unique, so
   that the name alone tells a file that a process left when it ended (removeTemporaryFilesLeft). */
int makeTemporaryFile (const std::string& folder, std::string_view stem, std::string& path);

/** True when name is one that makeTemporaryFile gives a file it makes with that stem. */
bool isTemporaryName (std::string_view name, std::string_view stem);

/** Removes the regular files in folder named by makeTemporaryFile, for one of stems, in a process that no
   longer runs: what a process killed while it wrote left. Only this system's processes are looked at, so the
   caller makes sure that no process elsewhere writes such files there now (zav-scan holds the list's lock).
 */
void removeTemporaryFilesLeft (const std::string& folder, const std::vector<std::string>& stems);

/** Makes a new empty file in folder, named after stem (isTemporaryName), and removes it again: whether the
    folder takes a new file, which a test of the folder's permissions does not tell (root passes it where no
    file can be made, as in /proc). */
Result checkFolderTakesNewFile (const std::string& folder, std::string_view stem);

/** Replaces the file at path by text so that readers see the old or the new content, never a part; a path
    that names a device or a pipe is written to directly. The new file is made beside the old one, which is
    the file that a link at path names (linkTargetPath), under a name that makeTemporaryFile gives for the
   stem
    "." + name + ".", and renamed over it. */
Result writeFileAtomically (const std::string& path, std::string_view text);

/** Takes one piece of a text as it is made; false when it cannot take it. */
using TextSink = std::function<bool (std::string_view piece)>;

/** Replaces the file at path as writeFileAtomically does by the text that write gives to its sink piece by
    piece (write returns false when the sink refused a piece), keeping what the file held before as path +
    ".bak" when that differs and is not empty; a file that already holds the same text is left alone. The text
    is compared with the old file as it is written, so that neither is in memory whole. The backup, with the
    old file's mode, is made beside path + ".bak" and renamed over that name, which is never followed: a link
    there is replaced, not written through. */
Result replaceFileKeepingBackup (const std::string& path, const std::function<bool (const TextSink&)>& write);

/** An exclusive lock that processes taking the same lock on a file wait for, held until it goes or is
    taken again. It keeps out only those processes: here flock, and on Windows a lock that leaves the file
    free to be replaced. */
class FileLock
{
public:
    FileLock();
    ~FileLock();
    FileLock (FileLock&&) noexcept;
    FileLock& operator= (FileLock&&) noexcept;

    /** True while the lock holds a file. */
    bool isHeld() const;

    /** How lockFile ended. */
    struct Attempt
    {
        enum class Outcome
        {
            locked,   // the lock holds the file that the path names
            notAFile, // the path names a device, a pipe or a folder, which is not locked
            busy,     // another process holds the lock and the caller would not wait
            failed    // step ("open", "read" or "lock") failed for error's reason
        };

        Outcome outcome = Outcome::failed;
        std::string step, error;
    };

    struct Held;

private:
    friend Attempt lockFile (const std::string&, bool, const std::function<void()>&, FileLock&);
    std::unique_ptr<Held> held;
};

/** Takes the lock on the file at path, making it empty when it does not exist. When another process holds
    it, the result is busy unless wait, in which case beforeWaiting is called once and the lock waited for.
    A process that replaces the file by rename while this one waits leaves this one the lock of a file that
    the path no longer names, so the lock is taken again on the new file: on success it holds the file that
    path names. */
FileLock::Attempt lockFile (const std::string& path, bool wait, const std::function<void()>& beforeWaiting,
                            FileLock& lock);
} // namespace zav
