#pragma once

#include "util/Result.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zav
{
/** What tells two paths to one file or folder apart from two files: the device and inode that stat gives. */
using FileIdentity = std::pair<dev_t, ino_t>;

/** Splits a colon-separated list of folders, as PATH and LV2_PATH hold them (null holds none); empty entries
    are dropped unless keepEmpty (PATH's empty entry stands for the current folder). */
std::vector<std::string> splitColonList (const char* list, bool keepEmpty = false);

/** Reads the whole file into text. */
Result readWholeFile (const std::string& path, std::string& text);

/** Replaces the file at path by text so that readers see the old or the new content, never a part; a path
   that names a device or a pipe is written to directly. */
Result writeFileAtomically (const std::string& path, std::string_view text);

/** The same for a text that write gives the new file through its descriptor, piece by piece; write may set
    replace to false to leave the file as it is (a device or a pipe has taken what was written). */
Result writeFileAtomically (const std::string& path,
                            const std::function<Result (int fd, bool& replace)>& write);

/** Takes the names in a folder other than "." and "..", sorted; fails, saying why, when the folder cannot be
    opened. */
Result listFolder (const std::string& folder, std::vector<std::string>& names);

/** True when path is a symbolic link to the folder that holds it or to one above that: following it would
    search a folder again from above, up to the whole file system for a link to "/". */
bool linksToFolderAbove (const std::string& path);

/** Returns path as an absolute path without ".", "..", doubled or trailing slashes: the form in which JUCE's
    File names it, so that a scanner's document names the file as it was asked. */
std::string absolutePath (const std::string& path);

/** True when the path names a regular file, once links are followed, that this process may execute. */
bool isExecutableFile (const std::string& path);

/** The folder of the running program's own file, or an empty text when the system does not say. */
std::string folderOfRunningProgram();

/** Returns a file's modification time as the scanner writes it in fileTime, or an empty string if it has
 * none. */
std::string fileTimeOf (const std::string& path);
} // namespace zav
