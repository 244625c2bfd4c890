#include "zav-scan/ListFile.h"

#include "protocol/ScanProtocol.h"
#include "util/FileDescriptor.h"
#include "util/FileSystem.h"
#include "util/WriteAll.h"
#include "zav-scan/Platform.h"
#include "zav-scan/list/ListReader.h"
#include "zav-scan/list/ListWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace zav
{
namespace
{
// The file that checkWritable makes and removes at once.
constexpr std::string_view probeStem = ".zav-scan-probe.";

// The folder that holds path; a root keeps its separator ("/", "C:\\").
std::string folderOf (const std::string& path)
{
    const auto slash = lastPathSeparator (path);
    const auto atRoot = slash == 0 || (pathSeparator == '\\' && slash == 2 && path[1] == ':');
    return slash == std::string::npos ? "." : path.substr (0, atRoot ? slash + 1 : slash);
}

std::string nameOf (const std::string& path)
{
    const auto slash = lastPathSeparator (path);
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

// Only a run that holds the list's lock writes the hidden copies beside it, so once this run holds it, such a
// copy whose maker has ended was left by a run that died while it wrote (SIGKILL, a power cut). A list given
// through a link has its new copy beside the file the link names, which the rename replaces, and its
// backup's copy beside the link, where FILE.bak is.
void removeLeftCopies (const std::string& path)
{
    const auto target = linkTargetPath (path);
    const auto targetName = nameOf (target);
    removeTemporaryFilesLeft (folderOf (target),
                              {"." + targetName + ".", "." + targetName + ".bak.", std::string (probeStem)});

    if (target != path)
        removeTemporaryFilesLeft (folderOf (path), {"." + nameOf (path) + ".bak.", std::string (probeStem)});
}
} // namespace

Result checkWritable (const std::string& path, bool regularOnly)
{
    const auto status = statusOf (path);

    if (status.kind == FileStatus::Kind::inaccessible)
        return Result::fail ("cannot write to " + path + ": " + status.error);

    if (status.exists() && regularOnly && ! status.isRegularFile())
        return Result::fail ("the list " + path + " is not a regular file");

    if (status.exists())
        if (const auto writable = checkAccess (path, FileAccess::write); ! writable)
            return Result::fail ("cannot write to " + path + ": " + writable.getErrorMessage());

    if (status.exists() && ! status.isRegularFile())
        return Result::ok();

    // A regular file is replaced by a new one made beside the file that a link names, and a list's backup
    // beside the name given, so each folder must take one.
    const auto given = absolutePath (path);
    std::vector<std::string> folders{folderOf (linkTargetPath (given))};

    if (regularOnly && folders.front() != folderOf (given))
        folders.push_back (folderOf (given));

    for (const auto& folder : folders)
        if (const auto made = checkFolderTakesNewFile (folder, probeStem); ! made)
            return Result::fail ("cannot write to " + path + ": cannot create a file in " + folder + ": " +
                                 made.getErrorMessage());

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
    const FileDescriptor file (openForReading (path));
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
                     FileLock& lock)
{
    using Outcome = FileLock::Attempt::Outcome;
    const auto attempt = lockFile (path, wait, beforeWaiting, lock);

    if (attempt.outcome == Outcome::busy)
        return Result::fail ("another zav-scan run is using the list " + path +
                             " (without --no-wait this run would wait for it)");

    if (attempt.outcome == Outcome::failed)
        return Result::fail ("cannot " + attempt.step + " the list " + path + ": " + attempt.error);

    if (attempt.outcome == Outcome::locked)
        removeLeftCopies (path);

    return Result::ok();
}

Result replaceListFile (const std::string& path, const PluginList& list, std::size_t& pluginsListed)
{
    return replaceFileKeepingBackup (path,
                                     [&] (const TextSink& sink)
                                     {
                                         const auto written = writePluginList (list, sink);

                                         if (written)
                                             pluginsListed = *written;

                                         return written.has_value();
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
