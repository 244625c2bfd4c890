#include "zav-scan/Progress.h"

#include "util/Text.h"
#include "util/WriteAll.h"
#include "zav-scan/Platform.h"

#include <cstdio>

namespace zav
{
ProgressDisplay::ProgressDisplay (int fdToUse, bool isTerminal)
    : fd (fdToUse), onTerminal (isTerminal), start (std::chrono::steady_clock::now())
{
}

void ProgressDisplay::show (const ScanProgress& progress, const CandidateOutcome* finished)
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);

    // Nothing to scan (all reused): no "[0/0]" line that flashes and goes.
    if (progress.total == 0)
        return;

    if (! onTerminal)
    {
        if (finished != nullptr)
            write ("[" + std::to_string (++finishedCount) + "/" + std::to_string (progress.total) + "] " +
                   printable (finished->reason) + ": " + printable (finished->file) + "\n");

        return;
    }

    auto line = "[" + std::to_string (progress.done) + "/" + std::to_string (progress.total) + "] " +
                std::to_string (progress.failures) + " failed, " + clockTime (elapsed);

    if (! progress.oldestRunning.empty())
    {
        // Cut from the left: the end of a path tells most about which plug-in it is.
        const auto width = terminalWidth();
        auto path = printable (progress.oldestRunning);
        const auto room = width > line.size() + 6 ? width - line.size() - 3 : 0;

        if (path.size() > room)
        {
            auto from = room > 3 ? path.size() - (room - 3) : path.size();

            // At a character's first byte: a lone continuation byte (0x9b is CSI) is a control on some
            // terminals. printable's text is well-formed UTF-8.
            while (from < path.size() && ((unsigned char)path[from] & 0xc0) == 0x80)
                ++from;

            path = room > 3 ? "..." + path.substr (from) : std::string();
        }

        if (! path.empty())
            line += "  " + path;
    }

    if (line != shownLine)
    {
        write ("\r" + line + "\x1b[K");
        shownLine = line;
    }
}

void ProgressDisplay::finish()
{
    if (onTerminal && ! shownLine.empty())
        write ("\r\x1b[K");

    shownLine.clear();
}

void ProgressDisplay::write (const std::string& text) const
{
    zav::writeAll (fd, text);
}

std::size_t ProgressDisplay::terminalWidth() const
{
    if (const auto columns = terminalColumns (fd); columns > 0)
        return columns - 1u; // the last column would make some terminals wrap

    return 79;
}

std::string clockTime (std::chrono::milliseconds elapsed)
{
    const auto seconds = elapsed.count() / 1000;
    char text[32];

    if (seconds >= 3600)
        std::snprintf (text, sizeof (text), "%lld:%02lld:%02lld", (long long)seconds / 3600,
                       (long long)seconds / 60 % 60, (long long)seconds % 60);
    else
        std::snprintf (text, sizeof (text), "%lld:%02lld", (long long)seconds / 60, (long long)seconds % 60);

    return text;
}
} // namespace zav
