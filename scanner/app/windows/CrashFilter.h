#pragma once

namespace zav
{
/** Makes a crash end the process at once with its exception code, and abort with the code Windows' own C
    runtime gives it, with no error dialog and no debugger, for the rest of the run: a plug-in's own
    SetUnhandledExceptionFilter is taken but never put in place. Call it before plug-in code runs; once is
    enough, and later calls do nothing. */
void installCrashFilter() noexcept;
} // namespace zav
