#include "app/ZavScannerApplication.h"

START_JUCE_APPLICATION (ZavScannerApplication)
