/*
 * Answers questions about files, folders, paths and the environment on POSIX systems, and makes
 * and clears away temporary files. Almost every function asks the system afresh and keeps nothing,
 * so an answer can be out of date as soon as it is given. Temporary files tie several functions
 * together: their names carry the id of the process that made them, and a later cleanup lists the
 * folder, reads that id back and removes files whose maker no longer runs.
 */
#include "util/FileSystem.h"

#include "util/FileDescriptor.h"
#include "util/TemporaryName.h"
#include "util/Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zav
{
// Follows links, so a link is described by what it points at. When stat fails, only kind and error
// are set here and the other fields keep their defaults.
FileStatus statusOf (const std::string& path)
{
    FileStatus status;
    struct stat info;

    if (::stat (path.c_str(), &info) != 0)
    {
        // Only ENOENT counts as absent. Other errors, such as a folder on the way that may not be
        // searched, leave open whether the file exists.
        status.kind = errno == ENOENT ? FileStatus::Kind::absent : FileStatus::Kind::inaccessible;
        status.error = std::strerror (errno);
        return status;
    }

    status.kind = S_ISREG (info.st_mode)   ? FileStatus::Kind::regularFile
                  : S_ISDIR (info.st_mode) ? FileStatus::Kind::folder
                                           : FileStatus::Kind::other;
    status.identity = FileIdentity ((std::uint64_t)info.st_dev, (std::uint64_t)info.st_ino);
    status.size = (std::int64_t)info.st_size;
    // Nanoseconds are cut down to whole milliseconds: 5 s and 250,900,000 ns give 5250.
    status.modifiedMilliseconds = (std::int64_t)info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000;
    return status;
}

Result checkAccess (const std::string& path, FileAccess access)
{
    // Any access other than read or write asks for both R_OK and X_OK, which on a folder means
    // listing it and reaching what is in it.
    const auto mode = access == FileAccess::read ? R_OK : access == FileAccess::write ? W_OK : R_OK | X_OK;
    return ::access (path.c_str(), mode) == 0 ? Result::ok() : Result::fail (std::strerror (errno));
}

bool isExecutableFile (const std::string& path)
{
    struct stat info;
    return ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode) && ::access (path.c_str(), X_OK) == 0;
}

// Copies each piece into a string of its own, so the result does not depend on list staying alive.
std::vector<std::string> splitPathList (const char* list, bool keepEmpty)
{
    std::vector<std::string> entries;

    for (const auto entry : splitAt (list != nullptr ? list : "", ':'))
        if (keepEmpty || ! entry.empty())
            entries.emplace_back (entry);

    return entries;
}

// A variable that is set but empty gives an empty string, which callers can tell from nullopt for
// one that is not set.
std::optional<std::string> environmentVariable (const char* name)
{
    if (const char* value = std::getenv (name))
        return value;

    return std::nullopt;
}

char pathListSeparator()
{
    return ':';
}

// Adds a slash only where folder does not end in one: "/" and "x" give "/x", not "//x". An empty
// folder also gives "/x".
std::string pathInFolder (const std::string& folder, std::string_view name)
{
    return (! folder.empty() && folder.back() == '/' ? folder : folder + "/") + std::string (name);
}

std::string programFileFor (const std::string& path)
{
    return path;
}

// Drops empty parts and "." by going through the text alone, so the path need not exist:
// "/a/./b//c/" gives "/a/b/c". Only a path with ".." is handed to realpath, which resolves its
// other links too.
std::string absolutePath (const std::string& path)
{
    std::string full = path;

    if (full.empty() || full[0] != '/')
    {
        std::string folder;

        if (auto* current = ::getcwd (nullptr, 0))
        {
            folder = current;
            std::free (current);
        }

        full = folder + "/" + full;
    }

    // The parts are views into full, so full must not change before they are joined.
    std::vector<std::string_view> parts;
    std::string_view rest (full);
    bool climbs = false;

    while (! rest.empty())
    {
        const auto slash = rest.find ('/');
        const auto part = rest.substr (0, slash);

        if (part == "..")
            climbs = true;
        else if (! part.empty() && part != ".")
            parts.push_back (part);

        if (slash == std::string_view::npos)
            break;

        rest.remove_prefix (slash + 1);
    }

    // ".." after a link leads to the link target's parent, which only the file system knows.
    if (climbs)
    {
        if (auto* resolved = ::realpath (full.c_str(), nullptr))
        {
            std::string real = resolved;
            std::free (resolved);
            return real;
        }
    }

    std::string clean;

    for (const auto part : parts)
        clean += "/" + std::string (part);

    return clean.empty() ? "/" : clean;
}

// Builds a text that differs when the file has probably changed. The inode shows a file replaced
// by rename, and the change time shows an edit after which the modification time was set back.
// Nanoseconds are not padded, so 5 s and 7 ns read "5.7": compare marks as text, not as numbers.
std::string changeMarkOf (const std::string& path)
{
    struct stat info;

    if (::stat (path.c_str(), &info) != 0)
        return "-";

    return std::to_string (info.st_ino) + ' ' + std::to_string (info.st_size) + ' ' +
           std::to_string (info.st_mtim.tv_sec) + '.' + std::to_string (info.st_mtim.tv_nsec) + ' ' +
           std::to_string (info.st_ctim.tv_sec) + '.' + std::to_string (info.st_ctim.tv_nsec);
}

// Follows the links at the end of a path one at a time. Unlike realpath, it also gives a name when
// the last link points at nothing, because a failing lstat ends the walk with the name reached so
// far. After more than 40 links, as in a loop, it returns the path it was given.
std::string linkTargetPath (const std::string& path)
{
    auto target = path;

    // As many links as Linux follows before it gives up with ELOOP.
    for (int followed = 0; followed <= 40; ++followed)
    {
        struct stat info;
        char next[PATH_MAX];
        const auto length = ::lstat (target.c_str(), &info) == 0 && S_ISLNK (info.st_mode)
                                ? ::readlink (target.c_str(), next, sizeof (next))
                                : -1;

        // A result that fills the buffer may have been cut short, so it is not followed.
        if (length <= 0 || (std::size_t)length == sizeof (next))
            return target;

        // A relative link names a file from the folder that holds the link.
        const std::string linked (next, (std::size_t)length);
        // From "/a/link" holding "../b" this makes "/a/../b"; the ".." is left for the system to
        // resolve.
        const auto slash = target.rfind ('/');
        target =
            linked[0] == '/' || slash == std::string::npos ? linked : target.substr (0, slash + 1) + linked;
    }

    return path;
}

std::string folderOfRunningProgram()
{
    char path[4096];
    const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);

    if (length <= 0)
        return {};

    // The text from readlink has no closing NUL, so it is taken by length.
    const std::string program (path, (std::size_t)length);
    const auto slash = program.rfind ('/');
    return slash == std::string::npos ? std::string() : slash == 0 ? "/" : program.substr (0, slash);
}

Result listFolder (const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    auto* stream = ::opendir (folder.c_str());

    if (stream == nullptr)
        return Result::fail ("cannot read the folder " + folder + ": " + std::strerror (errno));

    while (const auto* entry = ::readdir (stream))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);

    ::closedir (stream);
    std::sort (names.begin(), names.end());
    return Result::ok();
}

bool linksToFolderAbove (const std::string& path)
{
    struct stat info;

    if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
        return false;

    const auto slash = path.rfind ('/');
    const auto holder =
        slash == std::string::npos ? std::string (".") : path.substr (0, slash == 0 ? 1 : slash);
    std::unique_ptr<char, decltype (&std::free)> target (::realpath (path.c_str(), nullptr), &std::free);
    std::unique_ptr<char, decltype (&std::free)> folder (::realpath (holder.c_str(), nullptr), &std::free);

    if (target == nullptr || folder == nullptr)
        return false;

    const std::string above = target.get(), real = folder.get();
    // Comparing with a slash added keeps "/a/b" from passing as a folder above "/a/bc".
    return above == "/" || real == above || real.compare (0, above.size() + 1, above + "/") == 0;
}

std::string fileTimeOf (const std::string& path)
{
    struct stat info;

    if (::stat (path.c_str(), &info) != 0)
        return {};

    // Whole seconds, as the scanner's library reads modification times on Linux.
    const auto milliseconds = (std::uint64_t) ((std::int64_t)info.st_mtime * 1000);
    char text[32];
    std::snprintf (text, sizeof (text), "%llx", (unsigned long long)milliseconds);
    return text;
}

// Replaces text only once the file is open. A read that fails later leaves in it the bytes read so
// far.
Result readWholeFile (const std::string& path, std::string& text)
{
    const FileDescriptor fd (::open (path.c_str(), O_RDONLY | O_CLOEXEC));

    if (! fd.isOpen())
        return Result::fail ("cannot read " + path + ": " + std::strerror (errno));

    text.clear();
    char buffer[1 << 16];

    for (;;)
    {
        const auto count = ::read (fd.get(), buffer, sizeof (buffer));

        // A signal that arrived before any data was read is no error, so the read is repeated.
        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
            return Result::fail ("cannot read " + path + ": " + std::strerror (errno));

        if (count == 0)
            return Result::ok();

        text.append (buffer, (std::size_t)count);
    }
}

// Process 123 and the stem ".list.xml." give ".list.xml.zav-123-XXXXXX" in the folder. mkostemp
// writes the final letters into path itself, so the caller learns the name from there; the
// descriptor is the caller's to close, and is -1 with errno set on failure.
int makeTemporaryFile (const std::string& folder, std::string_view stem, std::string& path)
{
    path = folder + "/" + std::string (stem) + std::string (temporaryMark) + std::to_string (::getpid()) +
           "-" + std::string (temporarySuffixLength, 'X');

    // mkostemp creates with O_EXCL, which fails on a link rather than follow it.
    return ::mkostemp (path.data(), O_CLOEXEC);
}

void removeTemporaryFilesLeft (const std::string& folder, const std::vector<std::string>& stems)
{
    std::vector<std::string> names;

    if (! listFolder (folder, names))
        return;

    for (const auto& name : names)
        for (const auto& stem : stems)
        {
            // A process of that id that still runs may be its maker, or one that took the id since.
            const auto maker = (pid_t)makerOfTemporary (name, stem);
            const auto path = folder + "/" + name;
            struct stat info;

            // Signal 0 delivers nothing and only tests whether the process exists. Just ESRCH
            // proves it gone, since EPERM means it runs under another user. An id of 0 must be
            // ruled out first, because kill would take it as the caller's own process group.
            if (maker != 0 && ::kill (maker, 0) != 0 && errno == ESRCH &&
                ::lstat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode))
            {
                ::unlink (path.c_str());
                // The file has been dealt with, so the remaining stems need not be tried on its
                // name.
                break;
            }
        }
}

// Makes a real file and removes it again, which also finds obstacles that permission bits do not
// show, such as a file system with no room for another file.
Result checkFolderTakesNewFile (const std::string& folder, std::string_view stem)
{
    std::string probe;
    const FileDescriptor made (makeTemporaryFile (folder, stem, probe));

    if (! made.isOpen())
        return Result::fail (std::strerror (errno));

    ::unlink (probe.c_str());
    return Result::ok();
}
} // namespace zav
