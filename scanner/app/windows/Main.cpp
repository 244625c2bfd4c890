#include "app/ScannerEntry.h"
#include "app/windows/ExitGuard.h"

// The application manifest (ZavPluginScanner.manifest) makes UTF-8 the active code page, so the arguments
// arrive in UTF-8, as the rest of the scanner reads text, and so do the narrow calls of the scanner, JUCE's
// copy of lilv and the plug-ins: the system's legacy code page holds few of the characters a file name may.
// Every Windows still supported (10 from 1903 on, 11) and wine honour it.
int main (int argc, char* argv[])
{
    zav::installExitGuard();
    return runScanner (argc, argv);
}
