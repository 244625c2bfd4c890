/*
 * Turns plug-in list text into a map keyed by file path and back, and reads, replaces and dates
 * files on disk. Reading passes the text through readXmlDocument and files each child element
 * under its path with addKnowledge, which refuses contradictions; writing goes over the map once
 * per kind. Replacing a regular file goes through a temporary neighbour that is filled, synced and
 * then renamed over the target, in that order.
 */
#include "collection/PluginList.h"
#include "util/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zav
{
namespace
{
constexpr std::string_view rootTag = "KNOWNPLUGINS";

// Repeats are allowed for PLUGIN alone, since one file can hold several plug-ins. A second PLUGIN
// for /a.so passes, while a second BLACKLISTED for it, or a NOPLUGINS after a PLUGIN, fails.
bool addKnowledge (PluginList& list, const std::string& file, KnownFile::Kind kind, std::string& problem)
{
    auto [entry, added] = list.try_emplace (file);

    if (! added && (entry->second.kind != kind || kind != KnownFile::Kind::plugins))
    {
        problem = "the list says two things about " + file;
        return false;
    }

    // A new entry starts out as plugins, the default, so the other two kinds have to be set here.
    entry->second.kind = kind;
    return true;
}

bool readOtherElement (const XmlChildElement& element, PluginList& list, std::string& problem)
{
    const auto& attributes = element.attributes;

    if (element.tag == "BLACKLISTED" && attributes.size() == 1 && attributes[0].first == "id")
        return addKnowledge (list, attributes[0].second, KnownFile::Kind::blacklisted, problem);

    if (element.tag == "NOPLUGINS" && attributes.size() == 2 && attributes[0].first == "file" &&
        attributes[1].first == "fileTime" && ! attributes[1].second.empty())
    {
        if (! addKnowledge (list, attributes[0].second, KnownFile::Kind::noPlugins, problem))
            return false;

        list[attributes[0].second].fileTime = attributes[1].second;
        return true;
    }

    problem = "an unexpected <" + element.tag + "> element";
    return false;
}

std::string errorText (const std::string& what, int error)
{
    return what + ": " + std::strerror (error);
}

mode_t modeForNewFile()
{
    // umask can only be read by setting it; nothing else runs while the list is written.
    const auto mask = ::umask (022);
    ::umask (mask);
    // A umask of 022 gives 0644, the mode open would give a new file asked for with 0666.
    return 0666 & ~mask;
}
} // namespace

// After a failure the list may still hold the elements read before it, so callers have to look at
// readable first.
PluginListReading readPluginList (std::string_view text)
{
    PluginListReading reading;
    auto xml = readXmlDocument (text, rootTag);

    if (! xml.readable)
    {
        reading.problem = xml.problem;
        return reading;
    }

    if (xml.end != text.size())
    {
        reading.problem = "the file goes on after the list";
        return reading;
    }

    for (const auto& child : xml.children)
    {
        if (child.tag != "PLUGIN")
        {
            if (! readOtherElement (child, reading.list, reading.problem))
                return reading;

            continue;
        }

        PluginElement plugin;

        if (! readPluginElement (child, plugin, reading.problem) ||
            ! addKnowledge (reading.list, plugin.file, KnownFile::Kind::plugins, reading.problem))
            return reading;

        // The entry exists by now. Times 5 and 5 keep 5; 5 and 6 clear it, and a third time cannot
        // set it again because elements is no longer empty.
        auto& known = reading.list[plugin.file];

        // Members of one file scanned at different times cannot all be current.
        if (known.elements.empty())
            known.fileTime = plugin.fileTime;
        else if (known.fileTime != plugin.fileTime)
            known.fileTime.clear();

        known.elements.push_back (plugin.text);
    }

    reading.readable = true;
    return reading;
}

std::string writePluginList (const PluginList& list)
{
    const auto lineEnd = std::string (xmlLineEnd);
    std::string body;

    for (const auto& [file, known] : list)
        if (known.kind == KnownFile::Kind::plugins)
            for (const auto& element : known.elements)
                body += "  " + element + lineEnd;

    for (const auto& [file, known] : list)
        if (known.kind == KnownFile::Kind::noPlugins)
            body += "  " + writeChildElement ("NOPLUGINS", {{"file", file}, {"fileTime", known.fileTime}}) +
                    lineEnd;

    for (const auto& [file, known] : list)
        if (known.kind == KnownFile::Kind::blacklisted)
            body += "  " + writeChildElement ("BLACKLISTED", {{"id", file}}) + lineEnd;

    const auto root = std::string (rootTag);
    const auto prologue = std::string (xmlDeclaration) + lineEnd + lineEnd;

    if (body.empty())
        return prologue + "<" + root + "/>" + lineEnd;

    return prologue + "<" + root + ">" + lineEnd + body + "</" + root + ">" + lineEnd;
}

bool readWholeFile (const std::string& path, std::string& text)
{
    std::ifstream stream (path, std::ios::binary);

    if (! stream)
        return false;

    // An empty file sets the fail bit on content, not on stream, so it counts as read and gives
    // empty text.
    std::ostringstream content;
    content << stream.rdbuf();
    text = content.str();
    return ! stream.bad();
}

bool writeFileAtomically (const std::string& path, std::string_view text, std::string& problem)
{
    // Replacing a link would cut it off from the list it names; replace what it points at instead.
    auto target = path;
    struct stat info;

    if (::lstat (path.c_str(), &info) == 0 && S_ISLNK (info.st_mode))
    {
        if (auto* resolved = ::realpath (path.c_str(), nullptr))
        {
            target = resolved;
            std::free (resolved);
        }
    }

    // A device or a pipe, such as /dev/stdout, cannot be replaced; it takes the text as it comes.
    if (::stat (target.c_str(), &info) == 0 && ! S_ISREG (info.st_mode))
    {
        const auto fd = ::open (target.c_str(), O_WRONLY | O_CLOEXEC);

        if (fd < 0 || ! zav::writeAll (fd, text))
        {
            // The message is made before close, which may change errno.
            problem = errorText ("cannot write " + target, errno);

            if (fd >= 0)
                ::close (fd);

            return false;
        }

        ::close (fd);
        return true;
    }

    // The path /a/list.xml splits into /a and list.xml, /list.xml into / and list.xml, and a bare
    // list.xml gets the folder ".".
    const auto slash = target.rfind ('/');
    const auto folder =
        slash == std::string::npos ? std::string (".") : target.substr (0, slash == 0 ? 1 : slash);
    const auto name = slash == std::string::npos ? target : target.substr (slash + 1);
    // The temporary file sits beside the target because rename cannot cross file systems. mkostemp
    // needs the six X at the end and overwrites them in place with the name it chose.
    auto temporary = folder + "/." + name + ".XXXXXX";

    // mkostemp creates its file with mode 0600, so the old file's permissions, or the usual ones
    // for a new file, are worked out here for fchmod.
    const auto mode = ::stat (target.c_str(), &info) == 0 ? (mode_t)(info.st_mode & 07777) : modeForNewFile();
    const auto fd = ::mkostemp (temporary.data(), O_CLOEXEC);

    if (fd < 0)
    {
        problem = errorText ("cannot create a file in " + folder, errno);
        return false;
    }

    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file. errno is saved at once because close may change it.
    const auto wrote = zav::writeAll (fd, text) && ::fchmod (fd, mode) == 0 && ::fsync (fd) == 0;
    const auto writeError = errno;

    // close stands first so that it runs even when writing failed.
    if (::close (fd) != 0 || ! wrote)
    {
        problem = errorText ("cannot write " + temporary, wrote ? errno : writeError);
        ::unlink (temporary.c_str());
        return false;
    }

    if (::rename (temporary.c_str(), target.c_str()) != 0)
    {
        problem = errorText ("cannot replace " + target, errno);
        ::unlink (temporary.c_str());
        return false;
    }

    // The rename itself is durable only once the folder is written out.
    const auto folderFd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (folderFd >= 0)
    {
        ::fsync (folderFd);
        ::close (folderFd);
    }

    return true;
}

// A time of 1 second becomes 1000 ms and so "3e8"; a failed stat gives the empty string.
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
} // namespace zav
