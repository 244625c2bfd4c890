#include "app/ZavScannerApplication.h"

#include "scan/ScanRequest.h"

ZavScannerApplication::ZavScannerApplication() : rootTagName (ZAV_ROOT_TAG) {}

ZavScannerApplication::~ZavScannerApplication() = default;

// Also the vendor and product name that JUCE's VST host gives to the plug-ins it loads.
const juce::String ZavScannerApplication::getApplicationName()
{
    return "ZavPluginScanner";
}

#ifndef ZAV_SCANNER_VERSION
#error "ZAV_SCANNER_VERSION comes from the project version in CMake"
#endif

const juce::String ZavScannerApplication::getApplicationVersion()
{
    return ZAV_SCANNER_VERSION;
}

void ZavScannerApplication::initialise (const juce::String&)
{
    const auto status = runScanRequest (getCommandLineParameterArray(), rootTagName);
    setApplicationReturnValue (static_cast<int> (status));

    // A quit requested while still initialising means the framework never enters its event loop.
    quit();
}

void ZavScannerApplication::shutdown() {}
