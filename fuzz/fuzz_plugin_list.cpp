// An earlier list as zav-scan --update reads it: the whole file, read leniently as JUCE reads it, refused
// when it is no plug-in list; a list it takes is written back with what the run found.
#include "zav-scan/PluginList.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto reading = zav::readPluginList (std::string_view (reinterpret_cast<const char*> (data), size));

    if (! reading.result)
        return 0;

    // A list zav-scan writes must be one that its next run takes, or that run would stop with status 2.
    const auto written = zav::writePluginList (reading.list);
    const auto again = zav::readPluginList (written);

    if (! again.result)
    {
        std::fprintf (stderr, "the list written is refused: %s\n%s\n", again.result.getErrorMessage().c_str(),
                      written.c_str());
        std::abort();
    }

    return 0;
}
