// Runs a fuzz target's function once on every file of the folders (or files) named, as libFuzzer runs a
// corpus, so that a build without libFuzzer replays the seeds and the kept regression inputs.
#include "util/FileSystem.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

int main (int argc, char** argv)
{
    std::vector<std::string> files;

    for (int i = 1; i < argc; ++i)
    {
        std::error_code error;

        // A target without kept crashes has no folder for them.
        if (! std::filesystem::exists (argv[i], error))
            continue;

        if (! std::filesystem::is_directory (argv[i], error))
        {
            files.emplace_back (argv[i]);
            continue;
        }

        for (const auto& entry : std::filesystem::directory_iterator (argv[i], error))
            if (entry.is_regular_file())
                files.push_back (entry.path().string());
    }

    for (const auto& file : files)
    {
        std::string bytes;

        if (! zav::readWholeFile (file, bytes))
        {
            std::fprintf (stderr, "cannot read %s\n", file.c_str());
            return 1;
        }

        // In a buffer of its exact size, as libFuzzer passes it, so that a sanitizer sees a read past its
        // end.
        const auto input = std::make_unique<std::uint8_t[]> (bytes.size());
        std::memcpy (input.get(), bytes.data(), bytes.size());
        std::fprintf (stderr, "%s\n", file.c_str());
        LLVMFuzzerTestOneInput (input.get(), bytes.size());
    }

    std::fprintf (stderr, "%zu inputs ran\n", files.size());
    return 0;
}
