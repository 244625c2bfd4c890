#include "scan/FormatScans.h"

// JUCE hosts no LADSPA plug-in on Windows, so a request of that format is one of an unknown format there.
const FormatScan ladspaFormatScan{nullptr, nullptr};
