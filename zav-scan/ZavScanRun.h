#pragma once

#include "zav-scan/CommandLine.h"

namespace zav
{
/** Runs zav-scan as options ask, step by step: check the files, search, lock the list, read the earlier list,
    plan, scan (the batch, time-outs alone, failed bundles plug-in by plug-in), merge, write the list and
    report. Returns the exit status; a step that stops the run has said why on standard error. */
int runScan (const RunOptions& options);
} // namespace zav
