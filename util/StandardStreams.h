#pragma once

namespace zav
{
/** Opens /dev/null on each of standard input, output and error that is closed, so that no descriptor the
    program opens later takes a standard stream's number. Call it first thing in main. */
void openClosedStandardStreams();
} // namespace zav
