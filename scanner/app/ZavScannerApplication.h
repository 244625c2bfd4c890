#pragma once

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** The one application object of a run: it names the program and carries out one scan request. */
class ZavScannerApplication : public juce::JUCEApplication
{
public:
    ZavScannerApplication();
    ~ZavScannerApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

private:
    const juce::String rootTagName;
};
