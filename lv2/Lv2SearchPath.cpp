#include "lv2/Lv2SearchPath.h"

#include "util/FileSystem.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <cctype>
#include <vector>

namespace zav
{
namespace
{
// The home folder of the user of that name, or nothing when the system knows no such user.
bool homeOfUser (const std::string& name, std::string& home)
{
#ifdef _WIN32
    // Windows has no user database to look a home folder up in by name.
    (void)name;
    (void)home;
    return false;
#else
    const auto suggested = ::sysconf (_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer (suggested > 0 ? (std::size_t)suggested : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;

    if (name.empty() || ::getpwnam_r (name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr)
        return false;

    home = found->pw_dir;
    return true;
#endif
}
} // namespace

std::string expandLv2PathFolder (const std::string& folder,
                                 const std::function<const char*(const char*)>& getVariable)
{
    std::string out;
    std::size_t at = 0;
    const auto valueOf = [&getVariable] (const std::string& name)
    {
        const auto* value = getVariable (name.c_str());
        return value != nullptr ? std::string (value) : "$" + name;
    };

    // ~name at the start: lilv has no reading of its own for it, and a relative folder of that name is never
    // what a user writing it means.
    if (const auto slash = folder.find ('/'); folder.size() > 1 && folder[0] == '~' && slash != 1)
        if (std::string home; homeOfUser (folder.substr (1, slash - 1), home))
        {
            out = home;
            at = slash == std::string::npos ? folder.size() : slash;
        }

    while (at < folder.size())
    {
        if (folder[at] == '$')
        {
            auto end = at + 1;

            while (end < folder.size() && (std::isupper ((unsigned char)folder[end]) ||
                                           std::isdigit ((unsigned char)folder[end]) || folder[end] == '_'))
                ++end;

            out += valueOf (folder.substr (at + 1, end - at - 1));
            at = end;
        }
        else if (folder[at] == '~' && (at + 1 == folder.size() || folder[at + 1] == '/'))
        {
            out += valueOf ("HOME");
            ++at;
        }
        else
            out += folder[at++];
    }

    return out;
}

std::vector<std::string> expandLv2Path (const char* path,
                                        const std::function<const char*(const char*)>& getVariable)
{
    std::vector<std::string> folders;

    for (const auto& folder : splitPathList (path))
        folders.push_back (expandLv2PathFolder (folder, getVariable));

    return folders;
}
} // namespace zav
