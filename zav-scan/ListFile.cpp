#include "zav-scan/ListFile.h"

#include "protocol/ScanProtocol.h"
#include "util/Files.h"
#include "util/WriteAll.h"
#include "zav-scan/PluginFileSearch.h"
#include "zav-scan/list/ListReader.h"
#include "zav-scan/list/ListWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace zav
{
namespace
{
// The file that checkWritable makes and removes at once.
constexpr std::string_view probeStem = ".zav-scan-probe.";

std::string folderOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr (0, slash);
}
bool isTemporaryName (std::string_view name, std::string_view stem)
{
    // mkostemp's six letters and digits after the stem.
    return name.size() == stem.size() + 6 && name.compare (0, stem.size(), stem) == 0 &&
           std::all_of (name.begin() + (std::ptrdiff_t)stem.size(), name.end(),
                        [] (char c) { return std::isalnum ((unsigned char)c) != 0; });
}

// Only a run that holds the list's lock writes the hidden copies beside it, so once this run holds it, any
// such copy was left by a run that died while it wrote (SIGKILL, a power cut).
void removeLeftCopies (const std::string& path)
{
    auto target = path;

    if (auto* resolved = ::realpath (path.c_str(), nullptr))
    {
        target = resolved;
        std::free (resolved);
    }

    const auto folder = folderOf (target);
    const auto name = target.substr (target.rfind ('/') + 1);
    std::vector<std::string> names;

    if (! listFolder (folder, names))
        return;

    for (const auto& entry : names)
        if (isTemporaryName (entry, "." + name + ".") || isTemporaryName (entry, "." + name + ".bak.") ||
            isTemporaryName (entry, std::string (probeStem)))
            if (const auto left = folder + "/" + entry; isRegularFile (left))
                ::unlink (left.c_str());
}
} // namespace

Result checkWritable (const std::string& path, bool regularOnly)
{
    struct stat info;
    const auto exists = ::stat (path.c_str(), &info) == 0;

    if (! exists && errno != ENOENT)
        return Result::fail ("cannot write to " + path + ": " + std::strerror (errno));

    if (exists && regularOnly && ! S_ISREG (info.st_mode))
        return Result::fail ("the list " + path + " is not a regular file");

    if (exists && ! S_ISREG (info.st_mode))
        return ::access (path.c_str(), W_OK) == 0
                   ? Result::ok()
                   : Result::fail ("cannot write to " + path + ": " + std::strerror (errno));

    if (exists && ::access (path.c_str(), W_OK) != 0)
        return Result::fail ("cannot write to " + path + ": " + std::strerror (errno));

    // A regular file is replaced by a new one made beside it, so the folder must take one; access() does not
    // tell, since root passes it where no file can be made (/proc), so one is made and removed.
    const auto folder = folderOf (absolutePath (path));
    auto probe = folder + "/" + std::string (probeStem) + "XXXXXX";
    const FileDescriptor made (::mkostemp (probe.data(), O_CLOEXEC));

    if (! made.isOpen())
        return Result::fail ("cannot write to " + path + ": cannot create a file in " + folder + ": " +
                             std::strerror (errno));

    ::unlink (probe.c_str());
    return Result::ok();
}

Result writeTextTo (const std::string& path, const std::string& text)
{
    if (! path.empty())
        return writeFileAtomically (path, text);

    if (writeAll (STDOUT_FILENO, text))
        return Result::ok();

    return Result::fail (std::string ("cannot write to standard output: ") + std::strerror (errno));
}

EarlierList readEarlierList (const std::string& path, bool force)
{
    EarlierList earlier;
    const FileDescriptor file (::open (path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info;

    if (! file.isOpen() || ::fstat (file.get(), &info) != 0)
    {
        earlier.result = Result::fail ("cannot read the list " + path + ": " + std::strerror (errno));
        return earlier;
    }

    if (info.st_size == 0)
        return earlier;

    auto reading = readPluginListFile (file.get());

    if (reading.readError != 0)
    {
        earlier.result =
            Result::fail ("cannot read the list " + path + ": " + std::strerror (reading.readError));
        return earlier;
    }

    // Another program writes it: replacing it would undo what that program writes, with --force too.
    if (reading.changed)
    {
        earlier.result = Result::fail ("cannot read the list " + path + ": " +
                                       reading.result.getErrorMessage() + "; it is left as it is");
        return earlier;
    }

    if (reading.result)
    {
        earlier.list = std::move (reading.list);
        return earlier;
    }

    const auto why = "the list " + path + " is no plug-in list: " + reading.result.getErrorMessage();

    if (! force)
        earlier.result =
            Result::fail (why + "; it is left as it is (--force scans every file again and replaces "
                                "it, keeping the old file as FILE.bak)");
    else
        earlier.note = why + "; every file is scanned again (--force)";

    return earlier;
}

Result lockListFile (const std::string& path, bool wait, const std::function<void()>& beforeWaiting,
                     FileDescriptor& lock)
{
    bool waited = false;

    // A run that replaces the list renames a new file over the one this run waits on, so the lock is good
    // only while the path still names the locked file.
    for (;;)
    {
        struct stat locked, named;

        if (::stat (path.c_str(), &named) == 0 && ! S_ISREG (named.st_mode))
            return Result::ok();

        lock.reset (::open (path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));

        if (! lock.isOpen())
            return Result::fail ("cannot open the list " + path + ": " + std::strerror (errno));

        if (::fstat (lock.get(), &locked) != 0)
            return Result::fail ("cannot read the list " + path + ": " + std::strerror (errno));

        if (::flock (lock.get(), LOCK_EX | LOCK_NB) != 0)
        {
            if (errno != EWOULDBLOCK)
                return Result::fail ("cannot lock the list " + path + ": " + std::strerror (errno));

            if (! wait)
                return Result::fail ("another zav-scan run is using the list " + path +
                                     " (without --no-wait this run would wait for it)");

            if (! waited && beforeWaiting)
                beforeWaiting();

            waited = true;

            while (::flock (lock.get(), LOCK_EX) != 0)
                if (errno != EINTR)
                    return Result::fail ("cannot lock the list " + path + ": " + std::strerror (errno));
        }

        if (::stat (path.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
            named.st_ino == locked.st_ino)
        {
            removeLeftCopies (path);
            return Result::ok();
        }
    }
}

namespace
{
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

Result replaceListFile (const std::string& path, const PluginList& list, std::size_t& pluginsListed)
{
    const FileDescriptor previous (isRegularFile (path) ? ::open (path.c_str(), O_RDONLY | O_CLOEXEC) : -1);

    return writeFileAtomically (
        path,
        [&] (int fd, bool& replace)
        {
            auto same = previous.isOpen();
            std::string buffer;
            const auto written =
                writePluginList (list,
                                 [&] (std::string_view piece)
                                 {
                                     same = same && nextBytesAre (previous.get(), piece, buffer);
                                     return writeAll (fd, piece);
                                 });

            if (! written)
                return Result::fail (std::strerror (errno));

            pluginsListed = *written;
            char more;
            replace = ! same || ::read (previous.get(), &more, 1) != 0;

            // The old list is kept beside the new one, unless it was empty.
            struct stat info;

            if (! replace || ! previous.isOpen() || ::fstat (previous.get(), &info) != 0 ||
                info.st_size == 0 || ::lseek (previous.get(), 0, SEEK_SET) != 0)
                return Result::ok();

            return writeFileAtomically (path + ".bak",
                                        [&previous] (int bak, bool&) {
                                            return copyRest (previous.get(), bak)
                                                       ? Result::ok()
                                                       : Result::fail (std::strerror (errno));
                                        });
        });
}

Result writeListToStandardOutput (const PluginList& list, std::size_t& pluginsListed)
{
    const auto written =
        writePluginList (list, [] (std::string_view piece) { return writeAll (STDOUT_FILENO, piece); });

    if (! written)
        return Result::fail (std::string ("cannot write to standard output: ") + std::strerror (errno));

    pluginsListed = *written;
    return Result::ok();
}
} // namespace zav
