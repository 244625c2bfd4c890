#include "zav-scan/ListFile.h"

#include "protocol/ScanProtocol.h"
#include "util/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace zav
{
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
            return Result::ok();
    }
}

Result replaceListFile (const std::string& path, const std::string& text)
{
    std::string previous;

    if (isRegularFile (path) && readWholeFile (path, previous))
    {
        if (previous == text)
            return Result::ok();

        if (! previous.empty())
            if (const auto kept = writeFileAtomically (path + ".bak", previous); ! kept)
                return kept;
    }

    return writeFileAtomically (path, text);
}
} // namespace zav
