/*
 * Turns zav-scan's arguments into the settings of one run and composes the texts of its help. The
 * scan options are bound to the fields of the caller's RunOptions, so parsing writes straight into
 * that struct, and a field whose option is not given keeps the default it came with. Checks
 * attached to the options refuse bad values during the parse, which CLI11 reports by throwing.
 * Help, version and refusals therefore all leave through one catch block, and an empty result
 * tells the caller to go on with the run.
 */
#include "zav-scan/CommandLine.h"

#include "util/Text.h"
#include "zav-scan/Help.h"
#include "zav-scan/Platform.h"
#include "zav-scan/formats/PlatformFormats.h"
#include "zav-scan/formats/ScanFormat.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cmath>
#include <iostream>

#ifndef ZAV_SCAN_VERSION
#error "ZAV_SCAN_VERSION comes from the project version in CMake"
#endif

namespace zav
{
namespace
{
// The range of --timeout: a tenth of a second to one day.
constexpr double shortestTimeout = 0.1;
constexpr double longestTimeout = 86400.0;

// The formats' names in the help come from the protocol's list, so a format added there is offered here;
// a format that JUCE does not host on this platform is not.
std::string formatsDescription()
{
    const auto readable = allReadableScanFormatNames();
    return "Scans " + listInWords (readable, " and ") +
           " plug-ins, each in a ZavPluginScanner process of its own, and writes the plug-in list that a "
           "host "
           "loads.";
}

// Names and count come from the same list, so they cannot disagree: four names would end the text
// with "all four".
std::string formatOptionDescription()
{
    const auto names = allFormatNames();
    return "Scan only this format (" + listInWords (names, " or ") + "); may be repeated; default: all " +
           countInWords (names.size());
}

// HelpFormatter prints these sections after the options, in this order. The statuses are written
// out by hand, so a change to the status constants in CommandLine.h needs the same change here.
std::vector<HelpSection> helpSections()
{
    return {{"Exit status",
             {{"0", "Every file was scanned, or its entry reused from the list."},
              {"1", "Some files failed; they are on the list's blacklist, and the list is written."},
              {"2", "A usage error, or the scanner, the list or the report could not be used."},
              {"128+N", "Stopped by signal N (130 for Ctrl-C); the list is still written."}}},
            {"Examples",
             {{"zav-scan > plugins.xml",
               "Scan the plug-ins in every format's own folders and write their list to plugins.xml."},
              {"zav-scan -o plugins.xml",
               "Keep the list a host loads in plugins.xml: a later run reuses what it holds and scans only "
               "the files that changed."},
              {"zav-scan --format LV2 ~/.lv2", "Scan only the LV2 plug-ins in ~/.lv2."}}}};
}
} // namespace

std::optional<int> readCommandLine (int argc, char** argv, RunOptions& options)
{
    CLI::App app{formatsDescription(), "zav-scan"};
    app.set_help_flag ("-h,--help", "Show this help and exit");
    app.set_version_flag ("--version", std::string ("zav-scan ") + ZAV_SCAN_VERSION,
                          "Show the version and exit");
    // The width is taken from standard output because that is where CLI11 prints the help.
    app.formatter (std::make_shared<HelpFormatter> (helpWidth (STDOUT_FILENO), helpSections()));
    app.add_option (
        "PATH", options.paths,
        "Plug-in files, bundles, or folders searched recursively; without any, each format's own folders "
        "(for VST2 " +
            std::string (vstFoldersInWords) + ")");
    // An option bound to a vector would otherwise take the arguments after it as further values:
    // in "--format LV2 ~/.lv2" the folder would be checked as a format name instead of becoming a
    // PATH. The check's description is emptied because CLI11 adds it to the type name, and the
    // help would then show more than "NAME".
    app.add_option ("--format", options.formats, formatOptionDescription())
        ->type_name ("NAME")
        ->allow_extra_args (false)
        ->check (CLI::IsMember (zav::allFormatNames()).description (""));
    app.add_option ("-o,--output", options.output,
                    "Write the list to FILE (atomically), reusing what it holds; default: standard output")
        ->type_name ("FILE");
    app.add_option (
           "-u,--update", options.update,
           "Reuse what the earlier list FILE holds, and write the new list there unless --output is given")
        ->type_name ("FILE");
    app.add_flag ("--retry-failed", options.retryFailed, "Scan again the files the earlier list blacklists");
    app.add_flag ("--force", options.force,
                  "Replace a list FILE that is no plug-in list (kept as FILE.bak) instead of stopping");
    app.add_flag ("--no-wait", options.noWait,
                  "Fail at once when another run is using the list, instead of waiting for it");
    // The range starts at 1, so a jobs value of 0, the field's default, can only mean that the
    // option was not given.
    app.add_option ("-j,--jobs", options.jobs, "Run N scanners at once; default: the number of processors")
        ->type_name ("N")
        ->check (CLI::Range (1u, 1024u).description (""));
    // A validator accepts by returning an empty string and refuses by returning the message. The
    // limits are also spelled out in the help text and in that message, so all of them change
    // together with the two constants.
    app.add_option ("-t,--timeout", options.timeoutSeconds,
                    "Stop a scan after SECONDS, from 0.1 to 86400 (one day); default: 20")
        ->type_name ("SECONDS")
        ->check (CLI::Validator (
            [] (const std::string& text)
            {
                // CLI::Range lets NaN through, since no comparison with it is false.
                double seconds = 0;
                // Text that is no number fails here; "inf" parses but is not finite, and 0.05 is
                // finite but below 0.1, so both are refused too.
                const auto parsed = CLI::detail::lexical_cast (text, seconds);
                return parsed && std::isfinite (seconds) && seconds >= shortestTimeout &&
                               seconds <= longestTimeout
                           ? std::string()
                           : "must be a number of seconds from 0.1 to 86400 (one day), not " + text;
            },
            ""));
    app.add_option ("--scanner", options.scanner,
                    "The scanner program; default: the ZavPluginScanner beside zav-scan")
        ->type_name ("FILE");
    app.add_flag ("-q,--quiet", options.quiet, "Show no progress and no summary");
    app.add_flag ("-v,--verbose", options.verbose,
                  "Also say where plug-ins were searched, what was found and passed over and why, and each "
                  "failure in the scanner's own terms");
    app.add_option ("--report", options.report,
                    "Also write the outcome of every file as JSON (to standard output)")
        ->type_name ("json")
        ->check (CLI::IsMember ({"json"}).description (""));
    app.add_option ("--report-file", options.reportFile, "Write the JSON report to FILE instead")
        ->type_name ("FILE");

    // CLI11 reports --help, --version and bad options by throwing; this is the one place we catch.
    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::ParseError& error)
    {
        // Help and version arrive as errors with exit code 0; app.exit prints their text and
        // returns that 0.
        if (error.get_exit_code() == 0)
            return app.exit (error);

        // One line, in the shape of zav-scan's own errors; CLI11 quotes the arguments it refuses, which may
        // hold escape sequences.
        std::cerr << printable ("zav-scan: " + std::string (error.what()) + " (see zav-scan --help)")
                  << std::endl;
        // CLI11's own code for the error is dropped, so that a refused command line ends with the
        // status the help documents.
        return statusUsageError;
    }

    return std::nullopt;
}
} // namespace zav
