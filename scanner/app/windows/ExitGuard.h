#pragma once

namespace zav
{
/** Makes every end of the process by ExitProcess (and so _exit, and exit after its handlers) or by
    TerminateProcess of itself pass the exit guard first (scan/ScanGuards.h). Call it once, before any
    plug-in code runs. */
void installExitGuard() noexcept;
} // namespace zav
