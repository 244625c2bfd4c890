// zav-scan's command line, whatever its arguments hold: it is read without a crash and without an exit,
// ending the run with a status zav-scan names (after --help or --version, or a bad option), or giving
// options that are each within what the help allows. The input is the arguments after the program's name,
// each ended by a NUL byte.
#include "zav-scan/CommandLine.h"
#include "zav-scan/formats/ScanFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// What the command line writes on the standard streams goes nowhere while it is read.
struct Quiet
{
    std::ostringstream sink;
    std::streambuf* out = std::cout.rdbuf (sink.rdbuf());
    std::streambuf* err = std::cerr.rdbuf (sink.rdbuf());

    ~Quiet()
    {
        std::cout.rdbuf (out);
        std::cerr.rdbuf (err);
    }
};

bool withinHelp (const zav::RunOptions& options)
{
    const auto names = zav::allFormatNames();
    const auto known = [&names] (const std::string& format)
    { return std::find (names.begin(), names.end(), format) != names.end(); };

    return std::all_of (options.formats.begin(), options.formats.end(), known) && options.jobs <= 1024 &&
           std::isfinite (options.timeoutSeconds) && options.timeoutSeconds >= 0.1 &&
           options.timeoutSeconds <= 86400.0 && (options.report.empty() || options.report == "json");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments{"zav-scan"};
    std::string argument;

    for (std::size_t i = 0; i < size; ++i)
    {
        if (data[i] != 0)
        {
            argument += (char)data[i];
            continue;
        }

        arguments.push_back (argument);
        argument.clear();
    }

    std::vector<char*> argv;

    for (auto& each : arguments)
        argv.push_back (each.data());

    argv.push_back (nullptr);

    zav::RunOptions options;
    std::optional<int> status;
    {
        const Quiet quiet;
        status = zav::readCommandLine ((int)arguments.size(), argv.data(), options);
    }

    if (status ? *status != zav::statusAllScanned && *status != zav::statusUsageError
               : ! withinHelp (options))
    {
        std::fprintf (stderr, "the command line gave status %d or options beyond the help's\n",
                      status.value_or (-1));
        std::abort();
    }

    return 0;
}
