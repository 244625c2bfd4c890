#pragma once

#include "client/ProcessRunner.h"

#include <string>

namespace zav
{
/** The end that a raw status from waitpid tells: exited with its status, crashed with its signal, or lost
    when it tells neither. */
ProcessEnd processEndOf (int waitStatus);

/** The symbolic name of a signal, such as "SIGSEGV", or "signal N" for one without a name. */
std::string describeSignal (int signalNumber);
} // namespace zav
