// The half of util/FileSystem.h that changes files: the atomic replace, the replace that keeps a backup, and
// the lock of a file that such replaces are made under.

#include "util/FileSystem.h"

#include "util/FileDescriptor.h"
#include "util/WriteAll.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    return 0666 & ~mask;
}

using FileFiller = std::function<Result (int fd, bool& replace)>;

// Puts a new file of that mode at destination, filled by write, by renaming it over the name: whatever the
// name held, a link too, is replaced and never written through. The new file is made in the same folder,
// since a rename moves no file to another; a failure names destination, the file the caller knows of.
Result replaceByRename (const std::string& destination, mode_t mode, const FileFiller& write)
{
    const auto slash = destination.rfind ('/');
    const auto folder =
        slash == std::string::npos ? std::string (".") : destination.substr (0, slash == 0 ? 1 : slash);
    const auto name = slash == std::string::npos ? destination : destination.substr (slash + 1);
    std::string temporary;
    const auto fd = makeTemporaryFile (folder, "." + name + ".", temporary);

    if (fd < 0)
        return failure ("cannot create a file in " + folder, errno);

    bool replace = true;
    const auto filled = write (fd, replace);

    if (! filled || ! replace)
    {
        ::close (fd);
        ::unlink (temporary.c_str());
        return filled ? Result::ok()
                      : Result::fail ("cannot write " + destination + ": " + filled.getErrorMessage());
    }

    const auto wrote = ::fchmod (fd, mode) == 0 && ::fsync (fd) == 0;
    const auto writeError = errno;

    // Closed by hand: a failing close can mean the data never reached the disk.
    if (::close (fd) != 0 || ! wrote)
    {
        const auto result = failure ("cannot write " + destination, wrote ? errno : writeError);
        ::unlink (temporary.c_str());
        return result;
    }

    if (::rename (temporary.c_str(), destination.c_str()) != 0)
    {
        const auto result = failure ("cannot replace " + destination, errno);
        ::unlink (temporary.c_str());
        return result;
    }

    // The rename itself is durable only once the folder is written out.
    const FileDescriptor folderFd (::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (folderFd.isOpen())
        ::fsync (folderFd.get());

    return Result::ok();
}

// Replaces path by what write gives the new file through its descriptor; write may set replace to false to
// leave the file as it is (a device or a pipe has taken what was written).
Result writeFileAtomically (const std::string& path, const FileFiller& write)
{
    // Replacing a link would cut it off from the file it names; replace what it points at instead.
    const auto target = linkTargetPath (path);
    struct stat info;

    // A device or a pipe, such as /dev/stdout, cannot be replaced; it takes the text as it comes. Opened
    // without blocking: a FIFO that nobody reads would hold the open for ever, deaf to every signal that
    // restarts it.
    if (::stat (target.c_str(), &info) == 0 && ! S_ISREG (info.st_mode))
    {
        const FileDescriptor fd (::open (target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
        const auto flags = fd.isOpen() ? ::fcntl (fd.get(), F_GETFL) : -1;

        if (flags < 0 || ::fcntl (fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
            return failure ("cannot write " + target, errno);

        bool replace = true;

        if (const auto written = write (fd.get(), replace); ! written)
            return Result::fail ("cannot write " + target + ": " + written.getErrorMessage());

        return Result::ok();
    }

    const auto mode = ::stat (target.c_str(), &info) == 0 ? (mode_t)(info.st_mode & 07777) : modeForNewFile();
    return replaceByRename (target, mode, write);
}

// Reads exactly piece.size() bytes of fd, or what is left of it, and says whether they are the piece.
bool nextBytesAre (int fd, std::string_view piece, std::string& buffer)
{
    buffer.resize (piece.size());
    std::size_t got = 0;

    while (got < piece.size())
    {
        const auto count = ::read (fd, buffer.data() + got, piece.size() - got);

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
            return false;

        got += (std::size_t)count;
    }

    return std::string_view (buffer) == piece;
}

bool copyRest (int from, int to)
{
    std::vector<char> buffer (1 << 16);

    for (;;)
    {
        const auto count = ::read (from, buffer.data(), buffer.size());

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
            return count == 0;

        if (! writeAll (to, std::string_view (buffer.data(), (std::size_t)count)))
            return false;
    }
}
} // namespace

Result writeFileAtomically (const std::string& path, std::string_view text)
{
    return writeFileAtomically (
        path, [text] (int fd, bool&)
        { return writeAll (fd, text) ? Result::ok() : Result::fail (std::strerror (errno)); });
}

Result replaceFileKeepingBackup (const std::string& path, const std::function<bool (const TextSink&)>& write)
{
    const FileDescriptor previous (
        statusOf (path).isRegularFile() ? ::open (path.c_str(), O_RDONLY | O_CLOEXEC) : -1);

    return writeFileAtomically (
        path,
        [&] (int fd, bool& replace)
        {
            auto same = previous.isOpen();
            std::string buffer;
            const auto written = write (
                [&] (std::string_view piece)
                {
                    same = same && nextBytesAre (previous.get(), piece, buffer);
                    return writeAll (fd, piece);
                });

            if (! written)
                return Result::fail (std::strerror (errno));

            char more;
            replace = ! same || ::read (previous.get(), &more, 1) != 0;

            // The old file is kept beside the new one, unless it was empty.
            struct stat info;

            if (! replace || ! previous.isOpen() || ::fstat (previous.get(), &info) != 0 ||
                info.st_size == 0 || ::lseek (previous.get(), 0, SEEK_SET) != 0)
                return Result::ok();

            // The backup's name is not one the caller gave, so a link planted there is not followed: it
            // would have the old list overwrite the file it names.
            return replaceByRename (path + ".bak", (mode_t)(info.st_mode & 07777),
                                    [&previous] (int bak, bool&) {
                                        return copyRest (previous.get(), bak)
                                                   ? Result::ok()
                                                   : Result::fail (std::strerror (errno));
                                    });
        });
}

struct FileLock::Held
{
    FileDescriptor fd;
};

FileLock::FileLock() = default;
FileLock::~FileLock() = default;
FileLock::FileLock (FileLock&&) noexcept = default;
FileLock& FileLock::operator= (FileLock&&) noexcept = default;

bool FileLock::isHeld() const
{
    return held != nullptr && held->fd.isOpen();
}

FileLock::Attempt lockFile (const std::string& path, bool wait, const std::function<void()>& beforeWaiting,
                            FileLock& lock)
{
    using Outcome = FileLock::Attempt::Outcome;
    const auto failed = [] (const char* step) {
        return FileLock::Attempt{Outcome::failed, step, std::strerror (errno)};
    };
    bool waited = false;
    lock.held = std::make_unique<FileLock::Held>();
    auto& fd = lock.held->fd;

    // A process that replaces the file renames a new one over the one this process waits on, so the lock is
    // good only while the path still names the locked file.
    for (;;)
    {
        struct stat locked, named;

        if (::stat (path.c_str(), &named) == 0 && ! S_ISREG (named.st_mode))
        {
            fd.reset();
            return {Outcome::notAFile, {}, {}};
        }

        fd.reset (::open (path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));

        if (! fd.isOpen())
            return failed ("open");

        if (::fstat (fd.get(), &locked) != 0)
            return failed ("read");

        if (::flock (fd.get(), LOCK_EX | LOCK_NB) != 0)
        {
            if (errno != EWOULDBLOCK)
                return failed ("lock");

            if (! wait)
            {
                fd.reset();
                return {Outcome::busy, {}, {}};
            }

            if (! waited && beforeWaiting)
                beforeWaiting();

            waited = true;

            while (::flock (fd.get(), LOCK_EX) != 0)
                if (errno != EINTR)
                    return failed ("lock");
        }

        if (::stat (path.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
            named.st_ino == locked.st_ino)
            return {Outcome::locked, {}, {}};
    }
}
} // namespace zav
