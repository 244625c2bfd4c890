#pragma once

#include <juce_core/juce_core.h>

#include "protocol/ScanProtocol.h"

using zav::ScanStatus;

/** Carries out one request from the program's arguments (without the program path) and returns its status. */
ScanStatus runScanRequest (const juce::StringArray& arguments, const juce::String& rootTagName);
