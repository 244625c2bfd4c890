/*
 * Reads, lists and replaces files through POSIX calls, and turns paths and modification times into
 * text. Operations whose failure a person may need to hear of return a Result that says why; the
 * simple queries answer with false or an empty string instead. No state is kept between calls,
 * though working out a new file's mode briefly changes the umask of the whole process. Replacing a
 * file follows a fixed order: fill a temporary beside the target, set its mode, sync it, close it,
 * rename it, then sync the folder.
 */
#include "util/Files.h"

#include "util/FileDescriptor.h"
#include "util/WriteAll.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace zav
{
namespace
{
Result failure (const std::string& what, int error)
{
    return Result::fail (what + ": " + std::strerror (error));
}

mode_t modeForNewFile()
{
    // umask can only be read by setting it; nothing else runs while the file is written.
    const auto mask = ::umask (022);
    ::umask (mask);
    // With a umask of 027 this gives 0640: nobody gets execute permission, and the mask takes the
    // rest away.
    return 0666 & ~mask;
}
} // namespace

// Cuts one entry off the front of a view on each round and copies it into the result. "a::b" gives
// "a" and "b", or "a", "" and "b" with keepEmpty; a trailing colon likewise counts as one last
// empty entry.
std::vector<std::string> splitColonList (const char* list, bool keepEmpty)
{
    std::vector<std::string> entries;
    std::string_view rest (list != nullptr ? list : "");

    for (;;)
    {
        const auto colon = rest.find (':');
        const auto entry = rest.substr (0, colon);

        if (keepEmpty || ! entry.empty())
            entries.emplace_back (entry);

        // Tested after the entry is stored, since the last entry has no colon behind it.
        if (colon == std::string_view::npos)
            return entries;

        rest.remove_prefix (colon + 1);
    }
}

Result readWholeFile (const std::string& path, std::string& text)
{
    std::ifstream stream (path, std::ios::binary);

    if (! stream)
        return failure ("cannot read " + path, errno);

    std::ostringstream content;
    content << stream.rdbuf();
    text = content.str();
    return stream.bad() ? Result::fail ("cannot read " + path) : Result::ok();
}

Result writeFileAtomically (const std::string& path, std::string_view text)
{
    // The lambda holds only a view of text, which is enough because the other overload calls it
    // before returning.
    return writeFileAtomically (
        path, [text] (int fd, bool&)
        { return writeAll (fd, text) ? Result::ok() : Result::fail (std::strerror (errno)); });
}

Result writeFileAtomically (const std::string& path,
                            const std::function<Result (int fd, bool& replace)>& write)
{
    // Replacing a link would cut it off from the file it names; replace what it points at instead.
    auto target = path;
    struct stat info;

    if (::lstat (path.c_str(), &info) == 0 && S_ISLNK (info.st_mode))
    {
        // A link whose target does not resolve leaves target as path, so the rename below then
        // replaces the link itself.
        if (auto* resolved = ::realpath (path.c_str(), nullptr))
        {
            target = resolved;
            std::free (resolved);
        }
    }

    // A device or a pipe, such as /dev/stdout, cannot be replaced; it takes the text as it comes. Opened
    // without blocking: a FIFO that nobody reads would hold the open for ever, deaf to every signal that
    // restarts it.
    if (::stat (target.c_str(), &info) == 0 && ! S_ISREG (info.st_mode))
    {
        const FileDescriptor fd (::open (target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
        const auto flags = fd.isOpen() ? ::fcntl (fd.get(), F_GETFL) : -1;

        // Blocking is switched back on once the open has succeeded; otherwise a full pipe would
        // fail the write with EAGAIN instead of making it wait.
        if (flags < 0 || ::fcntl (fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
            return failure ("cannot write " + target, errno);

        // Only there to satisfy the callback's signature: nothing is replaced here, so its value
        // is not looked at.
        bool replace = true;

        if (const auto written = write (fd.get(), replace); ! written)
            return Result::fail ("cannot write " + target + ": " + written.getErrorMessage());

        return Result::ok();
    }

    // The temporary goes in the target's own folder because rename cannot cross file systems.
    // "/etc/list.xml" gives the folder "/etc" and the template "/etc/.list.xml.XXXXXX"; a slash at
    // position 0 keeps "/" as the folder instead of an empty name.
    const auto slash = target.rfind ('/');
    const auto folder =
        slash == std::string::npos ? std::string (".") : target.substr (0, slash == 0 ? 1 : slash);
    const auto name = slash == std::string::npos ? target : target.substr (slash + 1);
    auto temporary = folder + "/." + name + ".XXXXXX";

    // An existing file passes its permission bits on to its replacement. They have to be set
    // explicitly, as mkostemp creates files that only their owner can read and write.
    const auto mode = ::stat (target.c_str(), &info) == 0 ? (mode_t)(info.st_mode & 07777) : modeForNewFile();
    const auto fd = ::mkostemp (temporary.data(), O_CLOEXEC);

    if (fd < 0)
        return failure ("cannot create a file in " + folder, errno);

    bool replace = true;
    const auto filled = write (fd, replace);

    // A failed write and a writer that clears replace both drop the temporary and leave the target
    // untouched, but only the first is reported as a failure.
    if (! filled || ! replace)
    {
        ::close (fd);
        ::unlink (temporary.c_str());
        return filled ? Result::ok()
                      : Result::fail ("cannot write " + temporary + ": " + filled.getErrorMessage());
    }

    // The data is synced before the rename, or a crash could leave the target's name on a file
    // whose content never reached the disk.
    const auto wrote = ::fchmod (fd, mode) == 0 && ::fsync (fd) == 0;
    // Saved at once, because the close below may overwrite errno.
    const auto writeError = errno;

    // Closed by hand: a failing close can mean the data never reached the disk.
    if (::close (fd) != 0 || ! wrote)
    {
        // The message is built before unlink, which may change errno.
        const auto result = failure ("cannot write " + temporary, wrote ? errno : writeError);
        ::unlink (temporary.c_str());
        return result;
    }

    if (::rename (temporary.c_str(), target.c_str()) != 0)
    {
        const auto result = failure ("cannot replace " + target, errno);
        ::unlink (temporary.c_str());
        return result;
    }

    // The rename itself is durable only once the folder is written out.
    const FileDescriptor folderFd (::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (folderFd.isOpen())
        ::fsync (folderFd.get());

    return Result::ok();
}

// Compares resolved paths, so links elsewhere in either path do not hide the relation. FolderWalk
// asks this before it enters any folder but the first.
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
    // The added slash makes the match end at a whole name: "/a/b" is above "/a/b/c" but not above
    // "/a/bc". "/" is tested apart, since adding a slash to it would give "//".
    return above == "/" || real == above || real.compare (0, above.size() + 1, above + "/") == 0;
}

Result listFolder (const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    auto* stream = ::opendir (folder.c_str());

    if (stream == nullptr)
        return failure ("cannot read the folder " + folder, errno);

    while (const auto* entry = ::readdir (stream))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);

    ::closedir (stream);
    // readdir returns names in no particular order; sorting makes the result repeatable.
    std::sort (names.begin(), names.end());
    return Result::ok();
}

// Gives the time in milliseconds as lower-case hexadecimal without a prefix: a file modified 1
// second after the epoch gives 1000, written "3e8".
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
// Puts the current folder before a relative path, then rebuilds the path from its parts, so
// "/a/./b//c/" becomes "/a/b/c". Links are kept as named unless the path holds "..", when realpath
// resolves all of them.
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

    // These views point into full, which must stay unchanged until the parts are joined.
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

// The test for a regular file matters because execute permission on a folder means only that it
// may be searched.
bool isExecutableFile (const std::string& path)
{
    struct stat info;
    return ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode) && ::access (path.c_str(), X_OK) == 0;
}

std::string folderOfRunningProgram()
{
    char path[4096];
    const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);

    if (length <= 0)
        return {};

    // readlink does not end its result with a NUL, so the length has to mark the end.
    const std::string program (path, (std::size_t)length);
    const auto slash = program.rfind ('/');
    return slash == std::string::npos ? std::string() : slash == 0 ? "/" : program.substr (0, slash);
}
} // namespace zav
