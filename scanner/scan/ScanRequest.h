#pragma once

#include <juce_core/juce_core.h>

#include "protocol/ScanProtocol.h"

#include <optional>

/** The status of a request that names no format it knows, or a file or identifier its format does not take,
    after its one error line on standard error; nothing for a request that is to be scanned. Needs none of
    JUCE's application or message machinery, so a refused request is answered before any of it starts. */
std::optional<zav::ScanStatus> refuseBadRequest (const juce::StringArray& arguments);

/** Carries out one request from the program's arguments (without the program path) and returns its status. */
zav::ScanStatus runScanRequest (const juce::StringArray& arguments, const juce::String& rootTagName);
