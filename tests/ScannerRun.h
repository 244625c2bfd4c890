#pragma once

// What the scanner's process tests share: running the built scanner, a folder of fixture copies, and a strict
// reader of its standard output.

#include "client/ProcessRunner.h"
#include "client/ScanOutcome.h"
#include "protocol/ScanProtocol.h"
#include "protocol/Utf8.h"
#include "tests/DocumentLayout.h"
#include "tests/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#ifndef ZAV_SCANNER_PATH
#error "ZAV_SCANNER_PATH must name the built scanner"
#endif

#ifndef ZAV_FIXTURE_DIR
#error "ZAV_FIXTURE_DIR must name the folder of the built fixture plug-ins"
#endif

//==============================================================================
// The end the scanner gives a run in which the plug-in called exit before the document was complete.
inline constexpr int exitDuringScanStatus = ZAV_STATUS_PLUGIN_QUIT;
inline const std::string exitDuringScanMessage = ZAV_MESSAGE_PLUGIN_QUIT "\n";

// Every copied fixture gets this modification time (2023-11-14 22:13:20 UTC), so its fileTime is known.
inline constexpr time_t fixtureFileTimeSeconds = 1700000000;

inline const std::string fixtureFileTime = "18bcfe56800";

// A generous bound, so that a hanging scanner fails a test instead of stalling the run.
inline constexpr auto scanTimeLimit = std::chrono::seconds (120);

// How long a run that is expected to hang is watched before it is stopped.
inline constexpr auto hangWatchTime = std::chrono::seconds (3);

inline std::string fixturePath (const std::string& name)
{
    return std::string (ZAV_FIXTURE_DIR) + "/" + name + ".so";
}

inline std::string beginScanLine (const std::string& path)
{
    return zav::beginScanLine ("VST", path) + "\n";
}

//==============================================================================
/** A fresh folder for copies of the fixtures. */
class ScanFolder : public TemporaryFolder
{
public:
    ScanFolder() : TemporaryFolder ("zav-scanner-") {}

    /** Copies a built fixture to the given name in this folder, with the fixed modification time. */
    std::string copyFixture (const std::string& fixture, const std::string& name) const
    {
        const auto target = *this / name;
        std::filesystem::create_directories (std::filesystem::path (target).parent_path());
        std::filesystem::copy_file (fixturePath (fixture), target,
                                    std::filesystem::copy_options::overwrite_existing);

        const timespec times[2] = {{fixtureFileTimeSeconds, 0}, {fixtureFileTimeSeconds, 0}};
        EXPECT_EQ (::utimensat (AT_FDCWD, target.c_str(), times, 0), 0) << target;
        return target;
    }

    std::string copyFixture (const std::string& fixture) const
    {
        return copyFixture (fixture, fixture + ".so");
    }
};

//==============================================================================
struct ScanOptions
{
    std::vector<std::string> environment; // NAME=value entries added for this run
    std::string shell; // when set, bash runs this with the scanner and its arguments as "$@"
    std::string workingDirectory;
    std::chrono::milliseconds timeLimit = scanTimeLimit;
};

struct Scan
{
    zav::ProcessResult result;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;

    const std::string& out() const { return result.standardOutput; }
    const std::string& err() const { return result.standardError; }
};

inline Scan runScanner (const std::vector<std::string>& arguments, const ScanOptions& options = {})
{
    zav::ProcessRequest request;

    // env replaces itself with the scanner, so the scanner is still the child the runner watches.
    if (! options.environment.empty())
    {
        request.arguments.push_back ("/usr/bin/env");
        request.arguments.insert (request.arguments.end(), options.environment.begin(),
                                  options.environment.end());
    }

    if (! options.shell.empty())
        request.arguments.insert (request.arguments.end(), {"/bin/bash", "-c", options.shell, "bash"});

    request.arguments.push_back (ZAV_SCANNER_PATH);
    request.arguments.insert (request.arguments.end(), arguments.begin(), arguments.end());
    request.workingDirectory = options.workingDirectory;
    request.timeLimit = options.timeLimit;

    Scan scan;
    scan.startMs = millisecondsNow();
    scan.result = zav::runProcess (request);
    scan.endMs = millisecondsNow();

    EXPECT_TRUE (scan.result.started) << scan.result.started.getErrorMessage();
    return scan;
}

inline std::string describeEnd (const zav::ProcessResult& result)
{
    if (result.timedOut)
        return "timed out";

    if (result.crashed())
        return "killed by " + result.end.crashName;

    if (result.exited())
        return "exit status " + std::to_string (result.exitCode());

    return "did not start: " + result.started.getErrorMessage() + result.statusCollected.getErrorMessage();
}

//==============================================================================
// A strict reader of the result document, written from the document's rules alone.

struct Attribute
{
    std::string name;
    std::string value; // unescaped, as UTF-8
};

using Element = std::vector<Attribute>;

struct DocumentCheck
{
    std::string error; // empty when the document follows every rule
    std::vector<Element> plugins;

    std::string value (size_t plugin, const std::string& name) const
    {
        for (const auto& attribute : plugins.at (plugin))
            if (attribute.name == name)
                return attribute.value;

        return "(missing " + name + ")";
    }
};

inline bool isLowerHex (const std::string& text)
{
    return ! text.empty() && (text == "0" || text[0] != '0') &&
           std::all_of (text.begin(), text.end(),
                        [] (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
           text.size() <= 16;
}

inline bool isDecimal (const std::string& text)
{
    const auto digits = text.size() > 1 && text[0] == '-' ? text.substr (1) : text;
    return ! digits.empty() && (digits == "0" || digits[0] != '0') &&
           std::all_of (digits.begin(), digits.end(), [] (char c) { return c >= '0' && c <= '9'; });
}

class DocumentReader
{
public:
    explicit DocumentReader (const std::string& textToRead) : text (textToRead) {}

    DocumentCheck read()
    {
        DocumentCheck check;
        check.error = readDocument (check.plugins);
        return check;
    }

private:
    std::string readDocument (std::vector<Element>& plugins)
    {
        for (size_t i = 0; i < text.size(); ++i)
        {
            const auto c = (unsigned char)text[i];

            if (c >= 0x80 || (c < 0x20 && c != '\r' && c != '\n') || c == 0x7f)
                return "byte " + std::to_string (c) + " at " + std::to_string (i) +
                       " is not plain printable ASCII";

            if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
                return "carriage return without line feed at " + std::to_string (i);

            if (c == '\n' && (i == 0 || text[i - 1] != '\r'))
                return "line feed without carriage return at " + std::to_string (i);
        }

        if (! take ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"))
            return "the declaration and the empty line after it are not as required";

        if (take ("<VALIDPLUGINDESCRIPTIONS/>\r\n"))
            return atEnd() ? "" : "text after the empty root element";

        if (! take ("<VALIDPLUGINDESCRIPTIONS>\r\n"))
            return "the root element does not open as required";

        while (! take ("</VALIDPLUGINDESCRIPTIONS>\r\n"))
        {
            Element element;

            if (auto error = readPlugin (element); ! error.empty())
                return "PLUGIN element " + std::to_string (plugins.size() + 1) + ": " + error;

            plugins.push_back (element);
        }

        if (plugins.empty())
            return "an opened root element holds no PLUGIN element";

        return atEnd() ? "" : "text after the root element";
    }

    std::string readPlugin (Element& element)
    {
        if (! take ("  <PLUGIN"))
            return "does not start with two spaces and <PLUGIN";

        int count = 0;

        for (;;)
        {
            if (take ("/>\r\n"))
                break;

            if (take ("\r\n"))
            {
                if (element.empty() || count <= documentWrapLength)
                    return "wraps after a line count of " + std::to_string (count);

                if (! take (continuationIndent))
                    return "a continuation line is not indented by 9 spaces";

                count = 0;
            }
            else if (count > documentWrapLength)
            {
                return "does not wrap after a line count of " + std::to_string (count);
            }

            const auto start = position;
            Attribute attribute;

            if (auto error = readAttribute (attribute); ! error.empty())
                return error;

            count += (int)(position - start);
            element.push_back (attribute);
        }

        return checkAttributes (element);
    }

    std::string readAttribute (Attribute& attribute)
    {
        if (! take (" "))
            return "no blank before an attribute";

        while (position < text.size() && std::isalpha ((unsigned char)text[position]))
            attribute.name += text[position++];

        if (attribute.name.empty() || ! take ("=\""))
            return "malformed attribute after '" + attribute.name + "'";

        for (;;)
        {
            if (position >= text.size())
                return "unterminated value of " + attribute.name;

            const auto c = text[position++];

            if (c == '"')
                return {};

            if (c == '&')
            {
                if (auto error = readReference (attribute.value); ! error.empty())
                    return attribute.name + ": " + error;
            }
            else if (c < 0x20 || c == '<' || c == '>' || c == '^' || c == '`' || c == 0x7f)
            {
                return attribute.name + ": character " + std::to_string ((int)c) + " is not escaped";
            }
            else
            {
                attribute.value += c;
            }
        }
    }

    std::string readReference (std::string& value)
    {
        const struct
        {
            const char* name;
            char c;
        } named[] = {{"amp;", '&'}, {"quot;", '"'}, {"lt;", '<'}, {"gt;", '>'}};

        for (const auto& entity : named)
        {
            if (take (entity.name))
            {
                value += entity.c;
                return {};
            }
        }

        if (! take ("#"))
            return "unknown entity";

        std::string digits;

        while (position < text.size() && std::isdigit ((unsigned char)text[position]) && digits.size() < 8)
            digits += text[position++];

        if (digits.empty() || digits[0] == '0' || ! take (";"))
            return "malformed character reference &#" + digits;

        const auto code = (std::uint32_t)std::stoul (digits);
        const bool escapedAscii = code == '^' || code == '`' || code == 0x7f || (code > 0 && code < 0x20);

        if (code < 0x80 && ! escapedAscii)
            return "&#" + digits + "; should have been written as it is or by name";

        if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return "&#" + digits + "; is not a Unicode scalar value";

        zav::utf8::append (value, code);
        return {};
    }

    static std::string checkAttributes (const Element& element)
    {
        // Two attributes are left out where they would repeat another: descriptiveName (name) and
        // uniqueId (uid).
        static const std::vector<std::string> order = {
            "name",         "descriptiveName", "format",   "category",
            "manufacturer", "version",         "file",     "uid",
            "uniqueId",     "isInstrument",    "fileTime", "infoUpdateTime",
            "numInputs",    "numOutputs",      "isShell"};
        std::vector<std::string> names;
        std::string format;

        for (const auto& attribute : element)
            names.push_back (attribute.name);

        std::vector<std::string> expected;

        for (const auto& name : order)
            if ((name != "descriptiveName" && name != "uniqueId") ||
                std::find (names.begin(), names.end(), name) != names.end())
                expected.push_back (name);

        if (names != expected)
            return "attributes are not the required ones in the required order";

        const auto valueOf = [&] (const std::string& name) -> const std::string*
        {
            for (const auto& attribute : element)
                if (attribute.name == name)
                    return &attribute.value;

            return nullptr;
        };

        for (const auto& [optional, repeated] :
             {std::pair{"descriptiveName", "name"}, std::pair{"uniqueId", "uid"}})
            if (const auto* value = valueOf (optional); value != nullptr && *value == *valueOf (repeated))
                return std::string (optional) + " equals " + repeated + ", so it should be left out";

        static const std::vector<std::string> categories = {
            "Effect", "Synth",    "Analysis",    "Mastering",       "Spacial",
            "Reverb", "Surround", "Restoration", "Tone generation", ""};
        static const std::vector<std::string> formats = {"VST", "VST3", "LV2", "LADSPA"};

        for (const auto& attribute : element)
        {
            const auto& n = attribute.name;
            const auto& v = attribute.value;

            if ((n == "uid" || n == "uniqueId" || n == "fileTime" || n == "infoUpdateTime") &&
                ! isLowerHex (v))
                return n + " is not lowercase hexadecimal without leading zeros: " + v;

            if ((n == "isInstrument" || n == "isShell") && v != "0" && v != "1")
                return n + " is neither 0 nor 1: " + v;

            if ((n == "numInputs" || n == "numOutputs") && ! isDecimal (v))
                return n + " is not a decimal number: " + v;

            if (n == "format" && std::find (formats.begin(), formats.end(), (format = v)) == formats.end())
                return "format is not one JUCE hosts on Linux: " + v;

            // The other formats' categories are their own texts (an LV2 class label, say).
            if (n == "category" && format == "VST" &&
                std::find (categories.begin(), categories.end(), v) == categories.end())
                return "category is not one of the library's texts: " + v;
        }

        return {};
    }

    bool take (const std::string& expected)
    {
        if (text.compare (position, expected.size(), expected) != 0)
            return false;

        position += expected.size();
        return true;
    }

    bool atEnd() const { return position == text.size(); }

    const std::string& text;
    size_t position = 0;
};

/** Checks a scanner's whole standard output: the begin-scan line, the document, and the line feed after it.
 */
inline DocumentCheck checkOutput (const std::string& out)
{
    const auto lineEnd = out.find ('\n');

    if (lineEnd == std::string::npos || out.rfind ("Begin scan: format: ", 0) != 0)
        return {"standard output does not start with a begin-scan line", {}};

    if (out.size() < 3 || out.compare (out.size() - 3, 3, "\r\n\n") != 0)
        return {"the document does not end with CR LF and one line feed", {}};

    const auto document = out.substr (lineEnd + 1, out.size() - lineEnd - 2);
    return DocumentReader (document).read();
}

/** Checks every infoUpdateTime against the run's start and end, then replaces it with "{now}". */
inline std::string withTimesChecked (const Scan& scan)
{
    const std::string key = "infoUpdateTime=\"";
    auto text = scan.out();

    for (auto at = text.find (key); at != std::string::npos; at = text.find (key, at))
    {
        at += key.size();
        const auto end = text.find ('"', at);
        const auto hex = text.substr (at, end - at);

        if (! isLowerHex (hex) || hex.size() > 15)
        {
            ADD_FAILURE() << "infoUpdateTime is not lowercase hexadecimal: " << hex;
            continue;
        }

        const auto time = (std::int64_t)std::stoll (hex, nullptr, 16);
        EXPECT_GE (time, scan.startMs) << "infoUpdateTime " << hex << " is before the run started";
        EXPECT_LE (time, scan.endMs) << "infoUpdateTime " << hex << " is after the run ended";

        text.replace (at, hex.size(), "{now}");
    }

    return text;
}

inline std::string progressLines (const std::string& path, const std::string& name,
                                  const std::string& version)
{
    return "Attempting to load VST: " + path + "\nCreating VST instance: " + name +
           "\nInitialising VST: " + name + " (" + version + ")\n";
}

// The name ctest shows for each case of a table.
inline const auto caseName = [] (const auto& info) { return info.param.name; };

// Documents more than one suite expects, {dir} standing for the ScanFolder and {now} for an infoUpdateTime,
// which withTimesChecked has checked.

inline const std::string emptyDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS/>
)";

inline const std::string printsMegabytesDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="prints_megabytes" descriptiveName="Zav Prints Megabytes"
          format="VST" category="Effect" manufacturer="Zav Fixtures" version="1.0.0.0"
          file="{dir}/prints_megabytes.so" uid="5a764d62"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";
