#include "app/ScannerEntry.h"

#ifdef __SANITIZE_ADDRESS__
// Under AddressSanitizer, dlclose leaves every library mapped: JUCE's unloading of a scanned plug-in, and a
// plug-in's own unloading of what it loaded (exported, like the exit calls, so that their calls bind here
// too). Memory that a plug-in's globals still hold is then no leak, and a leak in a plug-in's code names its
// file in the report, where an unloaded one shows as "<unknown module>", which no suppression can match;
// tests/lsan.supp leaves those leaks out.
extern "C" int dlclose (void*) noexcept
{
    return 0;
}
#endif

int main (int argc, char* argv[])
{
    return runScanner (argc, argv);
}
