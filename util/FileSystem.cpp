// What of util/FileSystem.h is the same on every platform.

#include "util/FileSystem.h"

#include "util/TemporaryName.h"

#include <algorithm>
#include <cctype>

namespace zav
{
// Recovers the process id from a temporary file's name, and joins and searches paths as plain
// text. A name counts as temporary exactly when a nonzero id can be read from it, so 0 serves as
// the answer for no match.
std::uint32_t makerOfTemporary (std::string_view name, std::string_view stem)
{
    if (name.compare (0, stem.size(), stem) != 0 || name.size() <= stem.size() + temporaryMark.size() ||
        name.compare (stem.size(), temporaryMark.size(), temporaryMark) != 0)
        return 0;

    // What follows the mark must be an id, a dash and a suffix of fixed length: "1234-" plus the
    // suffix puts dash at 4 and yields 1234.
    const auto rest = name.substr (stem.size() + temporaryMark.size());
    const auto dash = rest.find ('-');

    // Nine digits at most, so that the id fits; a process id is never 0, which kill takes for the group.
    if (dash == std::string_view::npos || dash == 0 || dash > 9 || rest[0] == '0' ||
        rest.size() != dash + 1 + temporarySuffixLength ||
        ! std::all_of (rest.begin() + (std::ptrdiff_t)dash + 1, rest.end(),
                       [] (char c) { return std::isalnum ((unsigned char)c) != 0; }))
        return 0;

    std::uint32_t maker = 0;

    // The earlier checks leave the id's later characters untested, so "12a-" plus a valid suffix
    // is turned down here.
    for (const auto digit : rest.substr (0, dash))
    {
        if (std::isdigit ((unsigned char)digit) == 0)
            return 0;

        maker = maker * 10 + (std::uint32_t) (digit - '0');
    }

    return maker;
}

bool isTemporaryName (std::string_view name, std::string_view stem)
{
    return makerOfTemporary (name, stem) != 0;
}

std::string joinPathList (const std::vector<std::string>& folders)
{
    const auto separator = pathListSeparator();
    std::string list;

    // The separator goes in only once list holds something, so a skipped first folder leaves no
    // empty entry in front: with ':', "", "/a", "/b:c", "/d" give "/a:/d".
    for (const auto& folder : folders)
        if (! folder.empty() && folder.find (separator) == std::string::npos)
            list += (list.empty() ? "" : std::string (1, separator)) + folder;

    return list;
}
std::size_t lastPathSeparator (std::string_view path)
{
    const auto found = std::find_if (path.rbegin(), path.rend(), isPathSeparator);
    // Turns the reverse position into an index from the front: for "/a/b", rend - found is 3,
    // giving 2.
    return found == path.rend() ? std::string_view::npos : (std::size_t) (path.rend() - found - 1);
}
} // namespace zav
