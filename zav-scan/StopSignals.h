#pragma once

#include "util/Result.h"

namespace zav
{
/** Makes SIGINT, SIGTERM and SIGHUP stop the run: each running scan is ended and none is started after. */
Result installStopHandlers();

/** The descriptor that turns readable once a stop signal came, for the scans to watch; -1 before the
    handlers are installed. */
int stopDescriptor();

/** The stop signal that came, or 0. */
int stopSignalNumber();
} // namespace zav
