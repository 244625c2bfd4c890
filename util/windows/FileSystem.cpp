/*
 * Answers questions about files, folders, paths and the environment through the wide-character
 * Win32 calls, converting text with widened on the way in and narrowed on the way out. Questions
 * about what a path leads to go through openToLookAt, which follows links, and are read off the
 * handle; whether the path is itself a link is read from its attributes, without following it.
 * Failures come back as a status, a Result or a fallback such as the unchanged path. Nothing is
 * remembered between calls, so an answer holds only for the moment it was taken. The last two
 * functions also change the folder: one deletes temporary files whose maker has ended, the other
 * makes a short-lived probe.
 */
#include "util/FileSystem.h"

#include "util/TemporaryName.h"
#include "util/Text.h"
#include "util/windows/TemporaryFile.h"
#include "util/windows/WideText.h"

#include <algorithm>
#include <cstdio>

namespace zav
{
namespace
{
// FILETIME counts 100 ns from 1601; the project's times count milliseconds from 1970.
std::int64_t millisecondsSince1970 (const FILETIME& time)
{
    const auto ticks = ((std::int64_t)time.dwHighDateTime << 32) | (std::int64_t)time.dwLowDateTime;
    // The constant is the start of 1970 in ticks, and 10000 ticks make a millisecond:
    // 116444736000010000 ticks give 1. Times before 1970 come out negative.
    return (ticks - 116444736000000000LL) / 10000;
}

// Opens what path names for its attributes alone, following links; a folder too.
OwnedHandle openToLookAt (const std::string& path, DWORD access = 0)
{
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. With an access of 0 a
    // file can be looked at even where its content may not be read, and the full sharing lets
    // others write, rename or delete it meanwhile.
    return OwnedHandle (::CreateFileW (widened (path).c_str(), access,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool isSeparator (wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// The folder that holds path: what is before its last separator, the root kept whole.
std::string holderOf (const std::string& path)
{
    const auto separator = path.find_last_of ("\\/");

    if (separator == std::string::npos)
        return ".";

    return path.substr (0, separator == 0 || (separator == 2 && path[1] == ':') ? separator + 1 : separator);
}

std::string withoutLongPathPrefix (std::wstring path)
{
    // The UNC form is tested first, since the shorter prefix matches it too: \\?\UNC\server\share
    // becomes \\server\share, and \\?\C:\a becomes C:\a.
    if (path.compare (0, 8, L"\\\\?\\UNC\\") == 0)
        path = L"\\\\" + path.substr (8);
    else if (path.compare (0, 4, L"\\\\?\\") == 0)
        path = path.substr (4);

    return narrowed (path);
}
// The path of the file that path names, every link followed, or an empty text when it cannot be opened.
std::string finalPathOf (const std::string& path)
{
    const auto handle = openToLookAt (path);

    if (! handle.isOpen())
        return {};

    std::wstring final (MAX_PATH, L'\0');
    auto length = ::GetFinalPathNameByHandleW (handle.get(), final.data(), (DWORD) final.size(), 0);

    // On success the length leaves out the ending null and is below the size; when the buffer is
    // too small it is the size needed, null included.
    if (length >= final.size())
    {
        final.resize (length);
        length = ::GetFinalPathNameByHandleW (handle.get(), final.data(), (DWORD) final.size(), 0);
    }

    // 0 is a failure, and a length that still does not fit means the path grew between the two
    // calls.
    if (length == 0 || length >= final.size())
        return {};

    final.resize (length);
    return withoutLongPathPrefix (final);
}
} // namespace

FileStatus statusOf (const std::string& path)
{
    FileStatus status;
    const auto handle = openToLookAt (path);

    if (! handle.isOpen())
    {
        const auto error = ::GetLastError();
        // Only these two errors prove that nothing is there. After another one, such as a refused
        // access, something may exist, so it must not pass for absent.
        status.kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                          ? FileStatus::Kind::absent
                          : FileStatus::Kind::inaccessible;
        status.error = systemMessage (error);
        return status;
    }

    BY_HANDLE_FILE_INFORMATION info;

    // Devices and pipes can be opened too, but have no file identity or size to report.
    // writeFileAtomically relies on this kind to write into them directly instead of replacing
    // them.
    if (::GetFileType (handle.get()) != FILE_TYPE_DISK ||
        ! ::GetFileInformationByHandle (handle.get(), &info))
    {
        status.kind = FileStatus::Kind::other;
        return status;
    }

    status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileStatus::Kind::folder
                                                                          : FileStatus::Kind::regularFile;
    // The volume and the file index name the file itself, whichever path led to it. lockFile
    // compares this identity to learn whether the path still names the file it locked.
    status.identity = FileIdentity (info.dwVolumeSerialNumber,
                                    ((std::uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow);
    status.size = ((std::int64_t)info.nFileSizeHigh << 32) | (std::int64_t)info.nFileSizeLow;
    status.modifiedMilliseconds = millisecondsSince1970 (info.ftLastWriteTime);
    return status;
}

Result checkAccess (const std::string& path, FileAccess access)
{
    // The rights depend on the kind: reading a folder means listing it, and writing to it means
    // adding a file. An absent path counts as no folder here and then fails in the open, which
    // supplies the message.
    const auto isFolder = statusOf (path).isFolder();
    const DWORD rights = access == FileAccess::listFolder ? FILE_LIST_DIRECTORY | FILE_TRAVERSE
                         : access == FileAccess::read ? (isFolder ? FILE_LIST_DIRECTORY : FILE_GENERIC_READ)
                         : isFolder                   ? FILE_ADD_FILE
                                                      : FILE_GENERIC_WRITE;

    // A read-only file refuses to open for writing, as one the user may not write.
    return openToLookAt (path, rights).isOpen() ? Result::ok()
                                                : Result::fail (systemMessage (::GetLastError()));
}

bool isExecutableFile (const std::string& path)
{
    // Beyond being a regular file, only the name decides; the content is not read, and a .bat or
    // .cmd file gives false.
    return statusOf (path).isRegularFile() &&
           (endsWithIgnoringCase (path, ".exe") || endsWithIgnoringCase (path, ".com"));
}

std::vector<std::string> splitPathList (const char* list, bool keepEmpty)
{
    std::vector<std::string> entries;

    for (auto entry : splitAt (list != nullptr ? list : "", ';'))
    {
        // Windows takes an entry in double quotes as the folder between them.
        if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"')
            entry = entry.substr (1, entry.size() - 2);

        // Tested once the quotes are off, so an entry of two quotes alone counts as empty.
        if (keepEmpty || ! entry.empty())
            entries.emplace_back (entry);
    }

    return entries;
}

std::optional<std::string> environmentVariable (const char* name)
{
    const auto wideName = widened (name);
    std::wstring value (256, L'\0');

    for (;;)
    {
        ::SetLastError (ERROR_SUCCESS);
        // The error is cleared beforehand because a stale ERROR_ENVVAR_NOT_FOUND would make an
        // empty value look like a missing variable.
        const auto length = ::GetEnvironmentVariableW (wideName.c_str(), value.data(), (DWORD)value.size());

        // An empty value gives 0 too, without an error.
        if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return std::nullopt;

        if (length < value.size())
        {
            value.resize (length);
            return narrowed (value);
        }

        // Here length is the size needed, null included: a value of 300 characters gives 301, and
        // the next call then returns 300. The loop asks again as often as needed, since the
        // variable may grow in between.
        value.resize (length);
    }
}

char pathListSeparator()
{
    return ';';
}

std::string pathInFolder (const std::string& folder, std::string_view name)
{
    const auto endsInSeparator = ! folder.empty() && (folder.back() == '\\' || folder.back() == '/');
    return (endsInSeparator ? folder : folder + "\\") + std::string (name);
}

// Turns tool into tool.exe when that is a regular file, and otherwise returns path as given. A
// .com file that exists is kept, and a name already ending in .exe is never tried with a second
// one.
std::string programFileFor (const std::string& path)
{
    // CreateProcess and the command interpreter both look a name without its .exe up so.
    if (isExecutableFile (path) || endsWithIgnoringCase (path, ".exe") || ! isExecutableFile (path + ".exe"))
        return path;

    return path + ".exe";
}

std::string absolutePath (const std::string& path)
{
    const auto wide = widened (path.empty() ? "." : path);
    std::wstring full (MAX_PATH, L'\0');

    for (;;)
    {
        const auto length = ::GetFullPathNameW (wide.c_str(), (DWORD)full.size(), full.data(), nullptr);

        // On failure the caller gets its own text back, which may still be relative.
        if (length == 0)
            return path;

        const auto fits = length < full.size();
        // Trims the buffer to the answer when it fits, and otherwise grows it to the size asked
        // for, so fits has to be worked out before this.
        full.resize (length);

        if (fits)
            break;
    }

    // GetFullPathNameW has made every separator a backslash; doubled ones go, past a UNC path's two.
    std::wstring clean;

    // A separator after another is dropped from the third character on: C:\\a becomes C:\a, while
    // \\server keeps its leading two. The first two characters are always copied, so clean is not
    // empty when back is called.
    for (std::size_t i = 0; i < full.size(); ++i)
        if (! (i > 1 && isSeparator (full[i]) && isSeparator (clean.back())))
            clean += full[i];

    const auto rootLength = clean.size() >= 3 && clean[1] == L':' ? 3u : 1u;

    while (clean.size() > rootLength && isSeparator (clean.back()))
        clean.pop_back();

    return narrowed (clean);
}

std::string linkTargetPath (const std::string& path)
{
    // This call describes a link rather than what it leads to, so a path that is no reparse point
    // is returned as it is, without being opened.
    const auto attributes = ::GetFileAttributesW (widened (path).c_str());

    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return path;

    const auto target = finalPathOf (path);
    // A link whose target cannot be opened yields the path itself, so a replace then takes the
    // place of the link.
    return target.empty() ? path : target;
}

std::string folderOfRunningProgram()
{
    std::wstring path (MAX_PATH, L'\0');

    for (;;)
    {
        const auto length = ::GetModuleFileNameW (nullptr, path.data(), (DWORD)path.size());

        if (length == 0)
            return {};

        // A buffer too small gets a cut path and a length equal to its size, not the size needed.
        // Only a smaller length proves the path whole, so the buffer doubles from 260 to 520 to
        // 1040 and on.
        if (length < path.size())
        {
            path.resize (length);
            break;
        }

        path.resize (path.size() * 2);
    }

    return holderOf (narrowed (path));
}

Result listFolder (const std::string& folder, std::vector<std::string>& names)
{
    // Cleared before the search, so a failure leaves no names from an earlier call.
    names.clear();
    WIN32_FIND_DATAW found;
    const auto search = ::FindFirstFileW (widened (folder + "\\*").c_str(), &found);

    if (search == INVALID_HANDLE_VALUE)
    {
        const auto error = ::GetLastError();

        // Only a drive's root can hold nothing at all, not even "." and "..".
        if (error == ERROR_FILE_NOT_FOUND && statusOf (folder).isFolder())
            return Result::ok();

        return Result::fail ("cannot read the folder " + folder + ": " + systemMessage (error));
    }

    // FindFirstFileW has already filled found with the first entry, which must be handled before
    // the next is asked for.
    do
    {
        const std::wstring_view name (found.cFileName);

        if (name != L"." && name != L"..")
            names.push_back (narrowed (name));
    } while (::FindNextFileW (search, &found));

    ::FindClose (search);
    // The order in which entries are found depends on the file system; sorting makes the result
    // independent of it.
    std::sort (names.begin(), names.end());
    return Result::ok();
}

bool linksToFolderAbove (const std::string& path)
{
    const auto attributes = ::GetFileAttributesW (widened (path).c_str());

    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;

    // Both sides are resolved through their links, as the comparison below is of text.
    // absolutePath comes before holderOf because it removes a trailing separator and works out
    // "..", either of which would make holderOf cut at the wrong place.
    const auto above = finalPathOf (path), real = finalPathOf (holderOf (absolutePath (path)));

    if (above.empty() || real.empty())
        return false;

    if (above.size() <= 3 && above.find (':') == 1)
        return true; // a drive's root is above every folder on it

    // The equality covers a link to the very folder it lies in. The added separator keeps C:\ab
    // from counting as below C:\a.
    return real == above || real.compare (0, above.size() + 1, above + "\\") == 0;
}

std::string fileTimeOf (const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;

    if (! ::GetFileAttributesExW (widened (path).c_str(), GetFileExInfoStandard, &data))
        return {};

    // Milliseconds, as the scanner's library reads modification times on Windows.
    char text[32];
    // Plain hexadecimal without padding: 1000 milliseconds give 3e8. Sixteen digits are the most
    // there can be, so the buffer has room to spare.
    std::snprintf (text, sizeof (text), "%llx",
                   (unsigned long long)millisecondsSince1970 (data.ftLastWriteTime));
    return text;
}

// Builds a text to compare with an earlier one: volume, file index, size, write time and change
// time. A new file put in place under the same name shows by its index even if size and write time
// agree. What cannot be looked at gives "-", which no real mark equals, as those begin with a
// digit.
std::string changeMarkOf (const std::string& path)
{
    const auto handle = openToLookAt (path);
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO times;

    if (! handle.isOpen() || ! ::GetFileInformationByHandle (handle.get(), &info) ||
        ! ::GetFileInformationByHandleEx (handle.get(), FileBasicInfo, &times, sizeof (times)))
        return "-";

    // Both times count 100 ns; the change time also moves when only the file's attributes change.
    return std::to_string (info.dwVolumeSerialNumber) + ' ' +
           std::to_string (((std::uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow) + ' ' +
           std::to_string (((std::uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow) + ' ' +
           std::to_string (times.LastWriteTime.QuadPart) + ' ' + std::to_string (times.ChangeTime.QuadPart);
}

Result readWholeFile (const std::string& path, std::string& text)
{
    // Sharing for writing and deleting lets the file be read while another process has it open for
    // writing, and lets it be replaced during the read.
    const OwnedHandle file (::CreateFileW (widened (path).c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));

    if (! file.isOpen())
        return Result::fail ("cannot read " + path + ": " + systemMessage (::GetLastError()));

    // Cleared only after the open, so a file that cannot be opened leaves text as it was; an error
    // later on leaves the part read so far.
    text.clear();
    char buffer[1 << 16];

    for (;;)
    {
        DWORD count = 0;

        if (! ::ReadFile (file.get(), buffer, sizeof (buffer), &count, nullptr))
        {
            const auto error = ::GetLastError();

            // A pipe ends so.
            if (error == ERROR_BROKEN_PIPE)
                return Result::ok();

            return Result::fail ("cannot read " + path + ": " + systemMessage (error));
        }

        // A read that succeeds with no bytes is the end of a file.
        if (count == 0)
            return Result::ok();

        text.append (buffer, count);
    }
}

void removeTemporaryFilesLeft (const std::string& folder, const std::vector<std::string>& stems)
{
    std::vector<std::string> names;

    // A folder that cannot be listed is passed over without a report.
    if (! listFolder (folder, names))
        return;

    for (const auto& name : names)
        for (const auto& stem : stems)
        {
            const auto maker = makerOfTemporary (name, stem);
            const auto path = widened (folder + "\\" + name);
            const auto attributes = ::GetFileAttributesW (path.c_str());

            // A maker of 0 is taken as no temporary name of this stem. Folders and links are left
            // alone even if their names fit.
            if (maker == 0 || attributes == INVALID_FILE_ATTRIBUTES ||
                (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
                continue;

            // A process of that id that still runs may be its maker, or one that took the id since.
            const OwnedHandle process (::OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, maker));
            DWORD exitCode = 0;

            // The file goes only when its maker is known to have ended: either no process has the
            // id, which OpenProcess reports as ERROR_INVALID_PARAMETER, or the process object is
            // still there but holds an exit code. Another failure, such as a refused access,
            // proves nothing and keeps the file.
            if (! process.isOpen()
                    ? ::GetLastError() == ERROR_INVALID_PARAMETER
                    : ::GetExitCodeProcess (process.get(), &exitCode) && exitCode != STILL_ACTIVE)
            {
                ::DeleteFileW (path.c_str());
                break;
            }
        }
}

Result checkFolderTakesNewFile (const std::string& folder, std::string_view stem)
{
    const auto probe = temporaryNameIn (folder, stem);
    // Whether the folder takes a file is found by making one. CREATE_NEW refuses a name already in
    // use, so FILE_FLAG_DELETE_ON_CLOSE can only remove the probe itself, once its handle closes.
    const OwnedHandle made (::CreateFileW (widened (probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));

    return made.isOpen() ? Result::ok() : Result::fail (systemMessage (::GetLastError()));
}
} // namespace zav
