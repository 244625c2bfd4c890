// Process tests: each starts the built scanner as a child and checks its standard output, its standard error
// and how it ended. Suites ScannerProcess (well-behaved plug-ins and requests), HostileRequest (paths and
// argument bytes that must not mislead the scanner), HostileFixture (plug-ins that misbehave while being
// scanned) and OtherFormats (VST3, LV2 and LADSPA, against fixtures and against the peers' readings).

#include "client/ProcessRunner.h"
#include "client/ScanOutcome.h"
#include "protocol/ScanProtocol.h"
#include "protocol/Utf8.h"
#include "tests/ProcessChecks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef ZAV_SCANNER_PATH
#error "ZAV_SCANNER_PATH must name the built scanner"
#endif

#ifndef ZAV_FIXTURE_DIR
#error "ZAV_FIXTURE_DIR must name the folder of the built fixture plug-ins"
#endif

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace
{
//==============================================================================
// The end the scanner gives a run in which the plug-in called exit before the document was complete.
constexpr int exitDuringScanStatus = ZAV_STATUS_PLUGIN_QUIT;
// Holds the line feed as well, so it can be compared with the end of standard error as one whole
// line.
const std::string exitDuringScanMessage = ZAV_MESSAGE_PLUGIN_QUIT "\n";

// Every copied fixture gets this modification time (2023-11-14 22:13:20 UTC), so its fileTime is known.
constexpr time_t fixtureFileTimeSeconds = 1700000000;

// fixtureFileTimeSeconds in milliseconds, as lowercase hexadecimal: 1700000000 * 1000 =
// 1700000000000 = 0x18bcfe56800. The expected documents below spell it out again, so a change of
// the constant has to reach them too.
const std::string fixtureFileTime = "18bcfe56800";

// A generous bound, so that a hanging scanner fails a test instead of stalling the run.
constexpr auto scanTimeLimit = 120s;

// How long a run that is expected to hang is watched before it is stopped.
constexpr auto hangWatchTime = 3s;

// Fixtures are named without folder and extension; "plain_effect" becomes plain_effect.so in the
// build's fixture folder. Whether the file exists is not looked at here; copying it throws if it
// does not.
std::string fixturePath (const std::string& name)
{
    return std::string (ZAV_FIXTURE_DIR) + "/" + name + ".so";
}

// Uses the system clock, since the result is compared with the scanner's infoUpdateTime, which
// counts milliseconds since 1970. A steady clock has no such common start.
std::int64_t millisecondsNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The search goes on behind the inserted text. With "\n" turned into "\r\n", a search from the
// same place would find the new line feed again and run for ever. The text to look for must not be
// empty, because an empty one matches everywhere and the loop would not end.
std::string replaceAll (std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);

    return text;
}

// Expected documents are written below with plain line ends; the scanner's are CR LF.
std::string withCrLf (const std::string& text)
{
    // "a\nb\n" becomes "a\r\nb\r\n". The input must hold bare line feeds, since one that already
    // follows a carriage return would get a second.
    return replaceAll (text, "\n", "\r\n");
}

// For VST scans; the tests of the other formats use beginScanLineOf, which takes the format as
// well.
std::string beginScanLine (const std::string& path)
{
    return zav::beginScanLine ("VST", path) + "\n";
}

// The printed form of an expected document: its CR LF text, then the line feed the scanner adds.
std::string printedDocument (const std::string& document, const std::string& folder)
{
    // The folder goes in as it is, without XML references, which works because TemporaryFolder's
    // names hold no character that needs one. {now} stays in the text, as withTimesChecked puts
    // the same mark into the scanner's output before the two are compared.
    return withCrLf (replaceAll (document, "{dir}", folder)) + "\n";
}

//==============================================================================
/** A fresh folder of fixed-length name under /tmp, so that documents naming it wrap at known places. */
class TemporaryFolder
{
public:
    // mkdtemp writes the chosen letters over the six X, so the pattern has to be a writable array.
    // The path is 23 characters long every time, and the line breaks of the expected documents are
    // worked out from that length.
    TemporaryFolder()
    {
        char pattern[] = "/tmp/zav-scanner-XXXXXX";
        // A null result leaves path empty. The check records a failure but lets the constructor
        // finish, as gtest's ASSERT macros return from the function and cannot be used in a
        // constructor.
        const auto* made = ::mkdtemp (pattern);
        path = made != nullptr ? made : "";
        EXPECT_FALSE (path.empty()) << "cannot create a temporary folder";
    }

    // The error_code overload reports a failed removal instead of throwing, which would end the
    // process from a destructor. Links are removed themselves and not followed, so a link to
    // /dev/zero or to a built fixture leaves its target alone.
    ~TemporaryFolder()
    {
        std::error_code ignored;
        fs::remove_all (path, ignored);
    }

    // A copy would remove the same folder a second time, and the first to go would take it from
    // under the other.
    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    // Plain joining, so a name may hold sub-folders or odd characters and nothing is normalised.
    // In an expression such as text + folder / "x.so" + "\n" the slash binds first, so no
    // parentheses are needed.
    std::string operator/ (const std::string& name) const { return path + "/" + name; }

    /** Copies a built fixture to the given name in this folder, with the fixed modification time. */
    std::string copyFixture (const std::string& fixture, const std::string& name) const
    {
        const auto target = *this / name;
        fs::create_directories (fs::path (target).parent_path());
        fs::copy_file (fixturePath (fixture), target, fs::copy_options::overwrite_existing);

        // The first entry is the access time, the second the modification time. They are set after
        // the copy, because writing the file would put the current time in their place.
        const timespec times[2] = {{fixtureFileTimeSeconds, 0}, {fixtureFileTimeSeconds, 0}};
        EXPECT_EQ (::utimensat (AT_FDCWD, target.c_str(), times, 0), 0) << target;
        return target;
    }

    std::string copyFixture (const std::string& fixture) const
    {
        return copyFixture (fixture, fixture + ".so");
    }

    // Absolute and without a slash at the end; empty when the folder could not be made.
    std::string path;
};

//==============================================================================
struct ScanOptions
{
    std::vector<std::string> environment; // NAME=value entries added for this run
    std::string shell; // when set, bash runs this with the scanner and its arguments as "$@"
    std::string workingDirectory;
    // Cases that are expected to hang shorten this, so that the suite does not sit out the full
    // limit for each of them.
    std::chrono::milliseconds timeLimit = scanTimeLimit;
};

struct Scan
{
    zav::ProcessResult result;
    // Taken just before the start and just after the end of the run, so any time the scanner notes
    // must lie between the two, both included.
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;

    const std::string& out() const { return result.standardOutput; }
    const std::string& err() const { return result.standardError; }
};

// Runs the scanner once and waits for it. The command line grows from the outside in: env with its
// entries, then bash with its script, then the scanner and its arguments, as in env A=1 bash -c
// 'exec "$@"' bash scanner VST x.so. Parts that are not asked for are left out.
Scan runScanner (const std::vector<std::string>& arguments, const ScanOptions& options = {})
{
    zav::ProcessRequest request;

    // env replaces itself with the scanner, so the scanner is still the child the runner watches.
    if (! options.environment.empty())
    {
        request.arguments.push_back ("/usr/bin/env");
        request.arguments.insert (request.arguments.end(), options.environment.begin(),
                                  options.environment.end());
    }

    // The last "bash" becomes $0 of the script, so that "$@" starts with the scanner's path.
    // Without it the path would be taken as $0 and lost. Scripts that use exec let the scanner
    // take the shell's place, so its own end is what the runner sees.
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

    // A run that did not start is recorded here, once for all tests. The Scan is still returned,
    // and describeEnd then gives a text that matches no expected end.
    EXPECT_TRUE (scan.result.started) << scan.result.started.getErrorMessage();
    return scan;
}

// Turns an end into one text, so that a failed comparison reads well and a single check covers
// exit, signal and time-out.
std::string describeEnd (const zav::ProcessResult& result)
{
    // Must be asked first: a run stopped at its time limit was ended by a signal too, and would
    // otherwise read like a crash. Tests that care which signal ended it ask signalNumber in
    // addition.
    if (result.timedOut)
        return "timed out";

    if (result.signalled())
        return "killed by " + zav::describeSignal (result.signalNumber());

    if (result.exited())
        return "exit status " + std::to_string (result.exitCode());

    // Reached when there is neither an exit status nor a signal. Either step can have failed, so
    // the messages of both are joined.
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

// The outcome of reading one document. After an error, plugins holds the elements that were read
// before it, so tests check error first and the list afterwards.
struct DocumentCheck
{
    std::string error; // empty when the document follows every rule
    std::vector<Element> plugins;

    // An index past the end throws, which gtest reports as a failure of the test. An absent
    // attribute gives a text that names it, so the comparison fails with a clear message.
    std::string value (size_t plugin, const std::string& name) const
    {
        for (const auto& attribute : plugins.at (plugin))
            if (attribute.name == name)
                return attribute.value;

        return "(missing " + name + ")";
    }
};

// Accepts "0" and "18bcfe56800"; refuses an empty text, "0a" for its leading zero and "5A" for its
// capital. Sixteen digits are the most that 64 bits need.
bool isLowerHex (const std::string& text)
{
    return ! text.empty() && (text == "0" || text[0] != '0') &&
           std::all_of (text.begin(), text.end(),
                        [] (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
           text.size() <= 16;
}

bool isDecimal (const std::string& text)
{
    // One minus sign is dropped, so "-12" is judged as "12". A lone "-" is kept whole and then
    // fails the digit test.
    const auto digits = text.size() > 1 && text[0] == '-' ? text.substr (1) : text;
    return ! digits.empty() && (digits == "0" || digits[0] != '0') &&
           std::all_of (digits.begin(), digits.end(), [] (char c) { return c >= '0' && c <= '9'; });
}

// Walks through the text with one position that moves forward. Each reading step uses take to
// match fixed text and returns an empty string on success or a description of the first departure,
// which the callers pass up with more context. It shares no code with the scanner's writer or the
// client's parser apart from the UTF-8 encoder, so a mistake in those is not repeated here.
class DocumentReader
{
public:
    // Keeps a reference, so the string must outlive the reader. A temporary string passed here
    // would be gone by the time read is called on a stored reader.
    explicit DocumentReader (const std::string& textToRead) : text (textToRead) {}

    // Meant to be called once per reader, because position is not set back to the start.
    DocumentCheck read()
    {
        DocumentCheck check;
        check.error = readDocument (check.plugins);
        return check;
    }

private:
    std::string readDocument (std::vector<Element>& plugins)
    {
        // A first pass over the bytes alone. After it, the structural steps can rely on plain
        // ASCII and on line ends that come as CR LF pairs.
        for (size_t i = 0; i < text.size(); ++i)
        {
            // As an unsigned value, bytes from 0x80 up count as 128 to 255 whether or not char is
            // signed, and the message shows that number.
            const auto c = (unsigned char)text[i];

            if (c >= 0x80 || (c < 0x20 && c != '\r' && c != '\n') || c == 0x7f)
                return "byte " + std::to_string (c) + " at " + std::to_string (i) +
                       " is not plain printable ASCII";

            // The end of the text is tested first, so the look at the next byte stays inside it;
            // the check below does the same for the byte before.
            if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
                return "carriage return without line feed at " + std::to_string (i);

            if (c == '\n' && (i == 0 || text[i - 1] != '\r'))
                return "line feed without carriage return at " + std::to_string (i);
        }

        // The second CR LF is the empty line between the declaration and the root element.
        if (! take ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"))
            return "the declaration and the empty line after it are not as required";

        // A scan without plug-ins has to use the self-closing form. The counterpart is below: an
        // opened root with nothing inside is refused.
        if (take ("<VALIDPLUGINDESCRIPTIONS/>\r\n"))
            return atEnd() ? "" : "text after the empty root element";

        if (! take ("<VALIDPLUGINDESCRIPTIONS>\r\n"))
            return "the root element does not open as required";

        // Each turn reads one complete element or returns an error, so a damaged text cannot keep
        // the loop going.
        while (! take ("</VALIDPLUGINDESCRIPTIONS>\r\n"))
        {
            Element element;

            // The number in the message counts from 1 and is that of the element being read, which
            // is not in the list yet.
            if (auto error = readPlugin (element); ! error.empty())
                return "PLUGIN element " + std::to_string (plugins.size() + 1) + ": " + error;

            plugins.push_back (element);
        }

        if (plugins.empty())
            return "an opened root element holds no PLUGIN element";

        return atEnd() ? "" : "text after the root element";
    }

    // Reads one element and checks its wrapping along with its attributes. The rule: a line ends
    // before the next attribute once the attributes on it take up more than 60 characters, and not
    // before that.
    std::string readPlugin (Element& element)
    {
        if (! take ("  <PLUGIN"))
            return "does not start with two spaces and <PLUGIN";

        // Characters of the attributes on the current line, each with the blank before it; the
        // indentation and "<PLUGIN" do not count. For plain_effect.so in a TemporaryFolder, file
        // takes 47 and uid 15, which makes 62, so the line ends after uid.
        int count = 0;

        for (;;)
        {
            // Looked for before the wrap rule, because the end of the element stays on its line
            // even when that line has passed 60.
            if (take ("/>\r\n"))
                break;

            if (take ("\r\n"))
            {
                // Too early a break is an error just as much as a missing one, so the break
                // positions are fixed completely by the lengths of the attributes.
                if (element.empty() || count <= 60)
                    return "wraps after a line count of " + std::to_string (count);

                // Nine spaces here and the blank that readAttribute takes make ten, which puts the
                // attribute below the first one after "  <PLUGIN ".
                if (! take ("         "))
                    return "a continuation line is not indented by 9 spaces";

                count = 0;
            }
            else if (count > 60)
            {
                return "does not wrap after a line count of " + std::to_string (count);
            }

            const auto start = position;
            Attribute attribute;

            if (auto error = readAttribute (attribute); ! error.empty())
                return error;

            // Measured in the text as written, so a reference counts with its full length: &lt; is
            // 4 characters although it stands for one.
            count += (int)(position - start);
            element.push_back (attribute);
        }

        return checkAttributes (element);
    }

    // Reads a blank, a name made of letters, and a quoted value, whose references it resolves.
    // What was read so far stays in the attribute on an error, so the message can name it.
    std::string readAttribute (Attribute& attribute)
    {
        if (! take (" "))
            return "no blank before an attribute";

        while (position < text.size() && std::isalpha ((unsigned char)text[position]))
            attribute.name += text[position++];

        if (attribute.name.empty() || ! take ("=\""))
            return "malformed attribute after '" + attribute.name + "'";

        // Ends at the closing quote or at an error. A quote inside a value must be written as a
        // reference, so the first bare one closes the value.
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
                // Control characters land here too, so a line break inside a value is refused;
                // breaks belong between attributes.
                return attribute.name + ": character " + std::to_string ((int)c) + " is not escaped";
            }
            else
            {
                attribute.value += c;
            }
        }
    }

    // Called after the ampersand has been taken. The names in the table include the semicolon, so
    // "&amp" without one is an unknown entity, and so is &apos;, which is not in the table.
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

        // Eight digits at most, so that stoul below cannot meet a number too large for 32 bits. A
        // ninth digit is left in the text and then fails the test for the semicolon.
        while (position < text.size() && std::isdigit ((unsigned char)text[position]) && digits.size() < 8)
            digits += text[position++];

        // Hexadecimal references such as &#x41; end here, as no decimal digit follows the number
        // sign. A leading zero is refused so that a character has one spelling.
        if (digits.empty() || digits[0] == '0' || ! take (";"))
            return "malformed character reference &#" + digits;

        const auto code = (std::uint32_t)std::stoul (digits);
        // The ASCII characters that may be written as numbers. &#94;, the circumflex, passes;
        // &#109;, the letter m, does not, and neither does &#38;, since the ampersand has a name.
        const bool escapedAscii = code == '^' || code == '`' || code == 0x7f || (code > 0 && code < 0x20);

        if (code < 0x80 && ! escapedAscii)
            return "&#" + digits + "; should have been written as it is or by name";

        // Surrogates are halves of UTF-16 pairs and not characters in themselves, and Unicode ends
        // at 0x10ffff.
        if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return "&#" + digits + "; is not a Unicode scalar value";

        // The value is collected as UTF-8, so tests compare it with ordinary string literals.
        zav::utf8::append (value, code);
        return {};
    }

    // Runs after the element was read in full. The names and their order come first, because the
    // later checks rely on them.
    static std::string checkAttributes (const Element& element)
    {
        std::vector<std::string> names;

        for (const auto& attribute : element)
            names.push_back (attribute.name);

        const std::vector<std::string> withoutDescriptiveName = {
            "name",         "format",   "category",       "manufacturer", "version",    "file",   "uid",
            "isInstrument", "fileTime", "infoUpdateTime", "numInputs",    "numOutputs", "isShell"};
        // The one optional attribute goes in right after name, so there are two permitted lists,
        // of 13 and of 14 names.
        auto withDescriptiveName = withoutDescriptiveName;
        withDescriptiveName.insert (withDescriptiveName.begin() + 1, "descriptiveName");

        if (names == withDescriptiveName)
        {
            // The names have just been matched, so index 0 is name and index 1 is descriptiveName.
            if (element[1].value == element[0].value)
                return "descriptiveName equals name, so it should be left out";
        }
        else if (names != withoutDescriptiveName)
        {
            return "attributes are not the required ones in the required order";
        }

        static const std::vector<std::string> categories = {
            "Effect", "Synth",    "Analysis",    "Mastering",       "Spacial",
            "Reverb", "Surround", "Restoration", "Tone generation", ""};
        static const std::vector<std::string> formats = {"VST", "VST3", "LV2", "LADSPA"};
        // Filled in when the loop reaches format. The required order puts format before category,
        // so the value is there when the category is judged.
        std::string format;

        for (const auto& attribute : element)
        {
            const auto& n = attribute.name;
            const auto& v = attribute.value;

            if ((n == "uid" || n == "fileTime" || n == "infoUpdateTime") && ! isLowerHex (v))
                return n + " is not lowercase hexadecimal without leading zeros: " + v;

            if ((n == "isInstrument" || n == "isShell") && v != "0" && v != "1")
                return n + " is neither 0 nor 1: " + v;

            if ((n == "numInputs" || n == "numOutputs") && ! isDecimal (v))
                return n + " is not a decimal number: " + v;

            // The assignment inside the call stores the value for the category check. It runs for
            // the format attribute alone, since the test of the name comes first and stops the
            // rest.
            if (n == "format" && std::find (formats.begin(), formats.end(), (format = v)) == formats.end())
                return "format is not one JUCE hosts on Linux: " + v;

            // The other formats' categories are their own texts (an LV2 class label, say).
            if (n == "category" && format == "VST" &&
                std::find (categories.begin(), categories.end(), v) == categories.end())
                return "category is not one of the library's texts: " + v;
        }

        return {};
    }

    // Moves on by the whole expected text or not at all, so callers can try one alternative after
    // another. If fewer characters are left, the comparison fails and nothing is consumed.
    bool take (const std::string& expected)
    {
        if (text.compare (position, expected.size(), expected) != 0)
            return false;

        position += expected.size();
        return true;
    }

    bool atEnd() const { return position == text.size(); }

    // A reference to the caller's string; see the constructor.
    const std::string& text;
    size_t position = 0;
};

/** Checks a scanner's whole standard output: the begin-scan line, the document, and the line feed after it.
 */
DocumentCheck checkOutput (const std::string& out)
{
    // The end of the begin-scan line. The plug-in's own prints must not come before it, so the
    // first line feed has to be this one.
    const auto lineEnd = out.find ('\n');

    // rfind with position 0 looks at the start and nowhere else, which makes it a "starts with"
    // test. Which file the line names is left to the tests, as this function does not know the
    // request.
    if (lineEnd == std::string::npos || out.rfind ("Begin scan: format: ", 0) != 0)
        return {"standard output does not start with a begin-scan line", {}};

    if (out.size() < 3 || out.compare (out.size() - 3, 3, "\r\n\n") != 0)
        return {"the document does not end with CR LF and one line feed", {}};

    // Leaves out the begin-scan line and the extra line feed at the end. With 100 bytes and the
    // first line feed at 40, the document is the 58 bytes from 41 to 98.
    const auto document = out.substr (lineEnd + 1, out.size() - lineEnd - 2);
    // The document has its own variable because the reader keeps a reference to it.
    return DocumentReader (document).read();
}

/** Checks every infoUpdateTime against the run's start and end, then replaces it with "{now}". */
std::string withTimesChecked (const Scan& scan)
{
    const std::string key = "infoUpdateTime=\"";
    auto text = scan.out();

    // Each turn moves past one key, so the search goes forward even when a value is refused and
    // left in place.
    for (auto at = text.find (key); at != std::string::npos; at = text.find (key, at))
    {
        at += key.size();
        const auto end = text.find ('"', at);
        const auto hex = text.substr (at, end - at);

        // Fifteen hexadecimal digits stay below 2^63, so stoll cannot throw on what passes this
        // check.
        if (! isLowerHex (hex) || hex.size() > 15)
        {
            ADD_FAILURE() << "infoUpdateTime is not lowercase hexadecimal: " << hex;
            continue;
        }

        const auto time = (std::int64_t)std::stoll (hex, nullptr, 16);
        // Both limits are inclusive, as a short run can start, note its time and end in the same
        // millisecond.
        EXPECT_GE (time, scan.startMs) << "infoUpdateTime " << hex << " is before the run started";
        EXPECT_LE (time, scan.endMs) << "infoUpdateTime " << hex << " is after the run ended";

        // A fixed mark takes the place of the one value that differs from run to run, so the rest
        // of the output can be compared byte for byte.
        text.replace (at, hex.size(), "{now}");
    }

    return text;
}

// Three successive lines of standard error, compared as one block, so text between them or another
// order makes the check fail.
std::string progressLines (const std::string& path, const std::string& name, const std::string& version)
{
    return "Attempting to load VST: " + path + "\nCreating VST instance: " + name +
           "\nInitialising VST: " + name + " (" + version + ")\n";
}

//==============================================================================
// The documents of the fixtures, copied into a TemporaryFolder ({dir}) with the fixed file time. {now} stands
// for an infoUpdateTime, which withTimesChecked has checked.

const std::string plainEffectDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="plain_effect" descriptiveName="Zav Plain Effect" format="VST"
          category="Effect" manufacturer="Zav Fixtures" version="1.2.3.0"
          file="{dir}/plain_effect.so" uid="5a765065"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// Shows the edge of the wrap rule: file takes 45 characters and uid 15, exactly 60, so the line
// goes on and isInstrument still fits on it. One more character in the folder or file name would
// move the break.
const std::string instrumentDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="instrument" descriptiveName="Zav Instrument" format="VST"
          category="Synth" manufacturer="Zav Fixtures" version="2.0.0.0"
          file="{dir}/instrument.so" uid="5a76496e" isInstrument="1"
          fileTime="18bcfe56800" infoUpdateTime="{now}" numInputs="0"
          numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// Members of one file share file and fileTime but have their own name, uid, version and channel
// counts. The second has a descriptiveName because it differs from its name; the other two leave
// it out.
const std::string shellThreeMembersDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="Zav Shell Delay" format="VST" category="Effect" manufacturer="Zav Fixtures"
          version="1.0.0.0" file="{dir}/shell_three_members.so"
          uid="5a73446c" isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="1"/>
  <PLUGIN name="Zav Shell Hall" descriptiveName="Zav Shell Hall Reverb"
          format="VST" category="Reverb" manufacturer="Zav Fixtures" version="2.0.0.0"
          file="{dir}/shell_three_members.so" uid="5a73486c"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="1" numOutputs="2" isShell="1"/>
  <PLUGIN name="Zav Shell Synth" format="VST" category="Synth" manufacturer="Zav Fixtures"
          version="3.0.0.0" file="{dir}/shell_three_members.so"
          uid="5a735379" isInstrument="1" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="0" numOutputs="2" isShell="1"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// Expected when the library found no plug-in, which still counts as a finished scan with status 0.
const std::string emptyDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS/>
)";

const std::string hostNameProbeDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="host_name_probe" descriptiveName="Zav Host Name Probe"
          format="VST" category="Effect" manufacturer="Zav Fixtures" version="1.0.0.0"
          file="{dir}/host_name_probe.so" uid="5a76486e"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// References count in full for the wrap: format takes 13, category 18 and manufacturer 38
// characters, 69 together, so the line ends there. With the bare characters it would be 59 and
// version would still be on it.
const std::string nameNeedsEscapingDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="name_needs_escaping" descriptiveName="Say &quot;Hi&quot; &#94; Tom &amp; Jerry"
          format="VST" category="Effect" manufacturer="&lt;Zav&gt; &amp; Sons"
          version="1.0.0.0" file="{dir}/name_needs_escaping.so"
          uid="5a764573" isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="1" numOutputs="1" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// The same plug-in as plain_effect under another file name: name follows the file, while
// descriptiveName and uid come from the plug-in and stay the same.
const std::string upperCaseExtensionDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="X" descriptiveName="Zav Plain Effect" format="VST" category="Effect"
          manufacturer="Zav Fixtures" version="1.2.3.0" file="{dir}/X.SO"
          uid="5a765065" isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// &#220; is U+00DC, the capital U with two dots, written as a number because the document is plain
// ASCII.
const std::string nonAsciiFolderDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="plain_effect" descriptiveName="Zav Plain Effect" format="VST"
          category="Effect" manufacturer="Zav Fixtures" version="1.2.3.0"
          file="{dir}/&#220;ber/plain_effect.so" uid="5a765065"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// Letters outside ASCII and an ampersand turn up twice, in name and in file, as both are taken
// from the file's name.
const std::string escapedFileNameDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="Z&#228;h &amp; &#214;l" descriptiveName="Zav Plain Effect"
          format="VST" category="Effect" manufacturer="Zav Fixtures" version="1.2.3.0"
          file="{dir}/Z&#228;h &amp; &#214;l.so" uid="5a765065"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// The file name begins with a double quote. The begin-scan line treats that quote in its own way,
// while the document escapes it like any other.
const std::string leadingQuoteDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="&quot;lead" descriptiveName="Zav Plain Effect" format="VST"
          category="Effect" manufacturer="Zav Fixtures" version="1.2.3.0"
          file="{dir}/&quot;lead.so" uid="5a765065" isInstrument="0"
          fileTime="18bcfe56800" infoUpdateTime="{now}" numInputs="2"
          numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// None of the plug-in's own prints may appear here: the document is what a silent plug-in would
// give, and the same text serves the run with ZAV_FIXTURE_QUIET set.
const std::string printsToStdoutDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="prints_to_stdout" descriptiveName="Zav Prints To Stdout"
          format="VST" category="Effect" manufacturer="Zav Fixtures" version="1.0.0.0"
          file="{dir}/prints_to_stdout.so" uid="5a76506f"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

const std::string printsWithCoutDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="prints_with_cout" descriptiveName="Zav Prints With Cout"
          format="VST" category="Effect" manufacturer="Zav Fixtures" version="1.0.0.0"
          file="{dir}/prints_with_cout.so" uid="5a76436f"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

const std::string printsMegabytesDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="prints_megabytes" descriptiveName="Zav Prints Megabytes"
          format="VST" category="Effect" manufacturer="Zav Fixtures" version="1.0.0.0"
          file="{dir}/prints_megabytes.so" uid="5a764d62"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// Used both for the run with a short-lived child and for the test that looks for the child
// afterwards.
const std::string startsLingeringChildDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="starts_lingering_child" descriptiveName="Zav Starts Lingering Child"
          format="VST" category="Effect" manufacturer="Zav Fixtures" version="1.0.0.0"
          file="{dir}/starts_lingering_child.so" uid="5a764c63"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

} // namespace

//==============================================================================
TEST (ScannerProcess, RejectsABadRequestWithOneErrorLineAndItsStatus)
{
    TemporaryFolder folder;
    const auto plugin = folder.copyFixture ("plain_effect");
    // Copies of a working plug-in under names without the .so extension, so the refusal can be due
    // to the name alone and not to the content.
    folder.copyFixture ("plain_effect", "plain_effect");
    folder.copyFixture ("plain_effect", "plain_effect.txt");
    fs::create_directories (folder / "folder.so");
    fs::create_directories (folder / "\u00dcber");

    // Status 1 stands for the format and 2 for the file. A row with a bad format and a bad file
    // gets 1, which shows the order of the checks.
    const struct
    {
        std::vector<std::string> arguments;
        std::string error;
        int status;
    } cases[] = {
        {{}, "Error: Unknown plugin format: \n", 1},
        {{"vst", plugin}, "Error: Unknown plugin format: vst\n", 1},
        {{"Vst", plugin}, "Error: Unknown plugin format: Vst\n", 1},
        {{"", plugin}, "Error: Unknown plugin format: \n", 1},
        {{" VST", plugin}, "Error: Unknown plugin format:  VST\n", 1},
        {{"AU", "/nonexistent/x.so"}, "Error: Unknown plugin format: AU\n", 1}, // the format is checked first
        {{"VST"}, "Error: Invalid file or identifier: \n", 2},
        {{"VST", ""}, "Error: Invalid file or identifier: \n", 2},
        {{"VST", folder / "missing.so"},
         "Error: Invalid file or identifier: " + folder / "missing.so" + "\n",
         2},
        {{"VST", folder.path}, "Error: Invalid file or identifier: " + folder.path + "\n", 2},
        {{"VST", folder / "plain_effect"},
         "Error: Invalid file or identifier: " + folder / "plain_effect" + "\n",
         2},
        {{"VST", folder / "plain_effect.txt"},
         "Error: Invalid file or identifier: " + folder / "plain_effect.txt" + "\n",
         2},
        {{"VST", folder / "folder.so"},
         "Error: Invalid file or identifier: " + folder / "folder.so" + "\n",
         2},
        {{"VST", plugin + "/"}, "Error: Invalid file or identifier: " + plugin + "/\n", 2},
        {{"VST", folder / "\u00dcber/missing.so"},
         "Error: Invalid file or identifier: " + folder / "\u00dcber/missing.so\n",
         2},
        {{"VST", "\"" + plugin + "\""}, "Error: Invalid file or identifier: \"" + plugin + "\"\n", 2},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (c.arguments));
        const auto scan = runScanner (c.arguments);

        // A refused request writes nothing to standard output, not even a begin-scan line, and its
        // error is the whole of standard error.
        EXPECT_EQ (scan.out(), "");
        EXPECT_EQ (scan.err(), c.error);
        EXPECT_EQ (describeEnd (scan.result), "exit status " + std::to_string (c.status));
    }
}

TEST (ScannerProcess, IgnoresArgumentsAfterTheSecond)
{
    TemporaryFolder folder;
    const auto plugin = folder.copyFixture ("plain_effect");

    // The extra arguments include a known option word and another valid pair; the output must be
    // the same as with two arguments.
    const auto scan = runScanner ({"VST", plugin, "--help", "AU", plugin});
    EXPECT_EQ (describeEnd (scan.result), "exit status 0");
    EXPECT_EQ (withTimesChecked (scan),
               beginScanLine (plugin) + printedDocument (plainEffectDocument, folder.path));

    // A valid format further on does not make up for a bad first argument, and below, a valid file
    // does not make up for a missing second one.
    const auto rejected = runScanner ({"vst", plugin, "VST"});
    EXPECT_EQ (rejected.err(), "Error: Unknown plugin format: vst\n");
    EXPECT_EQ (describeEnd (rejected.result), "exit status 1");

    const auto missing = runScanner ({"VST", folder / "missing.so", plugin});
    EXPECT_EQ (missing.err(), "Error: Invalid file or identifier: " + folder / "missing.so" + "\n");
    EXPECT_EQ (describeEnd (missing.result), "exit status 2");
}

TEST (ScannerProcess, WritesTheBeginScanLineAndTheDocumentOfEachFixture)
{
    TemporaryFolder folder;

    const struct
    {
        std::string fixture;
        std::string copyName;
        std::string document;
        // Tells how far the scan came. With no_entry there is a line for loading but none for
        // creating an instance, whereas null_entry gets as far as creating one.
        std::string progress; // what standard error must hold, {dir} standing for the folder
    } cases[] = {
        {"plain_effect", "plain_effect.so", plainEffectDocument,
         progressLines ("{dir}/plain_effect.so", "plain_effect", "1.2.3.0")},
        {"instrument", "instrument.so", instrumentDocument,
         progressLines ("{dir}/instrument.so", "instrument", "2.0.0.0")},
        {"shell_three_members", "shell_three_members.so", shellThreeMembersDocument,
         progressLines ("{dir}/shell_three_members.so", "shell_three_members", "1.0.0.0")},
        {"null_entry", "null_entry.so", emptyDocument,
         "Attempting to load VST: {dir}/null_entry.so\nCreating VST instance: null_entry\n"},
        {"no_entry", "no_entry.so", emptyDocument, "Attempting to load VST: {dir}/no_entry.so\n"},
        {"host_name_probe", "host_name_probe.so", hostNameProbeDocument,
         "host vendor: ZavPluginScanner\nhost product: ZavPluginScanner\n"},
        {"name_needs_escaping", "name_needs_escaping.so", nameNeedsEscapingDocument,
         progressLines ("{dir}/name_needs_escaping.so", "name_needs_escaping", "1.0.0.0")},
        {"plain_effect", "X.SO", upperCaseExtensionDocument, progressLines ("{dir}/X.SO", "X", "1.2.3.0")},
        {"plain_effect", "\u00dcber/plain_effect.so", nonAsciiFolderDocument,
         progressLines ("{dir}/\u00dcber/plain_effect.so", "plain_effect", "1.2.3.0")},
        {"plain_effect", "Z\u00e4h & \u00d6l.so", escapedFileNameDocument,
         progressLines ("{dir}/Z\u00e4h & \u00d6l.so", "Z\u00e4h & \u00d6l", "1.2.3.0")},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.copyName);
        const auto plugin = folder.copyFixture (c.fixture, c.copyName);
        const auto scan = runScanner ({"VST", plugin});

        EXPECT_EQ (describeEnd (scan.result), "exit status 0");
        // The whole output is compared, so one stray byte from a plug-in or a line wrapped
        // elsewhere is a failure.
        EXPECT_EQ (withTimesChecked (scan),
                   beginScanLine (plugin) + printedDocument (c.document, folder.path));
        EXPECT_THAT (scan.err(), testing::HasSubstr (replaceAll (c.progress, "{dir}", folder.path)));
        // The document belongs on standard output; a copy on standard error would show that the
        // two were mixed up.
        EXPECT_THAT (scan.err(), testing::Not (testing::HasSubstr ("<?xml")));

        // Also runs the strict reader over output that has just been compared with a hand-written
        // text, so that the reader and the expected documents are tested against each other.
        const auto check = checkOutput (scan.out());
        EXPECT_EQ (check.error, "");
    }
}

TEST (ScannerProcess, KeepsALeadingDoubleQuoteAndNamesARelativePathAbsolutely)
{
    TemporaryFolder folder;
    folder.copyFixture ("plain_effect", "\"lead.so");
    folder.copyFixture ("plain_effect");

    const struct
    {
        std::string argument;
        // The label is left off because it depends on the machine the scanner was built for; it is
        // added below from the protocol's own value.
        std::string beginLineStart; // up to the architecture label
        std::string document;
    } cases[] = {
        // The quoting adds a closing quote only; the argument's own opening quote serves as the first.
        {"\"lead.so",
         "Begin scan: format: VST; fileOrIdentifier: \"lead.so\"; architecture: ", leadingQuoteDocument},
        {"plain_effect.so", "Begin scan: format: VST; fileOrIdentifier: \"plain_effect.so\"; architecture: ",
         plainEffectDocument},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.argument);
        ScanOptions options;
        // The arguments have no folder, so they mean a file in the working directory.
        options.workingDirectory = folder.path;

        const auto scan = runScanner ({"VST", c.argument}, options);

        EXPECT_EQ (describeEnd (scan.result), "exit status 0");
        // The begin-scan line repeats the argument as given, but the document names the file by
        // its absolute path, which is why the folder is still put into the expected text.
        EXPECT_EQ (withTimesChecked (scan), c.beginLineStart + zav::architectureLabel + "\n" +
                                                printedDocument (c.document, folder.path));
    }
}

TEST (ScannerProcess, ListsEveryMemberOfALargeShellInOrder)
{
    TemporaryFolder folder;
    const auto plugin = folder.copyFixture ("large_shell");
    const auto scan = runScanner ({"VST", plugin});

    EXPECT_EQ (describeEnd (scan.result), "exit status 0");

    const auto check = checkOutput (scan.out());
    // The following lines index the list, so a document with an error or another count has to stop
    // the test here.
    ASSERT_EQ (check.error, "");
    ASSERT_EQ (check.plugins.size(), 3000u);

    // First, second, middle and last member. The uid is 5a000000 plus the member's number: 1500 is
    // 0x5dc and 3000 is 0xbb8.
    const struct
    {
        size_t index;
        const char* name;
        const char* uid;
    } samples[] = {{0, "Zav Member 0001", "5a000001"},
                   {1, "Zav Member 0002", "5a000002"},
                   {1499, "Zav Member 1500", "5a0005dc"},
                   {2999, "Zav Member 3000", "5a000bb8"}};

    for (const auto& s : samples)
    {
        SCOPED_TRACE (s.name);
        EXPECT_EQ (check.value (s.index, "name"), s.name);
        EXPECT_EQ (check.value (s.index, "uid"), s.uid);
        EXPECT_EQ (check.value (s.index, "isShell"), "1");
        EXPECT_EQ (check.value (s.index, "file"), plugin);
        EXPECT_EQ (check.value (s.index, "fileTime"), fixtureFileTime);
    }

    // Comparing names as text gives the numeric order because the numbers are padded to four
    // digits. ASSERT stops at the first pair out of order instead of reporting thousands.
    for (size_t i = 1; i < check.plugins.size(); ++i)
        ASSERT_LT (check.value (i - 1, "name"), check.value (i, "name")) << "members out of order at " << i;
}

TEST (ScannerProcess, RunsTwoScannersAtOnce)
{
    TemporaryFolder folder;
    const auto shell = folder.copyFixture ("large_shell");
    const auto plain = folder.copyFixture ("plain_effect");

    // Each scanner's shell scan takes a while, so the two runs overlap.
    auto first = std::async (std::launch::async, [&] { return runScanner ({"VST", shell}); });
    // The futures are declared after the folder and so are destroyed before it, and a future from
    // std::async waits for its task when it is destroyed. The folder is therefore not removed
    // under a running scanner.
    auto second = std::async (std::launch::async, [&] { return runScanner ({"VST", shell}); });
    auto third = std::async (std::launch::async, [&] { return runScanner ({"VST", plain}); });

    for (auto* run : {&first, &second})
    {
        const auto scan = run->get();
        EXPECT_EQ (describeEnd (scan.result), "exit status 0");

        const auto check = checkOutput (scan.out());
        EXPECT_EQ (check.error, "");
        EXPECT_EQ (check.plugins.size(), 3000u);
    }

    // The small scan shares the time and the folder with the two large ones; an exact match shows
    // that no output of theirs got into it.
    const auto scan = third.get();
    EXPECT_EQ (describeEnd (scan.result), "exit status 0");
    EXPECT_EQ (withTimesChecked (scan),
               beginScanLine (plain) + printedDocument (plainEffectDocument, folder.path));
}

TEST (ScannerProcess, TakesTheFileTimeFromTheFilesModificationTime)
{
    // The built fixture in place, with whatever time the build gave it.
    const auto plugin = fixturePath ("plain_effect");
    struct stat info
    {
    };
    ASSERT_EQ (::stat (plugin.c_str(), &info), 0);

    std::ostringstream expected;
    // The multiplication is done before the shift into the stream. The modification time is
    // widened first, so that the milliseconds fit; fractions of a second in the file's time are
    // dropped.
    expected << std::hex << (std::uint64_t)info.st_mtime * 1000; // the library keeps whole seconds

    const auto scan = runScanner ({"VST", plugin});
    const auto check = checkOutput (scan.out());

    ASSERT_EQ (check.error, "");
    ASSERT_EQ (check.plugins.size(), 1u);
    EXPECT_EQ (check.value (0, "fileTime"), expected.str());
    EXPECT_EQ (check.value (0, "file"), plugin);
}

TEST (ScannerProcess, ScansTheRealDragonflyReverbPlugins)
{
    const struct
    {
        const char* file;
        const char* descriptiveName;
        const char* manufacturer;
        const char* uid;
    } plugins[] = {
        {"/usr/lib/lxvst/DragonflyEarlyReflections-vst.so", "Dragonfly Early Reflections", "Michael Willis",
         "64666572"},
        {"/usr/lib/lxvst/DragonflyHallReverb-vst.so", "Dragonfly Hall Reverb",
         "Michael Willis and Rob vd Berg", "64667231"},
        {"/usr/lib/lxvst/DragonflyPlateReverb-vst.so", "Dragonfly Plate Reverb", "Michael Willis",
         "64667033"},
        {"/usr/lib/lxvst/DragonflyRoomReverb-vst.so", "Dragonfly Room Reverb", "Michael Willis", "64667232"},
    };

    // One file stands for the package: if it is there, the others are expected too, and a missing
    // one then fails its scan.
    if (! fs::exists (plugins[0].file))
        GTEST_SKIP() << "dragonfly-reverb-vst is not installed";

    for (const auto& p : plugins)
    {
        SCOPED_TRACE (p.file);
        const auto scan = runScanner ({"VST", p.file});

        EXPECT_EQ (describeEnd (scan.result), "exit status 0");
        EXPECT_THAT (scan.out(), testing::StartsWith (beginScanLine (p.file)));

        const auto check = checkOutput (scan.out());
        ASSERT_EQ (check.error, "");
        ASSERT_EQ (check.plugins.size(), 1u);

        // For a single plug-in the name is the file name without its extension, for example
        // DragonflyHallReverb-vst, while the readable name is in descriptiveName.
        EXPECT_EQ (check.value (0, "name"), fs::path (p.file).stem().string());
        EXPECT_EQ (check.value (0, "descriptiveName"), p.descriptiveName);
        EXPECT_EQ (check.value (0, "manufacturer"), p.manufacturer);
        EXPECT_EQ (check.value (0, "category"), "Effect");
        EXPECT_EQ (check.value (0, "uid"), p.uid);
        EXPECT_EQ (check.value (0, "file"), p.file);
        EXPECT_EQ (check.value (0, "isInstrument"), "0");
        EXPECT_EQ (check.value (0, "numInputs"), "2");
        EXPECT_EQ (check.value (0, "numOutputs"), "2");
        EXPECT_EQ (check.value (0, "isShell"), "0");
        // Called for the checks it makes on the times; the returned text is not needed.
        withTimesChecked (scan);

        // A memory error under the sanitizers would have ended the run; this catches reports that did not.
        EXPECT_THAT (scan.err(), testing::Not (testing::HasSubstr ("Sanitizer")));
    }
}

//==============================================================================
TEST (HostileRequest, RejectsPathsThatAreNotRegularFilesWithoutHanging)
{
    TemporaryFolder folder;
    const auto plugin = folder.copyFixture ("plain_effect");
    // Opening a FIFO for reading waits for a writer, and none comes here, so the scanner has to
    // decide from the file's type before it opens anything.
    ASSERT_EQ (::mkfifo ((folder / "fifo.so").c_str(), 0600), 0);
    fs::create_symlink (folder / "fifo.so", folder / "link_to_fifo.so");
    fs::create_symlink ("/dev/zero", folder / "link_to_zero.so");
    fs::create_symlink (folder / "missing.so", folder / "dangling.so");
    // Two links that point at each other, so following them ends in an error and not in a file.
    fs::create_symlink (folder / "loop_b.so", folder / "loop_a.so");
    fs::create_symlink (folder / "loop_a.so", folder / "loop_b.so");
    fs::create_directories (folder / "folder.so");
    fs::create_symlink (folder / "folder.so", folder / "link_to_folder.so");
    std::ofstream (folder / "text.so") << "not a shared object\n";

    // The full output is checked as well as the status: these must be refused before the
    // begin-scan line is written.
    for (const auto* name : {"fifo.so", "link_to_fifo.so", "link_to_zero.so", "dangling.so", "loop_a.so",
                             "folder.so", "link_to_folder.so"})
    {
        SCOPED_TRACE (name);
        const auto scan = runScanner ({"VST", folder / name});

        EXPECT_EQ (describeEnd (scan.result), "exit status 2");
        EXPECT_EQ (scan.out(), "");
        EXPECT_EQ (scan.err(), "Error: Invalid file or identifier: " + folder / name + "\n");
    }

    // Regular files (through a link, too) pass the check; the library then finds no plug-in in these.
    fs::create_symlink (folder.copyFixture ("no_entry"), folder / "link_to_no_entry.so");

    for (const auto* name : {"text.so", "no_entry.so", "link_to_no_entry.so"})
    {
        SCOPED_TRACE (name);
        const auto scan = runScanner ({"VST", folder / name});

        EXPECT_EQ (describeEnd (scan.result), "exit status 0");
        // The begin-scan line shows that the request was accepted; the empty document shows that
        // looking for a plug-in found none.
        EXPECT_EQ (scan.out(), beginScanLine (folder / name) + printedDocument (emptyDocument, folder.path));
    }

    // A link to a plug-in is scanned under the link's own name.
    fs::create_symlink (plugin, folder / "link_to_plain.so");
    const auto linked = runScanner ({"VST", folder / "link_to_plain.so"});
    const auto check = checkOutput (linked.out());
    EXPECT_EQ (describeEnd (linked.result), "exit status 0");
    ASSERT_EQ (check.error, "");
    ASSERT_EQ (check.plugins.size(), 1u);
    // The link's path is what the caller asked for, so it has to come back unchanged and not as
    // the path of the target.
    EXPECT_EQ (check.value (0, "file"), folder / "link_to_plain.so");
}

TEST (HostileRequest, ReplacesIllFormedUtf8InArgumentsBeforeCheckingThem)
{
    // Each maximal ill-formed part becomes one U+FFFD, as Unicode recommends.
    const std::string replacement = "\xef\xbf\xbd";

    // How many marks appear depends on where the bytes stop being a possible sequence. e2 82 is a
    // good start that was cut short and gives one; in ed a0 80 the second byte may not follow ed,
    // so each of the three bytes gives its own.
    const struct
    {
        std::string bytes;
        std::string replaced;
    } kinds[] = {
        {"\xc0\x80", replacement + replacement},                                     // overlong NUL
        {"\xe0\x80\xaf", replacement + replacement + replacement},                   // overlong slash
        {"\xe2\x82", replacement},                                                   // truncated
        {"\xed\xa0\x80", replacement + replacement + replacement},                   // surrogate
        {"\xf4\x90\x80\x80", replacement + replacement + replacement + replacement}, // beyond U+10FFFF
        {"\xf5\x80", replacement + replacement},                                     // never a lead byte
        {"\x80", replacement},                                                       // stray continuation
        {"\xe9t\xe9", replacement + "t" + replacement},                              // Latin-1
    };

    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (testing::PrintToString (kind.bytes));

        // The file is a working fixture, so the ill-formed format alone decides the status. The
        // mark in the message shows that the text was repaired before it was compared and printed.
        const auto format = runScanner ({"VST" + kind.bytes, fixturePath ("plain_effect")});
        EXPECT_EQ (describeEnd (format.result), "exit status 1");
        EXPECT_EQ (format.out(), "");
        EXPECT_EQ (format.err(), "Error: Unknown plugin format: VST" + kind.replaced + "\n");

        // Here the format is right, and the path does not exist with or without the repair, so the
        // check of the file fails and prints the repaired path.
        const auto path = runScanner ({"VST", "/tmp/zav" + kind.bytes + ".so"});
        EXPECT_EQ (describeEnd (path.result), "exit status 2");
        EXPECT_EQ (path.out(), "");
        EXPECT_EQ (path.err(), "Error: Invalid file or identifier: /tmp/zav" + kind.replaced + ".so\n");
    }
}

//==============================================================================
namespace
{
enum class End
{
    exitedWithZero, // a finished scan
    exitGuard,      // the scanner's own end for a plug-in that called exit during the scan
    segmentationFault,
    abort,
    hangsUntilTerminated, // still running when watched for hangWatchTime, then ended by SIGTERM
    hangsUntilKilled,     // the same, but it ignores SIGTERM, so SIGKILL ends it
};

enum class Output
{
    beginLineOnly,
    document,        // the begin-scan line and the given document, exactly
    documentByRules, // the begin-scan line and a document that follows the rules, with pluginCount elements
};

// One run of a misbehaving plug-in and what it must leave behind. The members with defaults come
// last, so that a row can stop after output when it has nothing more to ask for.
struct HostileCase
{
    std::string fixture;
    std::vector<std::string> environment;
    End end;
    Output output;
    std::string document = {};
    // Each of these texts must be found somewhere in standard error; their order is not checked.
    std::vector<std::string> errorHolds = {};
    // Looked at for documentByRules alone; the other kinds compare the output as a whole.
    size_t pluginCount = 1;
    size_t minimumErrorSize = 0;
};

// Gives the same texts as describeEnd, so the expected and the actual end can be compared
// directly. Both kinds of hang read "timed out"; which signal was needed is checked apart from
// this.
std::string describe (End end)
{
    switch (end)
    {
    case End::exitedWithZero:
        return "exit status 0";
    case End::exitGuard:
        return "exit status " + std::to_string (exitDuringScanStatus);
    case End::segmentationFault:
        return "killed by SIGSEGV";
    case End::abort:
        return "killed by SIGABRT";
    case End::hangsUntilTerminated:
    case End::hangsUntilKilled:
        return "timed out";
    }

    // For a value outside the enumeration, as the switch has no default and each listed value
    // returns.
    return {};
}

// Pairs each place with each way: "entry" and "printf]" give "[entry printf]". The closing bracket
// belongs to the way, because some ways carry a line feed behind it.
std::vector<std::string> tagsAt (const std::vector<std::string>& places, const std::vector<std::string>& ways)
{
    std::vector<std::string> tags;

    for (const auto& place : places)
        for (const auto& way : ways)
            tags.push_back ("[" + place + " " + way);

    return tags;
}

// The rows are built by code because several of them are products of two lists or differ in a
// single word.
std::vector<HostileCase> hostileCases()
{
    std::vector<HostileCase> cases;

    // Three places and six ways make 18 tags. All must reach standard error, including those a
    // thread writes and those left without a line feed, while the document stays free of them.
    cases.push_back (
        {"prints_to_stdout",
         {},
         End::exitedWithZero,
         Output::document,
         printsToStdoutDocument,
         tagsAt ({"entry", "open", "close"}, {"printf]", "printf line]\n", "write]\n", "printf flushed]\n",
                                              "thread write]\n", "thread printf]\n"})});
    cases.push_back ({"prints_to_stdout",
                      {"ZAV_FIXTURE_QUIET=1"},
                      End::exitedWithZero,
                      Output::document,
                      printsToStdoutDocument});
    cases.push_back ({"prints_with_cout",
                      {},
                      End::exitedWithZero,
                      Output::document,
                      printsWithCoutDocument,
                      tagsAt ({"entry", "open", "close"}, {"cout]", "cout line]\n"})});
    // One line of 65535 letters and a line feed is 65536 bytes, and the least size of 8 << 20
    // bytes equals 128 such lines. Any text that was dropped or cut short would show in one of the
    // two checks.
    cases.push_back ({"prints_megabytes",
                      {},
                      End::exitedWithZero,
                      Output::document,
                      printsMegabytesDocument,
                      {std::string (65535, 'm') + "\n"},
                      1,
                      8u << 20});
    // Asks for a complete result although a child process is still alive. Whether that child is
    // gone afterwards is looked at in a test of its own.
    cases.push_back ({"starts_lingering_child",
                      {"ZAV_FIXTURE_CHILD_SECONDS=30"},
                      End::exitedWithZero,
                      Output::document,
                      startsLingeringChildDocument});

    // Twelve runs: four places to call exit from and three statuses. The plug-in's own status must
    // not show through, least of all 0, which a client would take for a finished scan.
    for (const auto* where : {"entry", "open", "close", "thread"})
        for (const auto* status : {"0", "1", "2"})
            cases.push_back ({"calls_exit",
                              {std::string ("ZAV_FIXTURE_EXIT_WHERE=") + where,
                               std::string ("ZAV_FIXTURE_EXIT_STATUS=") + status},
                              End::exitGuard,
                              Output::beginLineOnly,
                              {},
                              {exitDuringScanMessage}});

    // The message on standard error shows that the crash came inside the entry point, after
    // loading; the two hanging fixtures below are checked in the same way.
    cases.push_back ({"crashes_in_entry",
                      {},
                      End::segmentationFault,
                      Output::beginLineOnly,
                      {},
                      {"Creating VST instance: crashes_in_entry\n"}});
    cases.push_back ({"hangs_in_entry",
                      {},
                      End::hangsUntilTerminated,
                      Output::beginLineOnly,
                      {},
                      {"Creating VST instance: hangs_in_entry\n"}});
    cases.push_back ({"ignores_sigterm_and_hangs",
                      {},
                      End::hangsUntilKilled,
                      Output::beginLineOnly,
                      {},
                      {"Creating VST instance: ignores_sigterm_and_hangs\n"}});

    // The library catches what the entry point throws and finds no plug-in; an exception from effOpen escapes
    // the discovery call and ends the process through std::terminate.
    cases.push_back ({"throws_exception",
                      {},
                      End::exitedWithZero,
                      Output::document,
                      emptyDocument,
                      {"Creating VST instance: throws_exception\n"}});
    cases.push_back ({"throws_exception",
                      {"ZAV_FIXTURE_THROW_WHERE=open"},
                      End::abort,
                      Output::beginLineOnly,
                      {},
                      {"thrown by the fixture from effOpen"}});

    // What the repaired names look like is not laid down here. The document just has to follow the
    // rules, which includes being plain ASCII with valid references.
    for (const auto* kind : {"overlong", "truncated", "surrogate", "beyond_unicode", "stray_continuation",
                             "latin1", "byte_order_mark", "utf16_byte_order_mark", "unterminated"})
        cases.push_back ({"ill_formed_name",
                          {std::string ("ZAV_FIXTURE_NAME_KIND=") + kind},
                          End::exitedWithZero,
                          Output::documentByRules});

    // The 6 is the number of members that must be listed: an ill-formed name does not remove its
    // member.
    cases.push_back (
        {"shell_with_ill_formed_member_names", {}, End::exitedWithZero, Output::documentByRules, {}, {}, 6});
    cases.push_back ({"fills_text_buffers", {}, End::exitedWithZero, Output::documentByRules});
    return cases;
}
} // namespace

TEST (HostileFixture, EndsEachHostileFixtureHonestly)
{
    TemporaryFolder folder;

    for (const auto& c : hostileCases())
    {
        SCOPED_TRACE (c.fixture + " " + testing::PrintToString (c.environment));
        // Copied anew for each row under the same name, which gives the same path and file time
        // each time.
        const auto plugin = folder.copyFixture (c.fixture);
        const bool hangs = c.end == End::hangsUntilTerminated || c.end == End::hangsUntilKilled;

        ScanOptions options;
        options.environment = c.environment;
        // A hang is watched for three seconds. The other rows get the generous limit, so a slow
        // machine does not turn them into time-outs.
        options.timeLimit = hangs ? std::chrono::milliseconds (hangWatchTime) : scanTimeLimit;

        const auto scan = runScanner ({"VST", plugin}, options);
        const auto beginLine = beginScanLine (plugin);

        EXPECT_EQ (describeEnd (scan.result), describe (c.end));

        // SIGTERM was enough, so the process was still open to an ordinary request to end; the
        // check below expects SIGKILL for the fixture that ignores it.
        if (c.end == End::hangsUntilTerminated)
        {
            EXPECT_EQ (scan.result.signalNumber(), SIGTERM);
        }

        if (c.end == End::hangsUntilKilled)
        {
            EXPECT_EQ (scan.result.signalNumber(), SIGKILL);
        }

        switch (c.output)
        {
        case Output::beginLineOnly:
            // The begin-scan line has arrived although the process died or was stopped, so it must
            // have been written out before the plug-in's code ran.
            EXPECT_EQ (scan.out(), beginLine);
            break;
        case Output::document:
            EXPECT_EQ (withTimesChecked (scan), beginLine + printedDocument (c.document, folder.path));
            break;
        case Output::documentByRules:
        {
            // The names vary between rows, so the document is judged by the strict reader and by
            // its number of elements instead of by a fixed text.
            const auto check = checkOutput (scan.out());
            EXPECT_THAT (scan.out(), testing::StartsWith (beginLine));
            EXPECT_EQ (check.error, "");
            EXPECT_EQ (check.plugins.size(), c.pluginCount);
            withTimesChecked (scan);
            break;
        }
        }

        for (const auto& text : c.errorHolds)
            EXPECT_THAT (scan.err(), testing::HasSubstr (text));

        // Zero in most rows, where this check is always met.
        EXPECT_GE (scan.err().size(), c.minimumErrorSize);
        EXPECT_THAT (scan.err(), testing::Not (testing::HasSubstr ("Sanitizer")));
    }
}

TEST (HostileFixture, ReadsLatin1TextsAsLatin1AndNothingPastTheNameBuffer)
{
    TemporaryFolder folder;
    const auto plugin = folder.copyFixture ("ill_formed_name");

    ScanOptions latin1;
    latin1.environment = {"ZAV_FIXTURE_NAME_KIND=latin1"};
    const auto scan = runScanner ({"VST", plugin}, latin1);
    const auto check = checkOutput (scan.out());

    EXPECT_EQ (describeEnd (scan.result), "exit status 0");
    ASSERT_EQ (check.error, "");
    ASSERT_EQ (check.plugins.size(), 1u);
    // The accented letters come back as the characters that their Latin-1 bytes stand for. A
    // reader that expected UTF-8 would have to put a replacement mark there.
    EXPECT_EQ (check.value (0, "descriptiveName"), "Caf\u00e9 M\u00fcller");
    EXPECT_EQ (check.value (0, "manufacturer"), "Caf\u00e9 M\u00fcller");

    // The plug-in fills all 512 bytes of the buffer with no terminator: the text is those bytes, at most less
    // the last one (where a terminator belongs), and nothing read beyond them.
    std::string alphabet;

    // A repeating alphabet makes a wrong start visible: text taken from another offset differs
    // unless the shift is a multiple of 26.
    for (int i = 0; i < 512; ++i)
        alphabet += (char)('A' + i % 26);

    ScanOptions unterminated;
    unterminated.environment = {"ZAV_FIXTURE_NAME_KIND=unterminated"};
    const auto full = runScanner ({"VST", plugin}, unterminated);
    const auto fullCheck = checkOutput (full.out());

    EXPECT_EQ (describeEnd (full.result), "exit status 0");
    ASSERT_EQ (fullCheck.error, "");
    ASSERT_EQ (fullCheck.plugins.size(), 1u);

    for (const auto* attribute : {"descriptiveName", "manufacturer"})
    {
        SCOPED_TRACE (attribute);
        const auto text = fullCheck.value (0, attribute);
        // Both lengths pass, depending on whether the last byte is kept for a terminator. A longer
        // text would hold bytes from beyond the buffer.
        EXPECT_THAT (text.size(), testing::AnyOf (511u, 512u));
        EXPECT_EQ (text, alphabet.substr (0, text.size()));
    }
}

// JUCE reads a shell member's name up to its terminator, and other texts up to the end of their buffer or
// past it when they end in the first bytes of a UTF-8 sequence: each text must end inside its buffer.
TEST (HostileFixture, ReadsNoTextPastTheBufferThePlugInFilled)
{
    TemporaryFolder folder;
    const auto scan = runScanner ({"VST", folder.copyFixture ("fills_text_buffers")});
    const auto check = checkOutput (scan.out());

    EXPECT_EQ (describeEnd (scan.result), "exit status 0");
    ASSERT_EQ (check.error, "");
    ASSERT_EQ (check.plugins.size(), 1u);

    std::string letters;

    // 510 letters cover the largest buffer of 512 bytes less its last two, which are not laid down
    // here, as a sequence cut off by the end may sit there.
    for (int i = 0; i < 510; ++i)
        letters += (char)('a' + i % 26);

    const struct
    {
        const char* attribute;
        size_t bufferSize;
    } texts[] = {{"name", 256}, {"descriptiveName", 512}, {"manufacturer", 512}};

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.attribute);
        const auto value = check.value (0, text.attribute);
        // Counts the bytes that are not UTF-8 continuation bytes, that is, characters. Bytes would
        // not do, as a single byte of the buffer can become several bytes of UTF-8 in the value.
        const auto characters =
            std::count_if (value.begin(), value.end(), [] (char c) { return (c & 0xc0) != 0x80; });
        // For name these are 254 letters in a buffer of 256. The check above it in the pair sets
        // the least that must be read, the next one the most: 255 characters, so that the
        // terminator still fits.
        EXPECT_THAT (value, testing::StartsWith (letters.substr (0, text.bufferSize - 2)));
        EXPECT_LT (static_cast<size_t> (characters), text.bufferSize);
    }
}

TEST (HostileFixture, NeverEndsWithStatusZeroOnAnUnfinishedDocument)
{
    TemporaryFolder folder;
    const auto plugin = folder.copyFixture ("exits_while_document_is_written");
    const auto beginLine = beginScanLine (plugin);

    // The delays move the plug-in's exit (or _exit, which runs no exit handler) across the writing of the
    // document; whichever moment it hits, the run either ends by the exit guard (or a signal) with no
    // complete document, or as a finished scan.
    for (const auto* call : {"exit", "_exit"})
        for (const auto delay : {0, 2000, 5000, 10000, 15000, 20000, 25000, 30000, 40000, 60000, 100000})
        {
            // Eleven delays for each of the two calls, 22 runs in all. The trace names both, since
            // a failure may depend on the timing and be hard to bring back.
            SCOPED_TRACE (std::string (call) + " after " + std::to_string (delay) + " microseconds");
            ScanOptions options;
            options.environment = {"ZAV_FIXTURE_EXIT_DELAY_US=" + std::to_string (delay),
                                   std::string ("ZAV_FIXTURE_EXIT_CALL=") + call};

            const auto scan = runScanner ({"VST", plugin}, options);
            EXPECT_THAT (scan.out(), testing::StartsWith (beginLine));
            // Ending the process in the middle of the output must not leave the scanner waiting
            // for something, such as a lock held by the thread that was writing.
            EXPECT_FALSE (scan.result.timedOut);

            // Status 0 is a promise that the document is complete, so all 3000 members must be
            // there and the text must follow the rules to its last byte.
            if (scan.result.exited() && scan.result.exitCode() == 0)
            {
                const auto check = checkOutput (scan.out());
                EXPECT_EQ (check.error, "");
                EXPECT_EQ (check.plugins.size(), 3000u);
            }
            else
            {
                // A run that was cut off may end in either way; what matters is that it does not
                // claim success.
                EXPECT_THAT (describeEnd (scan.result),
                             testing::AnyOf ("exit status " + std::to_string (exitDuringScanStatus),
                                             testing::StartsWith ("killed by ")));
            }
        }
}

TEST (HostileFixture, LeavesNoProcessOfThePlugInBehind)
{
    TemporaryFolder folder;
    const auto plugin = folder.copyFixture ("starts_lingering_child");
    const auto pidFile = folder / "child.pid";

    ScanOptions options;
    // The child would live for 60 seconds by itself, far longer than the wait below, so its
    // absence then means that it was ended.
    options.environment = {"ZAV_FIXTURE_CHILD_SECONDS=60", "ZAV_FIXTURE_PID_FILE=" + pidFile};

    // The plug-in's child holds both pipes open; the run must still end once the scanner has.
    const auto scan = runScanner ({"VST", plugin}, options);
    EXPECT_EQ (describeEnd (scan.result), "exit status 0");
    EXPECT_EQ (withTimesChecked (scan),
               beginScanLine (plugin) + printedDocument (startsLingeringChildDocument, folder.path));

    const auto child = readPid (pidFile);
    // Must stop the test if no number was read: kill with 0 or a negative number addresses whole
    // groups of processes, the test's own among them.
    ASSERT_GT (child, 0);

    // Waits up to two seconds, 200 times 10 ms, and stops as soon as the child is gone, since a
    // process can take a moment to disappear after it was signalled.
    for (int i = 0; i < 200 && processIsRunning (child); ++i)
        std::this_thread::sleep_for (10ms);

    EXPECT_FALSE (processIsRunning (child));

    // Cleans up after a failure, so that the child does not outlive the test run.
    if (processIsRunning (child))

        ::kill (child, SIGKILL);
}

//==============================================================================
namespace
{
struct HostileEndCase
{
    // Becomes part of the test's name, so it must be unique in its table and hold letters, digits
    // and underscores only, as gtest demands.
    std::string name;
    std::string fixture;
    std::vector<std::string> environment;
    bool documentMayHaveBegun = false; // the end may come while the document is being written
};

// Found by gtest through the type's namespace when it prints a parameter; without it the output
// would be the raw bytes of the struct.
void PrintTo (const HostileEndCase& c, std::ostream* out)
{
    *out << c.name;
}

// The name ctest shows for each case of a table.
const auto caseName = [] (const auto& info) { return info.param.name; };

std::vector<HostileEndCase> endsWithoutExit()
{
    std::vector<HostileEndCase> cases;

    // The leading underscore is dropped for the name, so _exit and _Exit become "exit" and "Exit",
    // which still differ. The fixture gets the way with its underscore.
    for (const auto* way : {"_exit", "_Exit", "segv_handler", "abort_handler", "atexit_after_exit", "execl"})
        cases.push_back ({std::string (way[0] == '_' ? way + 1 : way),
                          "ends_without_exit",
                          {std::string ("ZAV_FIXTURE_END_WAY=") + way}});

    // A thread ends the process at a moment that is not fixed, so part of the document may already
    // be out; the flag loosens the check of the output for this row.
    cases.push_back ({"thread_exit_while_document_is_written",
                      "exits_while_document_is_written",
                      {"ZAV_FIXTURE_EXIT_CALL=_exit"},
                      true});
    return cases;
}

// An empty class that gives the parameterized tests their suite name and parameter type.
class PlugInEndsTheProcess : public testing::TestWithParam<HostileEndCase>
{
};
} // namespace

// Each of these ends the process with status 0 and no exit guard in the way unless the scanner's own
// definitions of _exit, _Exit and exec take the plug-in's calls.
TEST_P (PlugInEndsTheProcess, WithoutExitAndStillGetsThePlugInQuitStatus)
{
    TemporaryFolder folder;
    const auto plugin = folder.copyFixture (GetParam().fixture);
    const auto beginLine = beginScanLine (plugin);

    ScanOptions options;
    options.environment = GetParam().environment;
    const auto scan = runScanner ({"VST", plugin}, options);

    EXPECT_EQ (describeEnd (scan.result), "exit status " + std::to_string (exitDuringScanStatus));
    // The message must be the last thing on standard error, behind whatever the plug-in or the
    // library wrote earlier.
    EXPECT_THAT (scan.err(), testing::EndsWith (exitDuringScanMessage));

    // With the flag set, a start of the document may follow the begin-scan line. Otherwise nothing
    // may.
    if (GetParam().documentMayHaveBegun)
        EXPECT_THAT (scan.out(), testing::StartsWith (beginLine));
    else
        EXPECT_EQ (scan.out(), beginLine);
}

INSTANTIATE_TEST_SUITE_P (HostileFixture, PlugInEndsTheProcess, testing::ValuesIn (endsWithoutExit()),
                          caseName);

//==============================================================================
namespace
{
const std::string resultNotWrittenMessage = ZAV_MESSAGE_RESULT_NOT_WRITTEN "\n";

// One way in which standard output, or the scanner's own copy of it, fails. The shell script sets
// the condition up and then runs the scanner as "$@".
struct WriteFailureCase
{
    std::string name;
    std::string fixture;
    std::string shell; // {out} stands for a file in the test's folder
    std::vector<std::string> environment = {};
    // Set where the failure is known before the plug-in is loaded, so the library's progress lines
    // must be absent too.
    bool failsBeforeLoading = false; // nothing may reach standard error but the error line
    bool countsDescriptors =
        false; // the case relies on how many descriptors the scanner opens before the copy
};

void PrintTo (const WriteFailureCase& c, std::ostream* out)
{
    *out << c.name;
}

// Two signals would end the scanner before it could report anything, so their rows ignore SIGPIPE
// or SIGXFSZ first, which a started program inherits; the write then fails with an error instead.
// In the pipe row, PIPESTATUS[0] passes on the scanner's status, as the pipeline's own would be
// that of "true". With ulimit -n 5, the descriptors 0 to 4 are all there are.
const WriteFailureCase writeFailures[] = {
    {"full_disk", "plain_effect", "exec \"$@\" >/dev/full", {}, true},
    // The reader reads nothing and ends, maybe before the begin-scan line; the document is far larger than a
    // pipe holds.
    {"reader_gone_with_sigpipe_ignored", "large_shell", "trap '' PIPE; \"$@\" | true; exit ${PIPESTATUS[0]}"},
    // Eight blocks take the begin-scan line and part of the document; the rest fails with EFBIG.
    {"file_size_limit_with_sigxfsz_ignored", "large_shell", "trap '' XFSZ; ulimit -f 8; exec \"$@\" >{out}"},
    // JUCE's message socket takes descriptors 3 and 4, so no descriptor is left for the private copy.
    {"too_few_descriptors", "plain_effect", "ulimit -n 5; exec \"$@\"", {}, true, true},
    {"plugin_closes_descriptors",
     "replaces_descriptors",
     "exec \"$@\"",
     {"ZAV_FIXTURE_DESCRIPTOR_WAY=close_range"}},
    {"plugin_puts_dev_null_over_descriptors",
     "replaces_descriptors",
     "exec \"$@\"",
     {"ZAV_FIXTURE_DESCRIPTOR_WAY=dev_null"}},
};

class ResultCannotBeWritten : public testing::TestWithParam<WriteFailureCase>
{
};
} // namespace

TEST_P (ResultCannotBeWritten, EndsWithItsOwnStatusAndOneErrorLine)
{
#ifdef __SANITIZE_ADDRESS__
    if (GetParam().countsDescriptors)
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own, so the limit stops it first";
#endif

    TemporaryFolder folder;
    const auto plugin = folder.copyFixture (GetParam().fixture);

    ScanOptions options;
    options.environment = GetParam().environment;
    // The mark is replaced by a path in the test's own folder, so the file goes away with it.
    options.shell = replaceAll (GetParam().shell, "{out}", folder / "out");
    // Where the script sends standard output elsewhere, scan.out is empty, and the last check of
    // this test holds for an empty text as well.
    const auto scan = runScanner ({"VST", plugin}, options);

    // A status of its own, apart from bad requests (1 and 2) and from a plug-in that quit, so a
    // client can tell that the scan itself was not at fault.
    EXPECT_EQ (describeEnd (scan.result), "exit status 4");

    if (GetParam().failsBeforeLoading)
        EXPECT_EQ (scan.err(), resultNotWrittenMessage);
    else
    {
        EXPECT_THAT (scan.err(), testing::EndsWith (resultNotWrittenMessage));
        // The first occurrence must be the one at the very end, which means that the line appears
        // once and no more.
        EXPECT_EQ (scan.err().find (resultNotWrittenMessage),
                   scan.err().size() - resultNotWrittenMessage.size());
    }

    // What did reach standard output is at most the begin-scan line.
    EXPECT_THAT (beginScanLine (plugin), testing::StartsWith (scan.out()));
}

INSTANTIATE_TEST_SUITE_P (HostileCondition, ResultCannotBeWritten, testing::ValuesIn (writeFailures),
                          caseName);

// Started with standard output (and input) closed, the next descriptors opened would take their numbers:
// JUCE's message socket would become standard output, and its wake-up byte would reach standard error.
TEST (HostileCondition, RunsWithClosedStandardDescriptorsOnDevNull)
{
    TemporaryFolder folder;
    const auto plugin = folder.copyFixture ("plain_effect");

    // ">&-" closes standard output and "<&-" standard input in the shell, and exec hands that
    // state on to the scanner.
    for (const auto* shell : {"exec \"$@\" >&-", "exec \"$@\" <&- >&-"})
    {
        SCOPED_TRACE (shell);
        ScanOptions options;
        options.shell = shell;
        const auto scan = runScanner ({"VST", plugin}, options);

        EXPECT_EQ (describeEnd (scan.result), "exit status 0");
        // Nothing can arrive, since there is no standard output to read, and the run still counts
        // as finished.
        EXPECT_EQ (scan.out(), "");
        // Compared in full and not by a part of it, so that even one stray byte from a socket
        // would be noticed.
        EXPECT_EQ (scan.err(), progressLines (plugin, "plain_effect", "1.2.3.0"));
    }

    // With standard error closed, the plug-in's megabytes would otherwise fill JUCE's socket, which nobody
    // reads, and block it for ever.
    const auto printing = folder.copyFixture ("prints_megabytes");
    ScanOptions options;
    options.shell = "exec \"$@\" 2>&-";
    // Shorter than the usual limit, so that a blocked run fails soon, yet ample for the megabytes
    // this fixture prints.
    options.timeLimit = 30s;
    const auto scan = runScanner ({"VST", printing}, options);

    EXPECT_EQ (describeEnd (scan.result), "exit status 0");
    EXPECT_EQ (withTimesChecked (scan),
               beginScanLine (printing) + printedDocument (printsMegabytesDocument, folder.path));
}

//==============================================================================
namespace
{
// The fixture bundle's folder, for LV2_PATH.
const std::string fixtureLv2Path = std::string (ZAV_FIXTURE_DIR) + "/lv2";

/** The standard output of a peer program, or empty when it is not installed or fails. */
std::string outputOf (const std::vector<std::string>& arguments)
{
    // A peer that is not installed gives the same empty text as one that fails. The callers then
    // see no lines, and the tests decide what that means for them.
    if (! fs::exists (arguments.front()))
        return {};

    zav::ProcessRequest request;
    request.arguments = arguments;
    request.timeLimit = scanTimeLimit;
    const auto result = zav::runProcess (request);
    return result.exited() && result.exitCode() == 0 ? result.standardOutput : std::string();
}

std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream (text);

    // "a\nb\n" gives two lines and no empty third one, and an empty text gives none. A carriage
    // return would stay at the end of its line.
    for (std::string line; std::getline (stream, line);)
        lines.push_back (line);

    return lines;
}

std::string afterPrefix (const std::string& line, const std::string& prefix)
{
    // The result is empty both when the prefix is absent and when nothing follows it; the callers
    // treat the two alike.
    return line.rfind (prefix, 0) == 0 ? line.substr (prefix.size()) : std::string();
}

// Takes the quotes off only when there is one at each end. A lone quote is shorter than two
// characters and stays as it is.
std::string unquoted (const std::string& text)
{
    return text.size() >= 2 && text.front() == '"' && text.back() == '"' ? text.substr (1, text.size() - 2)
                                                                         : text;
}

// What a peer reports of one plug-in, and the same fields of the scanner's description.
struct Reading
{
    // All six are kept as text, the way both sides print them, so no conversion can hide a
    // difference. They are filled by position in braces, so their order must not change.
    std::string name, manufacturer, inputs, outputs, category, isInstrument;

    bool operator== (const Reading& other) const
    {
        // std::tie compares the members in pairs without copying them. A new member has to be
        // added to both lists, or it will not be compared.
        return std::tie (name, manufacturer, inputs, outputs, category, isInstrument) ==
               std::tie (other.name, other.manufacturer, other.inputs, other.outputs, other.category,
                         other.isInstrument);
    }
};

void PrintTo (const Reading& r, std::ostream* os)
{
    *os << "{" << r.name << " | " << r.manufacturer << " | in " << r.inputs << " | out " << r.outputs << " | "
        << r.category << " | instrument " << r.isInstrument << "}";
}

Reading readingOf (const DocumentCheck& check, size_t plugin)
{
    // An absent attribute becomes a text that says so and thus differs from whatever the peer
    // reported.
    return {check.value (plugin, "name"),      check.value (plugin, "manufacturer"),
            check.value (plugin, "numInputs"), check.value (plugin, "numOutputs"),
            check.value (plugin, "category"),  check.value (plugin, "isInstrument")};
}

/** analyseplugin's reading of every descriptor of a LADSPA file, in order; a LADSPA plug-in is an effect. */
std::vector<Reading> analysePluginReadings (const std::string& file)
{
    std::vector<Reading> readings;

    for (const auto& line : linesOf (outputOf ({"/usr/bin/analyseplugin", file})))
    {
        // A name line opens a new reading with no ports, and the lines after it fill in the last
        // one opened until the next name comes. The tests for an empty list skip lines before the
        // first name. The pattern for a port starts with the quote that closes its name, and it
        // asks for audio, so control ports are not counted.
        if (const auto name = afterPrefix (line, "Plugin Name: "); ! name.empty())
            readings.push_back ({unquoted (name), "", "0", "0", "Effect", "0"});
        else if (const auto maker = afterPrefix (line, "Maker: "); ! maker.empty() && ! readings.empty())
            readings.back().manufacturer = unquoted (maker);
        else if (! readings.empty() && line.find ("\" input, audio") != std::string::npos)
            readings.back().inputs = std::to_string (std::stoi (readings.back().inputs) + 1);
        else if (! readings.empty() && line.find ("\" output, audio") != std::string::npos)
            readings.back().outputs = std::to_string (std::stoi (readings.back().outputs) + 1);
    }

    return readings;
}

/** lv2info's reading of one LV2 plug-in, and the bundle folder it names. */
Reading lv2InfoReading (const std::string& uri, std::string& bundle)
{
    // Ports start at zero and are added up; the texts stay empty until their line is found.
    Reading reading{"", "", "0", "0", "", "0"};
    std::vector<std::string> portTypes;

    // Judges the port whose types have been gathered and clears the list for the next one. A port
    // counts when it is an audio port and an input or an output; control ports have another type
    // and add nothing.
    const auto countPort = [&]
    {
        const auto has = [&] (const std::string& type)
        { return std::find (portTypes.begin(), portTypes.end(), type) != portTypes.end(); };
        const std::string core = "http://lv2plug.in/ns/lv2core#";

        if (has (core + "AudioPort") && has (core + "InputPort"))
            reading.inputs = std::to_string (std::stoi (reading.inputs) + 1);

        if (has (core + "AudioPort") && has (core + "OutputPort"))
            reading.outputs = std::to_string (std::stoi (reading.outputs) + 1);

        portTypes.clear();
    };

    bool inTypes = false;

    for (auto line : linesOf (outputOf ({"/usr/bin/lv2info", uri})))
    {
        // Fields are indented by blanks or tabs, which are cut off here. In an empty line nothing
        // is found and npos comes back; the minimum turns that into the line's length.
        line.erase (0, std::min (line.size(), line.find_first_not_of ("\t ")));
        const auto value = [&] (const std::string& key)
        {
            const auto text = afterPrefix (line, key);
            return text.empty() ? text : text.substr (text.find_first_not_of (' '));
        };

        // The header of a port closes the one before it. For the first port the list is still
        // empty, and nothing is counted.
        if (line.rfind ("Port ", 0) == 0)
            countPort();

        // The plug-in's name comes first, and ports have a name line as well, so later ones must
        // not replace it.
        if (line.rfind ("Name:", 0) == 0 && reading.name.empty())
            reading.name = value ("Name:");
        else if (line.rfind ("Class:", 0) == 0 && reading.category.empty()) // not a UI's class
            reading.category = value ("Class:");
        else if (line.rfind ("Author:", 0) == 0)
            reading.manufacturer = value ("Author:");
        else if (line.rfind ("Bundle:", 0) == 0)
            bundle = value ("Bundle:");

        // The first type is on the line of the key, and further ones follow on lines of their own
        // that begin with http. Any other line ends the list, so that addresses in later fields
        // are not taken for types.
        if (line.rfind ("Type:", 0) == 0)
        {
            inTypes = true;
            portTypes.push_back (value ("Type:"));
        }
        else if (inTypes && line.rfind ("http", 0) == 0)
            portTypes.push_back (line);
        else
            inTypes = false;
    }

    // No header follows the last port, so it is counted here.
    countPort();

    // lv2info names the class; JUCE calls a plug-in an instrument when its class is a generator's.
    const std::string generators[] = {"Generator Plugin", "Instrument Plugin", "Oscillator Plugin"};
    reading.isInstrument =
        std::find (std::begin (generators), std::end (generators), reading.category) != std::end (generators)
            ? "1"
            : "0";
    return reading;
}

// Like beginScanLine, for formats other than VST; the identifier may be a file, a bundle or a URI.
std::string beginScanLineOf (const std::string& format, const std::string& identifier)
{
    return zav::beginScanLine (format, identifier) + "\n";
}
} // namespace

TEST (OtherFormats, ChecksEachFormatsIdentifierBeforeAnyPlugInCodeRuns)
{
    TemporaryFolder folder;
    const auto ladspa = folder.copyFixture ("ladspa_three_makers");
    const auto upperCase = folder.copyFixture ("ladspa_three_makers", "Upper.SO");
    fs::create_directories (folder / "folder.so");
    fs::create_directories (folder / "Empty.VST3");
    // An ordinary file with the extension of a bundle; the extension alone must not let it
    // through.
    std::ofstream (folder / "plain.vst3") << "not a bundle";
    // FIFOs at each place where a format might open a file to look at it, including the manifest
    // inside a bundle. Opening one would block, and the run would end as a time-out instead of
    // with status 2.
    ASSERT_EQ (::mkfifo ((folder / "fifo.vst3").c_str(), 0600), 0);
    ASSERT_EQ (::mkfifo ((folder / "fifo.so").c_str(), 0600), 0);
    fs::create_directories (folder / "fifo-manifest.lv2");
    ASSERT_EQ (::mkfifo ((folder / "fifo-manifest.lv2/manifest.ttl").c_str(), 0600), 0);

    // Formats are matched in exact case, extensions are not: "vst3" is refused while Upper.SO is
    // scanned. Rows with status 0 include a bundle without a library and an unknown URI, as they
    // have the right form and the search just finds nothing.
    const struct
    {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {{"vst3", folder / "Empty.VST3"}, 1},
        {{"Lv2", "urn:zav:fixtures:utf8-instrument"}, 1},
        {{"ladspa", ladspa}, 1},
        {{"AU", ladspa}, 1},
        {{"VST3", folder / "plain.vst3"}, 2},
        {{"VST3", folder / "fifo.vst3"}, 2},
        {{"VST3", folder / "missing.vst3"}, 2},
        {{"VST3", folder.path}, 2},
        {{"VST3", ""}, 2},
        {{"VST3", folder / "Empty.VST3"}, 0}, // a bundle without its library: no plug-in
        {{"LV2", folder.path}, 2},            // a folder without a manifest is no bundle
        {{"LV2", folder / "fifo-manifest.lv2"}, 2},
        {{"LV2", folder / "ladspa_three_makers.so"}, 2},
        {{"LV2", folder / "missing.lv2"}, 2},
        {{"LV2", fixtureLv2Path + "/zav-fixtures.lv2"}, 0},
        {{"LV2", "no scheme"}, 2},
        {{"LV2", ""}, 2},
        {{"LV2", "urn:zav:no-such-plugin"}, 0},
        {{"LADSPA", folder / "folder.so"}, 2},
        {{"LADSPA", folder / "fifo.so"}, 2},
        {{"LADSPA", folder / "missing.so"}, 2},
        {{"LADSPA", folder / "ladspa_three_makers.txt"}, 2},
        {{"LADSPA", upperCase}, 0},
        {{"VST", folder / "Empty.VST3"}, 2},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (c.arguments));
        ScanOptions options;
        // Set for all rows, including those of other formats, so that LV2 requests do not depend
        // on what is installed on the machine.
        options.environment = {"LV2_PATH=" + fixtureLv2Path};
        const auto scan = runScanner (c.arguments, options);
        EXPECT_EQ (describeEnd (scan.result), "exit status " + std::to_string (c.status));

        // The status decides which argument the message must name: the format for 1, the
        // identifier for 2.
        if (c.status == 1)
        {
            EXPECT_EQ (scan.err(), "Error: Unknown plugin format: " + c.arguments[0] + "\n");
        }
        else if (c.status == 2)
        {
            EXPECT_EQ (scan.err(), "Error: Invalid file or identifier: " + c.arguments[1] + "\n");
        }
        else
        {
            EXPECT_THAT (scan.out(), testing::StartsWith (beginScanLineOf (c.arguments[0], c.arguments[1])));
        }

        if (c.status != 0)
        {
            EXPECT_EQ (scan.out(), "");
        }
    }
}

TEST (OtherFormats, GivesEachLadspaDescriptorItsOwnMakerAndPorts)
{
    TemporaryFolder folder;
    const auto plugin = folder.copyFixture ("ladspa_three_makers");
    const auto scan = runScanner ({"LADSPA", plugin});
    EXPECT_EQ (describeEnd (scan.result), "exit status 0");

    const auto check = checkOutput (scan.out());
    ASSERT_EQ (check.error, "");
    ASSERT_EQ (check.plugins.size(), 3u);

    // Makers, names and port counts differ from one descriptor to the next, so a value carried
    // over from a neighbour would show. The third also has letters outside ASCII and no input at
    // all.
    const Reading expected[] = {{"Zav Mono Gain", "Alpha Audio", "1", "1", "Effect", "0"},
                                {"Zav Stereo Meter", "Beta Sound", "2", "2", "Effect", "0"},
                                {"Zav \u03bc-Law Source", "Zo\u00eb Gamma", "0", "3", "Effect", "0"}};

    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (readingOf (check, i), expected[i]);
        // Hexadecimal and decimal are the same for 0 to 2, so to_string gives the expected text.
        EXPECT_EQ (check.value (i, "uid"), std::to_string (i)); // JUCE creates a LADSPA plug-in by this index
        EXPECT_EQ (check.value (i, "format"), "LADSPA");
        EXPECT_EQ (check.value (i, "file"), plugin);
        EXPECT_EQ (check.value (i, "fileTime"), fixtureFileTime);
    }

    withTimesChecked (scan);
}

TEST (OtherFormats, DescribesAnLv2PlugInFromLv2PathWithOrWithoutInstalledSpecifications)
{
    // The same folder as an absolute and as a relative path. The relative one depends on the
    // working directory, which the scanner shares with the test here.
    std::vector<std::string> searchPaths = {fixtureLv2Path, "./" + fs::relative (fixtureLv2Path).string()};

    // With the specification bundles of lv2-dev, when installed, which also define the plug-in classes.
    if (fs::exists ("/usr/lib/lv2/core.lv2/lv2core.ttl"))
        searchPaths.push_back (fixtureLv2Path + ":/usr/lib/lv2");

    const auto uri = std::string ("urn:zav:fixtures:utf8-instrument");

    for (const auto& searchPath : searchPaths)
    {
        SCOPED_TRACE (searchPath);
        ScanOptions options;
        options.environment = {"LV2_PATH=" + searchPath};
        const auto scan = runScanner ({"LV2", uri}, options);
        EXPECT_EQ (describeEnd (scan.result), "exit status 0");
        EXPECT_THAT (scan.out(), testing::StartsWith (beginScanLineOf ("LV2", uri)));

        const auto check = checkOutput (scan.out());
        ASSERT_EQ (check.error, "");
        ASSERT_EQ (check.plugins.size(), 1u);
        // The extra parentheses are needed because the preprocessor would take the commas inside
        // the braces for further macro arguments.
        EXPECT_EQ (readingOf (check, 0),
                   (Reading{"Zav \u03bc-Law Synth", "Zo\u00eb \u00c6r\u00f8sk\u00f8bing", "1", "2",
                            "Instrument Plugin", "1"}));
        EXPECT_EQ (check.value (0, "format"), "LV2");
        // For an LV2 plug-in the file attribute holds its URI, which is also what a later scan of
        // that plug-in must be given.
        EXPECT_EQ (check.value (0, "file"), uri);
        withTimesChecked (scan);
    }

    // LV2_PATH is the whole search path: without the fixture's folder the plug-in is not found.
    ScanOptions elsewhere;
    elsewhere.environment = {"LV2_PATH=/nonexistent"};
    const auto scan = runScanner ({"LV2", uri}, elsewhere);
    EXPECT_EQ (describeEnd (scan.result), "exit status 0");
    EXPECT_EQ (checkOutput (scan.out()).plugins.size(), 0u);
}

TEST (OtherFormats, WritesNothingToTheTemporaryFolderDuringAnLv2Scan)
{
    // JUCE's LV2 host writes its specification files there for the length of a scan, which a killed scan
    // leaves behind; watching the folder sees even files that are gone again by the end.
    TemporaryFolder folder;
    const auto temporary = folder / "tmp";
    fs::create_directories (temporary);

    // Non-blocking, so that the read at the end returns at once when nothing happened, and closed
    // on exec, so that the scanner does not inherit it.
    const auto watch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE (watch, 0);
    // Must be in place before the scan starts. A file moved in counts as well as one created
    // there, and a new sub-folder is itself an event.
    ASSERT_GE (::inotify_add_watch (watch, temporary.c_str(), IN_CREATE | IN_MOVED_TO), 0);

    ScanOptions options;
    options.environment = {"LV2_PATH=" + fixtureLv2Path, "TMPDIR=" + temporary};
    const auto scan = runScanner ({"LV2", "urn:zav:fixtures:utf8-instrument"}, options);
    EXPECT_EQ (describeEnd (scan.result), "exit status 0");
    // Shows that the scan did its full work; one that failed early would leave the folder
    // untouched too.
    EXPECT_EQ (checkOutput (scan.out()).plugins.size(), 1u);

    char events[4096];
    // A negative result means that no event was waiting. With a single event the read would return
    // its size, and the buffer is large enough for at least one.
    EXPECT_LT (::read (watch, events, sizeof events), 0) << "the scan created something in TMPDIR";
    ::close (watch);
}

TEST (OtherFormats, ReadsTheRealLadspaPlugInsAsAnalysepluginDoes)
{
    const auto files = filesOfPackages ({"ladspa-sdk", "tap-plugins", "dpf-plugins-ladspa"});
    // Counts the files that were really compared, so that a machine without these packages skips
    // the test instead of passing it.
    int compared = 0;

    for (const auto& file : files)
    {
        // A package also holds documentation and folders, and neither can be scanned.
        if (fs::path (file).extension() != ".so" || ! fs::is_regular_file (file))
            continue;

        SCOPED_TRACE (file);
        const auto peer = analysePluginReadings (file);
        const auto scan = runScanner ({"LADSPA", file});
        ASSERT_EQ (describeEnd (scan.result), "exit status 0");

        const auto check = checkOutput (scan.out());
        ASSERT_EQ (check.error, "");

        // JUCE lists nothing when the first descriptor cannot be instantiated; every listing must be right.
        if (check.plugins.empty())
            continue;

        ASSERT_EQ (check.plugins.size(), peer.size());

        // Compared by position, as the order of the descriptors in the file is the order in both
        // lists.
        for (size_t i = 0; i < peer.size(); ++i)
            EXPECT_EQ (readingOf (check, i), peer[i]) << "descriptor " << i;

        ++compared;
    }

    if (compared == 0)
        GTEST_SKIP() << "no LADSPA plug-in of the named packages is installed";
}

TEST (OtherFormats, ReadsTheRealLv2PlugInsAsLv2infoDoes)
{
    // The packages' bundles alone, without lv2-dev's specification bundles, must give the same readings.
    TemporaryFolder withoutSpecifications;
    std::vector<std::string> bundles;

    for (const auto& file : filesOfPackages ({"mda-lv2", "dragonfly-reverb-lv2", "dpf-plugins-lv2"}))
    {
        if (fs::path (file).extension() == ".lv2" && fs::is_directory (file))
        {
            // Written in the form lv2info gives, an address of the file kind with a slash at the
            // end, so the two can be compared as text.
            bundles.push_back ("file://" + file + "/");
            // Links to the wanted bundles alone make this folder a search path of its own, without
            // any bundle of specifications.
            fs::create_directory_symlink (file, withoutSpecifications / fs::path (file).filename().string());
        }
    }

    int compared = 0;

    // Lists the URIs of all installed plug-ins. If the tool is not there, the list is empty and
    // the test is skipped at its end.
    for (const auto& uri : linesOf (outputOf ({"/usr/bin/lv2ls"})))
    {
        std::string bundle;
        const auto peer = lv2InfoReading (uri, bundle);

        // Plug-ins from other packages are passed over. The bundle stays empty when lv2info gives
        // no answer, and those are passed over as well.
        if (std::find (bundles.begin(), bundles.end(), bundle) == bundles.end())
            continue;

        SCOPED_TRACE (uri);
        // First with the machine's normal search path, which is also what lv2info used, so here
        // the readings must agree without exception.
        const auto scan = runScanner ({"LV2", uri});
        ASSERT_EQ (describeEnd (scan.result), "exit status 0");

        const auto check = checkOutput (scan.out());
        ASSERT_EQ (check.error, "");
        ASSERT_EQ (check.plugins.size(), 1u);
        EXPECT_EQ (readingOf (check, 0), peer);
        ++compared;

        ScanOptions options;
        options.environment = {"LV2_PATH=" + withoutSpecifications.path};
        const auto alone = checkOutput (runScanner ({"LV2", uri}, options).out());
        ASSERT_EQ (alone.plugins.size(), 1u) << "without the specification bundles";
        // A copy that can be changed, because the category may need the adjustment below.
        auto aloneReading = readingOf (alone, 0);

        // A class from another vocabulary is known only where its bundle is (lv2-dev's schemas give doap's
        // Project a class label, "Prijekt" first); without it lilv falls back to lv2:Plugin. Every class of
        // LV2's core has a label ending in "Plugin", and those must come out the same.
        const auto isCoreLabel = [] (const std::string& label)
        { return label.size() >= 6 && label.compare (label.size() - 6, 6, "Plugin") == 0; };

        // Applied when the scan fell back to the general label and the peer's label is not of the
        // core. A core class that came out as plain "Plugin" is left as it is and fails the
        // comparison.
        if (aloneReading.category == "Plugin" && ! isCoreLabel (peer.category))
            aloneReading.category = peer.category;

        EXPECT_EQ (aloneReading, peer) << "without the specification bundles";
    }

    if (compared == 0)
        GTEST_SKIP() << "no LV2 plug-in of the named packages is installed, or lilv-utils is missing";
}

namespace
{
// The PLUGIN elements of a scan's document, with the moment of the scan left out.
std::string elementsOf (const std::string& out)
{
    // Just the lines between the opening and the closing tag are kept, so the elements of several
    // documents can be put one after another.
    const std::string open = "<VALIDPLUGINDESCRIPTIONS>\r\n", close = "</VALIDPLUGINDESCRIPTIONS>";
    const auto start = out.find (open), end = out.find (close);

    // A document without plug-ins has the self-closing root, where neither text is found, so it
    // adds nothing.
    if (start == std::string::npos || end == std::string::npos)
        return {};

    // Built once and kept, as the function is called for each plug-in and building a regex is
    // costly.
    static const std::regex time ("infoUpdateTime=\"[0-9a-f]+\"");
    return std::regex_replace (out.substr (start + open.size(), end - start - open.size()), time,
                               "infoUpdateTime=\"*\"");
}
} // namespace

TEST (OtherFormats, DescribesEveryPlugInOfAnLv2BundleAsItsUriScanDoes)
{
    // The fixture by a relative path, and the real bundles, one of which (CycleShifter) has a class from a
    // specification other than the core one when lv2-dev is installed.
    std::vector<std::pair<std::string, std::string>> cases = {
        {fs::relative (fixtureLv2Path + "/zav-fixtures.lv2").string(), fixtureLv2Path}};

    for (const auto& file : filesOfPackages ({"mda-lv2", "dragonfly-reverb-lv2", "dpf-plugins-lv2"}))
        if (fs::path (file).extension() == ".lv2" && fs::is_directory (file))
            cases.push_back ({file, ""});

    for (const auto& [bundle, searchPath] : cases)
    {
        SCOPED_TRACE (bundle);
        ScanOptions options;

        // An empty path leaves LV2_PATH alone, so the installed bundles are found in the usual
        // places.
        if (! searchPath.empty())
            options.environment = {"LV2_PATH=" + searchPath};

        const auto scan = runScanner ({"LV2", bundle}, options);
        ASSERT_EQ (describeEnd (scan.result), "exit status 0") << scan.err();
        EXPECT_THAT (scan.out(), testing::StartsWith (beginScanLineOf ("LV2", bundle)));
        const auto check = checkOutput (scan.out());
        ASSERT_EQ (check.error, "");
        // Without this, a scan that found nothing would be compared with an equally empty list and
        // pass.
        ASSERT_FALSE (check.plugins.empty());

        std::string byUri;

        // Each plug-in is scanned again by the URI it was listed under. The elements are added in
        // the order of the bundle's document and each brings its own line end, so the result must
        // match byte for byte, including the wraps.
        for (size_t i = 0; i < check.plugins.size(); ++i)
            byUri += elementsOf (runScanner ({"LV2", check.value (i, "file")}, options).out());

        EXPECT_EQ (elementsOf (scan.out()), byUri);
    }
}

namespace
{
struct Vst3Case
{
    std::string name;
    std::string bundle; // in the fixture folder
    Reading reading;
    // Left empty where the version is not to be checked.
    std::string version;
    std::string uid; // JUCE's hash of the class id
};

void PrintTo (const Vst3Case& c, std::ostream* out)
{
    *out << c.name;
}

// The hand-written module's code has no C++ types, as a plug-in's are foreign to the host: a sanitizer build
// shows with it that JUCE's VST3 host runs without the vptr check's report. The other is the kind of bundle
// most Linux VST3 plug-ins are: JUCE's own plug-in client, with its factory and bus layout.
const Vst3Case vst3Cases[] = {
    {"hand_written_module",
     "minimal_vst3.vst3",
     {"Zav Minimal VST3", "Zav Fixtures", "2", "2", "Audio Module Class", "0"},
     "",
     "f1b30a16"},
    {"built_by_juces_plugin_client",
     "Zav Juce Gain.vst3",
     {"Zav Juce Gain", "Zav Fixtures", "2", "2", "Fx", "0"},
     "1.2.3",
     "9a9fcf52"},
};

class Vst3Fixture : public testing::TestWithParam<Vst3Case>
{
};
} // namespace

TEST_P (Vst3Fixture, IsDescribedAsJucesVst3HostSeesIt)
{
    // A bundle's name may have blanks in it, as one of the two does. It is passed as a single
    // argument and needs no quoting.
    const auto bundle = std::string (ZAV_FIXTURE_DIR) + "/" + GetParam().bundle;
    const auto scan = runScanner ({"VST3", bundle});
    EXPECT_EQ (describeEnd (scan.result), "exit status 0") << scan.err();
    EXPECT_THAT (scan.out(), testing::StartsWith (beginScanLineOf ("VST3", bundle)));

    const auto check = checkOutput (scan.out());
    ASSERT_EQ (check.error, "");
    ASSERT_EQ (check.plugins.size(), 1u);
    // One comparison covers name, maker, ports, category and instrument flag; a difference prints
    // both readings through PrintTo.
    EXPECT_EQ (readingOf (check, 0), GetParam().reading);
    EXPECT_EQ (check.value (0, "format"), "VST3");
    EXPECT_EQ (check.value (0, "file"), bundle);
    EXPECT_EQ (check.value (0, "uid"), GetParam().uid);

    if (! GetParam().version.empty())
    {
        EXPECT_EQ (check.value (0, "version"), GetParam().version);
    }

    // Last, and called for its checks on the times alone.
    withTimesChecked (scan);
}

// caseName takes the test's name from the row, so each bundle shows up under a name of its own.
INSTANTIATE_TEST_SUITE_P (OtherFormats, Vst3Fixture, testing::ValuesIn (vst3Cases), caseName);
