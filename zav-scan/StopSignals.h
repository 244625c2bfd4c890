#pragma once

#include "util/Result.h"

#include <cstdint>

namespace zav
{
/** Makes SIGINT, SIGTERM and SIGHUP stop the run (on Windows Ctrl-C, Ctrl-Break and the console's close, as
    SIGINT, SIGBREAK and SIGTERM): each running scan is ended and none is started after. Each platform
    implements it in its folder (posix/, windows/). */
Result installStopHandlers();

/** What the scans wait on to see a stop (StopSource::whenSignalled): a descriptor that turns readable on
    POSIX, an event that is set on Windows; -1 before the handlers are installed. */
std::intptr_t stopWaitable();

/** The stop signal that came, or 0. */
int stopSignalNumber();
} // namespace zav
