// zav-scan on a terminal: a pseudo-terminal of a chosen width and TERM, read byte for byte.
#include "tests/ProcessChecks.h"
#include "util/Text.h"
#include "zav-scan/Progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

using testing::HasSubstr;

namespace
{
struct TerminalRun
{
    int status = -1;
    std::string output;
};

/** Runs zav-scan with arguments on a new terminal of the width, with TERM set to term (unset for nullptr). */
TerminalRun runOnTerminal (std::vector<std::string> arguments, const char* term, unsigned short columns)
{
    arguments.insert (arguments.begin(), {ZAV_SCAN_PATH, "--scanner", ZAV_SCANNER_PATH});
    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    // Made before the fork, so that the child only calls execve.
    std::vector<std::string> environment;

    for (auto** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp (*entry, "TERM=", 5) != 0)
            environment.emplace_back (*entry);

    if (term != nullptr)
        environment.push_back (std::string ("TERM=") + term);

    std::vector<char*> envp;

    for (auto& entry : environment)
        envp.push_back (entry.data());

    envp.push_back (nullptr);

    // Raw, so that the terminal adds no carriage returns of its own to the program's line feeds.
    termios settings{};
    ::cfmakeraw (&settings);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    int controller = -1;
    const auto pid = ::forkpty (&controller, nullptr, &settings, &size);

    if (pid == 0)
    {
        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }

    TerminalRun run;

    if (pid < 0)
        return run;

    // The terminal reports EIO once the program and its scanners have closed it.
    for (pollfd ready{controller, POLLIN, 0}; ::poll (&ready, 1, 60000) > 0;)
    {
        char buffer[4096];
        const auto count = ::read (controller, buffer, sizeof (buffer));

        if (count <= 0)
            break;

        run.output.append (buffer, (std::size_t)count);
    }

    ::kill (pid, SIGKILL); // only when it hung past the poll's limit; it has ended otherwise
    int status = 0;
    ::waitpid (pid, &status, 0);
    ::close (controller);
    run.status = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return run;
}

std::size_t longestLine (const std::string& text)
{
    std::istringstream lines (text);
    std::size_t longest = 0;

    for (std::string line; std::getline (lines, line);)
        longest = std::max (longest, line.size());

    return longest;
}
} // namespace

TEST (ZavScanTerminal, RedrawsTheProgressLineOnlyOnATerminalThatCanDrawIt)
{
    const struct
    {
        const char* term;
        bool redraws;
    } cases[] = {{"xterm", true}, {"dumb", false}, {nullptr, false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.term != nullptr ? c.term : "no TERM");
        PluginFolder folder;
        const auto effect = folder.add ("plain_effect");
        const auto list = folder.path + "/list.xml";

        const auto first = runOnTerminal ({"--output", list, folder.path}, c.term, 80);
        EXPECT_EQ (first.status, 0) << first.output;

        if (c.redraws)
        {
            EXPECT_THAT (first.output, HasSubstr ("\r[1/1] 0 failed, "));
            EXPECT_THAT (first.output, HasSubstr ("\r\x1b[K"));
        }
        else
        {
            EXPECT_EQ (first.output.find_first_of ("\r\x1b"), std::string::npos) << first.output;
            EXPECT_THAT (first.output, HasSubstr ("[1/1] scanned: " + effect + "\n"));
        }

        // Everything reused: no progress line at all, not even one of nothing to do.
        const auto second = runOnTerminal ({"--output", list, folder.path}, c.term, 80);
        EXPECT_EQ (second.status, 0) << second.output;
        EXPECT_THAT (second.output, testing::Not (HasSubstr ("[0/0]")));
    }
}

TEST (ZavScanTerminal, WrapsTheHelpToAWiderTerminal)
{
    const auto wide = runOnTerminal ({"--help"}, "xterm", 120);
    EXPECT_EQ (wide.status, 0);
    EXPECT_GT (longestLine (wide.output), 80u) << wide.output;
    EXPECT_LT (longestLine (wide.output), 120u) << wide.output;

    const auto narrow = runOnTerminal ({"--help"}, "xterm", 60);
    EXPECT_LT (longestLine (narrow.output), 80u) << "never narrower than 80 columns";
    EXPECT_GT (longestLine (narrow.output), 60u);
}

// Cut to the line's width, a long path keeps its end from a character's first byte on: a lone continuation
// byte such as 0x9b is a control (CSI) on some terminals.
TEST (ZavScanTerminal, CutsALongPathOfTheProgressLineAtACharacterBoundary)
{
    const char* characters[] = {"\u00e9", "\u20ac", "\U0001d11e"}; // two, three and four bytes

    for (const auto* character : characters)
        for (const auto* start : {"/", "/a", "/ab", "/abc"})
        {
            std::string path = start;

            for (int i = 0; i < 40; ++i)
                path += character;

            SCOPED_TRACE (path);
            int pipeEnds[2];
            ASSERT_EQ (::pipe (pipeEnds), 0);
            zav::ProgressDisplay display (pipeEnds[1], true); // a pipe is 79 columns wide to it
            zav::ScanProgress progress;
            progress.total = 1;
            progress.oldestRunning = path;
            display.show (progress, nullptr);
            ::close (pipeEnds[1]);

            char buffer[512];
            const auto count = ::read (pipeEnds[0], buffer, sizeof (buffer));
            ::close (pipeEnds[0]);
            ASSERT_GT (count, 0);
            const std::string shown (buffer, (std::size_t)count);
            EXPECT_TRUE (zav::isWellFormedUtf8 (shown)) << shown;
            EXPECT_THAT (shown, HasSubstr ("  ..." + std::string (character)));
            EXPECT_THAT (shown, HasSubstr (std::string (character) + "\x1b[K"));
        }
}
