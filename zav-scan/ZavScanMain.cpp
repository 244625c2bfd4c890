#include "client/ProcessRunner.h"
#include "util/StandardStreams.h"
#include "zav-scan/CommandLine.h"
#include "zav-scan/ZavScanRun.h"

#include <signal.h>

int main (int argc, char** argv)
{
    // Started with one of them closed, our own pipes would take its number: the cancel pipe on 2 would turn
    // the first progress line into a request to stop.
    zav::openClosedStandardStreams();

    // A reader of our standard output that goes away must not kill us before the running scanners are
    // stopped.
    ::signal (SIGPIPE, SIG_IGN);

    // Past a file-size limit a write then fails (EFBIG), so that the copy is removed and the list is left as
    // it was, instead of the signal ending the run halfway. The scanners start with every signal at its
    // default.
    ::signal (SIGXFSZ, SIG_IGN);

    // Orphans of a scan (a plug-in's child that called setsid) come back to us, so that we can end them.
    (void)zav::adoptWhatChildrenLeave();

    zav::RunOptions options;

    if (const auto status = zav::readCommandLine (argc, argv, options))
        return *status;

    return zav::runScan (options);
}
