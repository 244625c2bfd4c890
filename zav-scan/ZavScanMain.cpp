#include "client/ProcessRunner.h"
#include "util/StandardStreams.h"
#include "zav-scan/CommandLine.h"
#include "zav-scan/Platform.h"
#include "zav-scan/ZavScanRun.h"

#include <string>
#include <vector>

int main (int argc, char** argv)
{
    // Started with one of them closed, our own pipes would take its number: the cancel pipe on 2 would turn
    // the first progress line into a request to stop.
    zav::openClosedStandardStreams();
    zav::prepareProcess();

    // Orphans of a scan (a plug-in's child that called setsid) come back to us, so that we can end them.
    (void)zav::adoptWhatChildrenLeave();

    auto arguments = zav::commandLineArguments (argc, argv);
    std::vector<char*> pointers;

    for (auto& argument : arguments)
        pointers.push_back (argument.data());

    pointers.push_back (nullptr);
    zav::RunOptions options;

    if (const auto status = zav::readCommandLine ((int)arguments.size(), pointers.data(), options))
        return *status;

    return zav::runScan (options);
}
