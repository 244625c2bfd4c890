#pragma once

#include "zav-scan/ScanBatch.h"

#include <chrono>
#include <string>

namespace zav
{
/** Shows how a batch of scans goes: one line redrawn in place on a terminal, a line per finished file
 * elsewhere. */
class ProgressDisplay
{
public:
    /** Writes to descriptor fd, which is a terminal when onTerminal is true. */
    ProgressDisplay (int fd, bool onTerminal);

    /** Takes the batch's news, as a ScanObserver does. */
    void show (const ScanProgress& progress, const CandidateOutcome* finished);

    /** Removes the redrawn line, so that what follows starts on a clean line. */
    void finish();

private:
    void write (const std::string& text) const;
    std::size_t terminalWidth() const;

    int fd;
    bool onTerminal;
    std::chrono::steady_clock::time_point start;
    std::size_t finishedCount = 0;
    std::string shownLine;
};

/** Returns a duration as a person reads it, such as "0:07" or "1:02:03". */
std::string clockTime (std::chrono::milliseconds elapsed);
} // namespace zav
