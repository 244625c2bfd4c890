#pragma once

// How much of a child's output stream a run keeps, the same on every platform.

#include <algorithm>
#include <cstddef>
#include <string>

namespace zav
{
/** How much of a stream is kept: its first limit bytes, or with keepTail its last ones. */
struct StreamLimit
{
    std::size_t limit;
    bool keepTail;
};

/** Drops all but the last limit bytes once the text holds more than limit + slack, so that with a slack of
    limit each byte moves only once. */
inline void keepTailOf (std::string& text, std::size_t limit, bool& truncated, std::size_t slack)
{
    if (text.size() <= limit + slack)
        return;

    text.erase (0, text.size() - limit);
    truncated = true;
}

/** Adds the bytes just read to what the stream keeps. */
inline void keepRead (std::string& text, bool& truncated, StreamLimit kept, const char* bytes,
                      std::size_t count)
{
    if (kept.keepTail)
    {
        text.append (bytes, count);
        keepTailOf (text, kept.limit, truncated, kept.limit);
        return;
    }

    const auto taken = std::min (kept.limit - std::min (kept.limit, text.size()), count);
    text.append (bytes, taken);

    if (taken < count)
        truncated = true;
}
} // namespace zav
