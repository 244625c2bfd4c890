// The half of util/FileSystem.h that changes files on Windows: the atomic replace, the replace that keeps a
// backup, and the lock of a file that such replaces are made under.

#include "util/FileSystem.h"

#include "util/TemporaryName.h"
#include "util/windows/TemporaryFile.h"
#include "util/windows/WideText.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <vector>

namespace zav
{
namespace
{
constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Result failure (const std::string& what, DWORD error = ::GetLastError())
{
    return Result::fail (what + ": " + systemMessage (error));
}

bool writeAll (HANDLE file, std::string_view bytes)
{
    while (! bytes.empty())
    {
        DWORD written = 0;
        const auto piece = (DWORD)std::min<std::size_t> (bytes.size(), 1u << 30);

        if (! ::WriteFile (file, bytes.data(), piece, &written, nullptr) || written == 0)
            return false;

        bytes.remove_prefix (written);
    }

    return true;
}

// Reads up to size bytes, fewer only at the end of the file.
bool readUpTo (HANDLE file, char* buffer, std::size_t size, std::size_t& got)
{
    got = 0;

    while (got < size)
    {
        DWORD count = 0;

        if (! ::ReadFile (file, buffer + got, (DWORD)(size - got), &count, nullptr))
            return false;

        if (count == 0)
            break;

        got += count;
    }

    return true;
}

OwnedHandle createNew (const std::string& folder, std::string_view stem, std::string& path)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        path = temporaryNameIn (folder, stem);
        OwnedHandle made (::CreateFileW (widened (path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));

        if (made.isOpen() || ::GetLastError() != ERROR_FILE_EXISTS)
            return made;
    }

    return OwnedHandle();
}

using FileFiller = std::function<Result (HANDLE file, bool& replace)>;

// Puts a new file filled by write at destination, made in the same folder and moved over the name, which
// is never followed: a link there is replaced, not written through. A failure names destination.
Result replaceByRename (const std::string& destination, const FileFiller& write)
{
    const auto separator = destination.find_last_of ("\\/");
    const auto folder =
        separator == std::string::npos ? std::string (".") : destination.substr (0, separator);
    const auto name = separator == std::string::npos ? destination : destination.substr (separator + 1);
    std::string temporary;
    auto file = createNew (folder, "." + name + ".", temporary);

    if (! file.isOpen())
        return failure ("cannot create a file in " + folder);

    const auto removeTemporary = [&temporary] { ::DeleteFileW (widened (temporary).c_str()); };
    bool replace = true;
    const auto filled = write (file.get(), replace);

    if (! filled || ! replace)
    {
        file.reset();
        removeTemporary();
        return filled ? Result::ok()
                      : Result::fail ("cannot write " + destination + ": " + filled.getErrorMessage());
    }

    const auto flushed = ::FlushFileBuffers (file.get()) != 0;
    const auto flushError = ::GetLastError();
    file.reset();

    if (! flushed)
    {
        removeTemporary();
        return failure ("cannot write " + destination, flushError);
    }

    // MoveFileExW cannot replace a file that another handle holds open (the lock's); ReplaceFileW can, and
    // keeps the old file's attributes and permissions. The old file is moved aside under a name of ours and
    // deleted there, so that it goes with its last handle instead of lingering under a name of the system's.
    // What is no regular file (a link) MoveFileExW replaces itself.
    const auto wideDestination = widened (destination), wideTemporary = widened (temporary);
    const auto aside = widened (temporaryNameIn (folder, "." + name + "."));
    const auto attributes = ::GetFileAttributesW (wideDestination.c_str());
    const auto regular = attributes != INVALID_FILE_ATTRIBUTES &&
                         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    const auto replaced = regular
                              ? ::ReplaceFileW (wideDestination.c_str(), wideTemporary.c_str(), aside.c_str(),
                                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                              : ::MoveFileExW (wideTemporary.c_str(), wideDestination.c_str(),
                                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;

    if (! replaced)
    {
        const auto result = failure ("cannot replace " + destination);
        removeTemporary();
        return result;
    }

    if (regular)
        ::DeleteFileW (aside.c_str());

    return Result::ok();
}

// Replaces path by what write gives the new file through its handle; write may set replace to false to
// leave the file as it is (a device or a pipe has taken what was written).
Result writeFileAtomically (const std::string& path, const FileFiller& write)
{
    // Replacing a link would cut it off from the file it names; replace what it points at instead.
    const auto target = linkTargetPath (path);

    // A device or a pipe, such as NUL or CON, cannot be replaced; it takes the text as it comes.
    if (const auto status = statusOf (target); status.kind == FileStatus::Kind::other)
    {
        const OwnedHandle device (::CreateFileW (widened (target).c_str(), GENERIC_WRITE, shareAll, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));

        if (! device.isOpen())
            return failure ("cannot write " + target);

        bool replace = true;

        if (const auto written = write (device.get(), replace); ! written)
            return Result::fail ("cannot write " + target + ": " + written.getErrorMessage());

        return Result::ok();
    }

    return replaceByRename (target, write);
}

// Reads exactly piece.size() bytes of file, or what is left of it, and says whether they are the piece.
bool nextBytesAre (HANDLE file, std::string_view piece, std::string& buffer)
{
    buffer.resize (piece.size());
    std::size_t got = 0;
    return readUpTo (file, buffer.data(), piece.size(), got) && got == piece.size() &&
           std::string_view (buffer) == piece;
}

bool copyRest (HANDLE from, HANDLE to)
{
    std::vector<char> buffer (1 << 16);

    for (;;)
    {
        std::size_t got = 0;

        if (! readUpTo (from, buffer.data(), buffer.size(), got))
            return false;

        if (got == 0)
            return true;

        if (! writeAll (to, std::string_view (buffer.data(), got)))
            return false;
    }
}
} // namespace

std::string temporaryNameIn (const std::string& folder, std::string_view stem)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<std::uint64_t> counter{0};
    std::mt19937_64 random ((std::uint64_t)std::chrono::steady_clock::now().time_since_epoch().count() ^
                            ((std::uint64_t)::GetCurrentProcessId() << 32) ^ counter++);
    auto name = folder + "\\" + std::string (stem) + std::string (temporaryMark) +
                std::to_string (::GetCurrentProcessId()) + "-";

    for (std::size_t i = 0; i < temporarySuffixLength; ++i)
        name += letters[random() % (sizeof (letters) - 1)];

    return name;
}

int makeTemporaryFile (const std::string& folder, std::string_view stem, std::string& path)
{
    // CREATE_NEW fails on a link rather than follow it.
    auto made = createNew (folder, stem, path);

    if (! made.isOpen())
    {
        errno = EEXIST;
        return -1;
    }

    const auto fd = ::_open_osfhandle ((std::intptr_t)made.get(), _O_WRONLY | _O_BINARY);

    if (fd >= 0)
        made.release();

    return fd;
}

Result writeFileAtomically (const std::string& path, std::string_view text)
{
    return writeFileAtomically (
        path, [text] (HANDLE file, bool&)
        { return writeAll (file, text) ? Result::ok() : Result::fail (systemMessage (::GetLastError())); });
}

Result replaceFileKeepingBackup (const std::string& path, const std::function<bool (const TextSink&)>& write)
{
    // Shared for deleting too, so that ReplaceFileW may replace it while it is read.
    const OwnedHandle previous (statusOf (path).isRegularFile()
                                    ? ::CreateFileW (widened (path).c_str(), GENERIC_READ, shareAll, nullptr,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                    : nullptr);

    return writeFileAtomically (
        path,
        [&] (HANDLE file, bool& replace)
        {
            auto same = previous.isOpen();
            std::string buffer;
            const auto written = write (
                [&] (std::string_view piece)
                {
                    same = same && nextBytesAre (previous.get(), piece, buffer);
                    return writeAll (file, piece);
                });

            if (! written)
                return Result::fail (systemMessage (::GetLastError()));

            char more;
            std::size_t got = 0;
            replace = ! same || ! readUpTo (previous.get(), &more, 1, got) || got != 0;

            // The old file is kept beside the new one, unless it was empty.
            LARGE_INTEGER size{}, start{};

            if (! replace || ! previous.isOpen() || ! ::GetFileSizeEx (previous.get(), &size) ||
                size.QuadPart == 0 || ! ::SetFilePointerEx (previous.get(), start, nullptr, FILE_BEGIN))
                return Result::ok();

            // The backup's name is not one the caller gave, so a link planted there is not followed.
            return replaceByRename (path + ".bak",
                                    [&previous] (HANDLE bak, bool&) {
                                        return copyRest (previous.get(), bak)
                                                   ? Result::ok()
                                                   : Result::fail (systemMessage (::GetLastError()));
                                    });
        });
}

struct FileLock::Held
{
    OwnedHandle file;
};

FileLock::FileLock() = default;
FileLock::~FileLock() = default;
FileLock::FileLock (FileLock&&) noexcept = default;
FileLock& FileLock::operator= (FileLock&&) noexcept = default;

bool FileLock::isHeld() const
{
    return held != nullptr && held->file.isOpen();
}

FileLock::Attempt lockFile (const std::string& path, bool wait, const std::function<void()>& beforeWaiting,
                            FileLock& lock)
{
    using Outcome = FileLock::Attempt::Outcome;
    const auto failed = [] (const char* step) {
        return FileLock::Attempt{Outcome::failed, step, systemMessage (::GetLastError())};
    };
    bool waited = false;
    lock.held = std::make_unique<FileLock::Held>();
    auto& file = lock.held->file;

    // The lock is on the last byte a file can have, never written, so that readers and the replace are not
    // kept out; a process that replaces the file leaves the one this process waits on nameless, so the lock
    // is good only while the path still names the locked file.
    for (;;)
    {
        if (const auto named = statusOf (path); named.exists() && ! named.isRegularFile())
        {
            file.reset();
            return {Outcome::notAFile, {}, {}};
        }

        file.reset (::CreateFileW (widened (path).c_str(), GENERIC_READ, shareAll, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));

        if (! file.isOpen())
            return failed ("open");

        BY_HANDLE_FILE_INFORMATION locked;

        if (! ::GetFileInformationByHandle (file.get(), &locked))
            return failed ("read");

        OVERLAPPED lastByte{};
        lastByte.Offset = 0xfffffffe;
        lastByte.OffsetHigh = 0x7fffffff;

        if (! ::LockFileEx (file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                            &lastByte))
        {
            if (::GetLastError() != ERROR_LOCK_VIOLATION)
                return failed ("lock");

            if (! wait)
            {
                file.reset();
                return {Outcome::busy, {}, {}};
            }

            if (! waited && beforeWaiting)
                beforeWaiting();

            waited = true;

            if (! ::LockFileEx (file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lastByte))
                return failed ("lock");
        }

        const auto identity = FileIdentity (
            locked.dwVolumeSerialNumber, ((std::uint64_t)locked.nFileIndexHigh << 32) | locked.nFileIndexLow);

        if (statusOf (path).identity == identity)
            return {Outcome::locked, {}, {}};
    }
}
} // namespace zav
