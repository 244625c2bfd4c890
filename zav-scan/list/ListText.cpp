/*
 * Serves a text through a window that slides over a file, or over memory that is whole from the
 * start. Asking for a position not yet held makes load() append pieces, and what was released is
 * dropped just before the next one is read. Each piece also goes into the digest and length of the
 * pass, which sameAsFirstPass() completes and compares. A failed read ends the text as the file's
 * end does, so readError() has to be asked to tell them apart.
 */
#include "zav-scan/list/ListText.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace zav
{
namespace
{
constexpr std::uint64_t digestStart = 0xcbf29ce484222325u;

// FNV-1a tells apart texts that differ by chance; a writer that means to collide could write any list anyway.
void addToDigest (std::uint64_t& digest, std::string_view bytes)
{
    for (const auto c : bytes)
        digest = (digest ^ (unsigned char)c) * 0x100000001b3u;
}
} // namespace

ListText::ListText (std::string_view wholeText) : text (wholeText.substr (0, wholeText.find ('\0'))) {}

ListText::ListText (int fileToRead, std::int64_t start, std::size_t piece)
    : fd (fileToRead), fileStart (start), pieceSize (std::max<std::size_t> (piece, 1))
{
    startPass();
}

void ListText::rewind()
{
    if (fd >= 0)
        startPass();
}

// The error and the first pass's digest are kept, since they must outlast the pass.
void ListText::startPass()
{
    buffer.clear();
    text = {};
    base = released = 0;
    readFrom = fileStart;
    complete = false;
    passDigest = digestStart;
    passLength = 0;
}

bool ListText::sameAsFirstPass()
{
    if (fd < 0)
        return true;

    // Copies, so that load() can still go on from readFrom with the pass's own digest.
    auto digest = passDigest;
    auto length = passLength;
    std::vector<char> piece (complete ? 0 : 1 << 16);

    for (auto at = readFrom; ! complete;)
    {
        const auto count = readAt (fd, piece.data(), piece.size(), at);

        if (count < 0)
        {
            error = errno;
            return false;
        }

        const std::string_view read (piece.data(), (std::size_t)count);
        const auto untilNul = read.substr (0, read.find ('\0'));
        addToDigest (digest, untilNul);
        length += untilNul.size();
        at += count;

        if (count == 0 || untilNul.size() < read.size())
            break;
    }

    // The first call only records, so it returns true unless a read fails.
    if (! firstPass)
        firstPass.emplace (length, digest);

    return *firstPass == std::make_pair (length, digest);
}

bool ListText::startsWith (std::size_t pos, std::string_view start)
{
    return has (pos + start.size() - 1) && view (pos, pos + start.size()) == start;
}

std::size_t ListText::find (std::string_view what, std::size_t from)
{
    for (auto searched = from;;)
    {
        if (const auto found = text.find (what, searched - base); found != std::string_view::npos)
            return base + found;

        const auto end = base + text.size();

        if (! load (end))
            return std::string_view::npos;

        // A match may straddle two pieces: with "-->" and 100 characters held, the search resumes
        // at 98.
        searched = std::max (from, end >= what.size() ? end - what.size() + 1 : 0);
    }
}

void ListText::release (std::size_t pos)
{
    released = std::max (released, pos);
}

std::string_view ListText::rest()
{
    while (load (base + text.size()))
        ;

    return text;
}

// Reads until pos is in the text; false once the text ends before it.
bool ListText::load (std::size_t pos)
{
    while (pos - base >= text.size())
    {
        if (complete)
            return false;

        // Dropped here rather than on release, so that the buffer moves once a piece.
        if (released > base)
        {
            buffer.erase (0, released - base);
            base = released;
        }

        const auto had = buffer.size();
        buffer.resize (had + pieceSize);
        const auto count = readAt (fd, buffer.data() + had, pieceSize, readFrom);
        // Cuts the buffer back to what was read; a failure's -1 counts as nothing.
        buffer.resize (had + (std::size_t)std::max<ssize_t> (count, 0));
        readFrom += std::max<ssize_t> (count, 0);

        if (count < 0)
            error = errno;

        if (const auto nul = buffer.find ('\0', had); nul != std::string::npos)
            buffer.resize (nul);

        // A short read alone does not end the text: 100 bytes read with a null at 40 do, as only
        // 40 stay.
        complete = count <= 0 || buffer.size() < had + (std::size_t)count;
        addToDigest (passDigest, std::string_view (buffer).substr (had));
        passLength += buffer.size() - had;
        // The buffer may have moved or grown, so the view is taken anew.
        text = buffer;
    }

    return true;
}
} // namespace zav
