// An earlier list as zav-scan --update reads it: the file, in pieces, read leniently as JUCE reads it,
// refused when it is no plug-in list; a list it takes is written back with what the run found.
#include "util/FileDescriptor.h"
#include "util/WriteAll.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/list/ListReader.h"
#include "zav-scan/list/ListWriter.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto reading = zav::readPluginList (text);

    // zav-scan reads the file in pieces, and must take from it what the whole text holds; small pieces put
    // every construct of the input across their edges.
    const zav::FileDescriptor file (::memfd_create ("list", MFD_CLOEXEC));

    if (file.isOpen() && zav::writeAll (file.get(), text))
    {
        const auto pieces = zav::readPluginListFile (file.get(), 7);

        if (pieces.readError == 0 && (pieces.result.getErrorMessage() != reading.result.getErrorMessage() ||
                                      ! (pieces.list == reading.list)))
        {
            std::fprintf (stderr, "the file read in pieces gives another list: \"%s\" against \"%s\"\n",
                          pieces.result.getErrorMessage().c_str(), reading.result.getErrorMessage().c_str());
            std::abort();
        }
    }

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
