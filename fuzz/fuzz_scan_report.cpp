// What zav-scan tells of a run, whatever the names, reasons, formats and standard error of its outcomes hold:
// the JSON report (well-formed UTF-8 that a strict JSON parser takes, giving back each text that was UTF-8
// as it was), the summary, and the progress line on a terminal and elsewhere (well-formed UTF-8 with no
// control character but those that lay out the text). The input is fields separated by NUL bytes: the run's
// settings (the terminal's width, verbose, interrupted, the plug-ins listed), the version, then six fields
// per outcome (its flags, file, reason, format, signal name, and standard error, a line per line feed);
// fields left over are the run's notes.
#include "util/Text.h"
#include "zav-scan/Progress.h"
#include "zav-scan/Report.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace
{
[[noreturn]] void fail (const char* what, const std::string& text)
{
    std::fprintf (stderr, "%s:\n%s\n", what, text.c_str());
    std::abort();
}

std::vector<std::string> split (std::string_view text, char separator)
{
    std::vector<std::string> parts;

    for (std::size_t start = 0;;)
    {
        const auto end = text.find (separator, start);
        parts.emplace_back (text.substr (start, end - start));

        if (end == std::string_view::npos)
            return parts;

        start = end + 1;
    }
}

unsigned char byteAt (const std::string& field, std::size_t index)
{
    return index < field.size() ? (unsigned char)field[index] : 0;
}

zav::CandidateOutcome outcomeOf (const std::vector<std::string>& fields, std::size_t at)
{
    const auto& flags = fields[at];
    zav::CandidateOutcome outcome;
    outcome.outcome = zav::allOutcomes[byteAt (flags, 0) % std::size (zav::allOutcomes)];
    outcome.reused = (byteAt (flags, 1) & 1) != 0;
    outcome.retried = (byteAt (flags, 1) & 2) != 0;
    outcome.errorTailShortened = (byteAt (flags, 1) & 4) != 0;
    outcome.exitStatus = (byteAt (flags, 1) & 8) != 0 ? byteAt (flags, 2) : -1;
    outcome.plugins.resize (byteAt (flags, 3) % 4);
    outcome.elapsed = std::chrono::milliseconds (byteAt (flags, 4) * 997);
    outcome.file = fields[at + 1];
    outcome.reason = fields[at + 2];
    outcome.format = fields[at + 3];
    outcome.signalName = fields[at + 4];

    if (! fields[at + 5].empty())
        outcome.errorTail = split (fields[at + 5], '\n');

    return outcome;
}

// Well-formed UTF-8 whose only control characters are the layout's: a line feed, a tab, and on a terminal
// the carriage return and the erase to the line's end that redraw the progress line.
void checkPrintable (const char* what, std::string text, bool onTerminal)
{
    if (onTerminal)
        for (const auto* redraw : {"\x1b[K", "\r"})
            for (auto at = text.find (redraw); at != std::string::npos; at = text.find (redraw, at))
                text.erase (at, std::string_view (redraw).size());

    if (! zav::isWellFormedUtf8 (text))
        fail (what, text + "\n(is not well-formed UTF-8)");

    for (std::size_t at = 0; at < text.size(); ++at)
    {
        const auto c = (unsigned char)text[at];
        const auto c1 = c == 0xc2 && at + 1 < text.size() && (unsigned char)text[at + 1] < 0xa0;

        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f || c1)
            fail (what, text + "\n(holds a control character)");
    }
}

// A terminal of the input's width, whose output is read back after each line drawn.
struct Terminal
{
    int controller = -1, display = -1;

    Terminal()
    {
        termios raw{};
        ::cfmakeraw (&raw);

        if (::openpty (&controller, &display, nullptr, &raw, nullptr) != 0)
            std::abort();

        ::fcntl (controller, F_SETFL, O_NONBLOCK);
    }

    void setWidth (unsigned short columns) const
    {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = 24;
        ::ioctl (controller, TIOCSWINSZ, &size);
    }

    std::string drain() const
    {
        std::string text;
        char buffer[4096];

        for (ssize_t got; (got = ::read (controller, buffer, sizeof (buffer))) > 0;)
            text.append (buffer, (std::size_t)got);

        return text;
    }
};

void checkProgress (const zav::RunReport& report, unsigned short width)
{
    static const Terminal terminal;
    terminal.setWidth (width);
    terminal.drain();

    const int plain = ::memfd_create ("progress", MFD_CLOEXEC);

    if (plain < 0)
        std::abort();

    zav::ProgressDisplay onTerminal (terminal.display, true), elsewhere (plain, false);
    zav::ScanProgress progress;
    progress.total = report.outcomes.size();
    std::string drawn;

    for (const auto& outcome : report.outcomes)
    {
        progress.oldestRunning = outcome.file;
        onTerminal.show (progress, nullptr);
        ++progress.done;

        if (zav::isFailure (outcome.outcome))
            ++progress.failures;

        onTerminal.show (progress, &outcome);
        elsewhere.show (progress, &outcome);
        drawn += terminal.drain();
    }

    onTerminal.finish();
    drawn += terminal.drain();
    checkPrintable ("the progress line on a terminal", drawn, true);

    std::string lines (progress.total * 64 + 4096, '\0');
    const auto got = ::pread (plain, lines.data(), lines.size(), 0);
    ::close (plain);
    lines.resize (got > 0 ? (std::size_t)got : 0);
    checkPrintable ("the progress lines", lines, false);
}

void checkSame (const nlohmann::json& value, const std::string& text, const std::string& json)
{
    if (zav::isWellFormedUtf8 (text) && (! value.is_string() || value.get<std::string>() != text))
        fail ("the JSON report does not give back a text as it was", json);
}

void checkJson (const zav::RunReport& report, const std::string& version)
{
    const auto json = zav::formatJson (report, version);

    if (! zav::isWellFormedUtf8 (json))
        fail ("the JSON report is not well-formed UTF-8", json);

    const auto parsed = nlohmann::json::parse (json, nullptr, false);

    if (parsed.is_discarded() || ! parsed["files"].is_array() ||
        parsed["files"].size() != report.outcomes.size())
        fail ("the JSON report does not parse, or lists another number of files", json);

    checkSame (parsed["version"], version, json);

    for (std::size_t i = 0; i < report.outcomes.size(); ++i)
    {
        const auto& outcome = report.outcomes[i];
        const auto& file = parsed["files"][i];
        checkSame (file["file"], outcome.file, json);
        checkSame (file["reason"], outcome.reason, json);
        checkSame (file["format"], outcome.format, json);

        for (std::size_t j = 0; j < outcome.errorTail.size(); ++j)
            checkSame (file["standardError"][j], outcome.errorTail[j], json);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto fields = split (std::string_view (reinterpret_cast<const char*> (data), size), '\0');

    if (fields.size() < 2)
        return 0;

    const auto& settings = fields[0];
    zav::RunReport report;
    report.interrupted = (byteAt (settings, 1) & 2) != 0;
    report.elapsed = std::chrono::milliseconds (byteAt (settings, 2) * 1013);

    if ((byteAt (settings, 1) & 4) != 0)
        report.pluginsListed = byteAt (settings, 3);

    std::size_t at = 2;

    for (; at + 6 <= fields.size(); at += 6)
        report.outcomes.push_back (outcomeOf (fields, at));

    report.notes.assign (fields.begin() + (std::ptrdiff_t)at, fields.end());

    checkJson (report, fields[1]);
    checkPrintable ("the summary", zav::formatSummary (report, (byteAt (settings, 1) & 1) != 0), false);
    checkProgress (report, byteAt (settings, 0));
    return 0;
}
