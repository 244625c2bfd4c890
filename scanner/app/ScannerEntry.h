#pragma once

/** The scanner's entry: checks and repairs the arguments, answers a refused request at once, and runs any
    other through JUCE's application. Returns the process's exit status. */
int runScanner (int argc, char* argv[]);
