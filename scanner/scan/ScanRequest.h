#pragma once

#include <juce_core/juce_core.h>

#include "protocol/ScanProtocol.h"

/** Carries out one request from the program's arguments (without the program path) and returns its status. */
zav::ScanStatus runScanRequest (const juce::StringArray& arguments, const juce::String& rootTagName);
