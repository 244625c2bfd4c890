#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zav
{
/** pread, again when a signal cut it short before anything was read (zav-scan/posix/, zav-scan/windows/). */
ssize_t readAt (int fd, void* into, std::size_t size, std::int64_t at);

/** A list's text: in memory whole, or read from a file piece by piece as the outline goes, holding only what
    is not yet behind it. Positions count from the text's beginning. JUCE's strings end at a null character,
    so the text ends there. */
class ListText
{
public:
    /** The text in memory, which must outlive this. */
    explicit ListText (std::string_view wholeText);

    /** The text of the file open at fileToRead from start on, read in pieces of piece bytes. */
    ListText (int fileToRead, std::int64_t start, std::size_t piece);

    /** Starts again from the beginning. */
    void rewind();

    /** True when the text reaches pos, reading up to it. */
    bool has (std::size_t pos) { return pos - base < text.size() || load (pos); }

    /** The character at pos, which has() took in. */
    char operator[] (std::size_t pos) const { return text[pos - base]; }

    /** The text from from to to, both taken in and not released; valid until the next read. */
    std::string_view view (std::size_t from, std::size_t to) const
    {
        return text.substr (from - base, to - from);
    }

    /** True when the text at pos begins with start. */
    bool startsWith (std::size_t pos, std::string_view start);

    /** The position of what after from, or npos. */
    std::size_t find (std::string_view what, std::size_t from);

    /** What lies before pos is not needed again. */
    void release (std::size_t pos);

    /** Reads the rest; the text then ends at start() + rest().size(). Valid until the next read. */
    std::string_view rest();

    /** The position of the first character still held. */
    std::size_t start() const { return base; }

    /** The error of a read that failed, 0 when none did. */
    int readError() const { return error; }

    /** Reads what this pass (since the last rewind) has not read yet, without holding it, and says whether
        the pass gives the text the first pass that asked gave: a file that another program rewrites while
        it is read gives passes that differ. A text in memory is always the same. */
    bool sameAsFirstPass();

private:
    std::string_view text;
    std::string buffer;
    int fd = -1;
    std::int64_t fileStart = 0;
    std::size_t pieceSize = 0;
    std::int64_t readFrom = 0;
    std::size_t base = 0;     // the position of text[0]
    std::size_t released = 0; // what lies before is dropped at the next read
    bool complete = true;
    int error = 0;
    std::uint64_t passDigest = 0;
    std::size_t passLength = 0;
    std::optional<std::pair<std::size_t, std::uint64_t>> firstPass; // its length and digest

    void startPass();

    bool load (std::size_t pos);
};
} // namespace zav
