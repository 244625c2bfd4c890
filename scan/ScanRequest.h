#pragma once

#include <juce_core/juce_core.h>

#include "scan/ResultChannel.h"

/** The exit statuses of a request; any other end of the process means the scan did not finish. */
enum class ScanStatus : int
{
    scanned = 0,
    unknownFormat = 1,
    invalidFileOrIdentifier = 2,
    resultNotWritten = exitStatusResultNotWritten
};

/** Carries out one request from the program's arguments (without the program path) and returns its status. */
ScanStatus runScanRequest (const juce::StringArray& arguments, const juce::String& rootTagName);
