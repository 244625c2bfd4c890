// Process tests of well-behaved plug-ins and requests: each starts the built scanner as a child and checks
// its standard output, its standard error and how it ended.

#include "tests/ScannerRun.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace
{
// The documents of the fixtures, copied into a ScanFolder ({dir}) with the fixed file time. {now} stands for
// an infoUpdateTime, which withTimesChecked has checked.

const std::string plainEffectDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="plain_effect" descriptiveName="Zav Plain Effect" format="VST"
          category="Effect" manufacturer="Zav Fixtures" version="1.2.3.0"
          file="{dir}/plain_effect.so" uid="5a765065"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// Unlike the plain effect, this one has no inputs and is marked as an instrument.
const std::string instrumentDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="instrument" descriptiveName="Zav Instrument" format="VST"
          category="Synth" manufacturer="Zav Fixtures" version="2.0.0.0"
          file="{dir}/instrument.so" uid="5a76496e" isInstrument="1"
          fileTime="18bcfe56800" infoUpdateTime="{now}" numInputs="0"
          numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// One file gives three elements that share file and fileTime but have their own name, uid and
// version. The names are those of the members instead of the file's. Only the second has a
// descriptiveName, which differs from its name.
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

// The document is an ordinary one. What this fixture learned about its host appears on standard
// error, which the table of cases checks.
const std::string hostNameProbeDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="host_name_probe" descriptiveName="Zav Host Name Probe"
          format="VST" category="Effect" manufacturer="Zav Fixtures" version="1.0.0.0"
          file="{dir}/host_name_probe.so" uid="5a76486e"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// Quotes, ampersands and angle brackets become named entities, while the caret becomes the numeric
// &#94;.
const std::string nameNeedsEscapingDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="name_needs_escaping" descriptiveName="Say &quot;Hi&quot; &#94; Tom &amp; Jerry"
          format="VST" category="Effect" manufacturer="&lt;Zav&gt; &amp; Sons"
          version="1.0.0.0" file="{dir}/name_needs_escaping.so"
          uid="5a764573" isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="1" numOutputs="1" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// The same plug-in copied as X.SO: only name and file change, since name is the file name without
// its extension. It also shows that an upper-case extension is accepted.
const std::string upperCaseExtensionDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="X" descriptiveName="Zav Plain Effect" format="VST" category="Effect"
          manufacturer="Zav Fixtures" version="1.2.3.0" file="{dir}/X.SO"
          uid="5a765065" isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// Characters beyond ASCII are written as decimal references, here U+00DC as &#220;, so the
// document itself stays ASCII.
const std::string nonAsciiFolderDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="plain_effect" descriptiveName="Zav Plain Effect" format="VST"
          category="Effect" manufacturer="Zav Fixtures" version="1.2.3.0"
          file="{dir}/&#220;ber/plain_effect.so" uid="5a765065"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// The file name appears in both name and file, so both need the same escaping: U+00E4 gives
// &#228;, U+00D6 gives &#214;.
const std::string escapedFileNameDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="Z&#228;h &amp; &#214;l" descriptiveName="Zav Plain Effect"
          format="VST" category="Effect" manufacturer="Zav Fixtures" version="1.2.3.0"
          file="{dir}/Z&#228;h &amp; &#214;l.so" uid="5a765065"
          isInstrument="0" fileTime="18bcfe56800" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

// The quote belongs to the file name and is kept in name and file. The closing quote that the
// begin line adds must not show up here.
const std::string leadingQuoteDocument = R"(<?xml version="1.0" encoding="UTF-8"?>

<VALIDPLUGINDESCRIPTIONS>
  <PLUGIN name="&quot;lead" descriptiveName="Zav Plain Effect" format="VST"
          category="Effect" manufacturer="Zav Fixtures" version="1.2.3.0"
          file="{dir}/&quot;lead.so" uid="5a765065" isInstrument="0"
          fileTime="18bcfe56800" infoUpdateTime="{now}" numInputs="2"
          numOutputs="2" isShell="0"/>
</VALIDPLUGINDESCRIPTIONS>
)";

} // namespace

//==============================================================================
TEST (ScannerProcess, RejectsABadRequestWithOneErrorLineAndItsStatus)
{
    ScanFolder folder;
    const auto plugin = folder.copyFixture ("plain_effect");
    // These two copies hold a working plug-in, so only the missing or wrong extension can be the
    // reason for rejecting them.
    folder.copyFixture ("plain_effect", "plain_effect");
    folder.copyFixture ("plain_effect", "plain_effect.txt");
    fs::create_directories (folder / "folder.so");
    // The folder exists, so in the case that uses it only the file is missing.
    fs::create_directories (folder / "\u00dcber");

    // Status 1 stands for a bad format and 2 for a bad identifier. A missing argument gives the
    // same error as an empty one, and the format must match exactly, without trimming or folding
    // of case.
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

    // Standard output must stay empty, so a rejected request does not even get a begin line.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (c.arguments));
        const auto scan = runScanner (c.arguments);

        EXPECT_EQ (scan.out(), "");
        EXPECT_EQ (scan.err(), c.error);
        EXPECT_EQ (describeEnd (scan.result), "exit status " + std::to_string (c.status));
    }
}

// The scanner takes every format of the protocol's list, each checking its identifier (none takes "").
TEST (ScannerProcess, TakesEveryFormatOfTheProtocolsList)
{
    // The empty identifier keeps the run short. Status 2 instead of 1 shows that the format itself
    // was recognised.
    for (const auto* format : zav::allFormats)
    {
        SCOPED_TRACE (format);
        const auto scan = runScanner ({format, ""});
        EXPECT_EQ (scan.err(), "Error: Invalid file or identifier: \n");
        EXPECT_EQ (describeEnd (scan.result), "exit status 2");
    }
}

TEST (ScannerProcess, IgnoresArgumentsAfterTheSecond)
{
    ScanFolder folder;
    const auto plugin = folder.copyFixture ("plain_effect");

    // The extra arguments include an option, another format and a valid path, and none of them may
    // change the result.
    const auto scan = runScanner ({"VST", plugin, "--help", "AU", plugin});
    EXPECT_EQ (describeEnd (scan.result), "exit status 0");
    EXPECT_EQ (withTimesChecked (scan),
               beginScanLine (plugin) + printedDocument (plainEffectDocument, folder.path));

    // A valid format in third place does not make up for the wrong one in first place.
    const auto rejected = runScanner ({"vst", plugin, "VST"});
    EXPECT_EQ (rejected.err(), "Error: Unknown plugin format: vst\n");
    EXPECT_EQ (describeEnd (rejected.result), "exit status 1");

    // Likewise, the existing plug-in in third place is not used instead of the missing file.
    const auto missing = runScanner ({"VST", folder / "missing.so", plugin});
    EXPECT_EQ (missing.err(), "Error: Invalid file or identifier: " + folder / "missing.so" + "\n");
    EXPECT_EQ (describeEnd (missing.result), "exit status 2");
}

// Runs one scan per row and compares standard output as a whole, after withTimesChecked has dealt
// with the one attribute that differs between runs. Standard error is only searched for the
// expected lines, as it may hold others.
TEST (ScannerProcess, WritesTheBeginScanLineAndTheDocumentOfEachFixture)
{
    ScanFolder folder;

    // The copy's name is separate from the fixture's, so one plug-in can be tested under several
    // file names. With null_entry the progress gets as far as creating an instance, with no_entry
    // only as far as loading; both end in an empty document.
    const struct
    {
        std::string fixture;
        std::string copyName;
        std::string document;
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
        // The copies pile up in one folder, so each row needs its own copyName.
        const auto plugin = folder.copyFixture (c.fixture, c.copyName);
        const auto scan = runScanner ({"VST", plugin});

        EXPECT_EQ (describeEnd (scan.result), "exit status 0");
        EXPECT_EQ (withTimesChecked (scan),
                   beginScanLine (plugin) + printedDocument (c.document, folder.path));
        // The folder differs from run to run, so {dir} is filled in only now. On standard error
        // the path keeps its plain characters, without the escaping used in the document.
        EXPECT_THAT (scan.err(), testing::HasSubstr (replaceAll (c.progress, "{dir}", folder.path)));
        // The document belongs on standard output only; a client reading that stream must not find
        // parts of it elsewhere.
        EXPECT_THAT (scan.err(), testing::Not (testing::HasSubstr ("<?xml")));

        // The raw output is also put through checkOutput, independently of the comparison of texts
        // above.
        const auto check = checkOutput (scan.out());
        EXPECT_EQ (check.error, "");
    }
}

// The begin line repeats the argument as given, while the document names the absolute path. Both
// cases therefore expect a bare file name in the first and {dir} in the second.
TEST (ScannerProcess, KeepsALeadingDoubleQuoteAndNamesARelativePathAbsolutely)
{
    ScanFolder folder;
    folder.copyFixture ("plain_effect", "\"lead.so");
    folder.copyFixture ("plain_effect");

    const struct
    {
        std::string argument;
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
        // The arguments are bare file names, so they can only be found if the scanner starts in
        // this folder.
        options.workingDirectory = folder.path;

        const auto scan = runScanner ({"VST", c.argument}, options);

        EXPECT_EQ (describeEnd (scan.result), "exit status 0");
        // The architecture label depends on the build, so it is added here instead of being
        // written into the table.
        EXPECT_EQ (withTimesChecked (scan), c.beginLineStart + zav::architectureLabel + "\n" +
                                                printedDocument (c.document, folder.path));
    }
}

// Checks the count, a few members in full and then the order of all of them, because a complete
// expected document would be far too long.
TEST (ScannerProcess, ListsEveryMemberOfALargeShellInOrder)
{
    ScanFolder folder;
    const auto plugin = folder.copyFixture ("large_shell");
    const auto scan = runScanner ({"VST", plugin});

    EXPECT_EQ (describeEnd (scan.result), "exit status 0");

    const auto check = checkOutput (scan.out());
    ASSERT_EQ (check.error, "");
    // This has to be an assertion: the samples below reach up to index 2999.
    ASSERT_EQ (check.plugins.size(), 3000u);

    // Index i holds member i + 1, and the uid is 5a000000 plus that number in hexadecimal. Member
    // 1500 is 5dc, which gives 5a0005dc, and member 3000 is bb8, which gives 5a000bb8.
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

    // Comparing the names as text works because their numbers are padded to four digits, so "0999"
    // sorts before "1000". The strict comparison also rules out duplicates.
    for (size_t i = 1; i < check.plugins.size(); ++i)
        ASSERT_LT (check.value (i - 1, "name"), check.value (i, "name")) << "members out of order at " << i;
}

TEST (ScannerProcess, RunsTwoScannersAtOnce)
{
    // Declared before the futures so that it outlives them. The destructor of a future from
    // std::async waits for its thread, so the folder is still there while a scanner runs, even if
    // the test ends early.
    ScanFolder folder;
    const auto shell = folder.copyFixture ("large_shell");
    const auto plain = folder.copyFixture ("plain_effect");

    // Each scanner's shell scan takes a while, so the two runs overlap.
    auto first = std::async (std::launch::async, [&] { return runScanner ({"VST", shell}); });
    // Without std::launch::async the call could be put off until get, and the scans would run one
    // after another.
    auto second = std::async (std::launch::async, [&] { return runScanner ({"VST", shell}); });
    auto third = std::async (std::launch::async, [&] { return runScanner ({"VST", plain}); });

    // Both scans read the same file at the same time, and each must still deliver the complete
    // list.
    for (auto* run : {&first, &second})
    {
        const auto scan = run->get();
        EXPECT_EQ (describeEnd (scan.result), "exit status 0");

        const auto check = checkOutput (scan.out());
        EXPECT_EQ (check.error, "");
        EXPECT_EQ (check.plugins.size(), 3000u);
    }

    // The short scan ran beside the two long ones, and its output must hold nothing of theirs.
    const auto scan = third.get();
    EXPECT_EQ (describeEnd (scan.result), "exit status 0");
    EXPECT_EQ (withTimesChecked (scan),
               beginScanLine (plain) + printedDocument (plainEffectDocument, folder.path));
}

TEST (ScannerProcess, TakesTheFileTimeFromTheFilesModificationTime)
{
    // The built fixture in place, with whatever time the build gave it.
    const auto plugin = fixturePath ("plain_effect");
    // The word struct is needed because the function stat hides the type of the same name. The
    // empty braces set all fields to zero.
    struct stat info
    {
    };
    ASSERT_EQ (::stat (plugin.c_str(), &info), 0);

    std::ostringstream expected;
    // The cast applies before the multiplication, so the product is computed in 64 bits. A time of
    // 1700000000 seconds becomes 1700000000000 milliseconds and is printed as 18bcfe56800.
    expected << std::hex << (std::uint64_t)info.st_mtime * 1000; // the library keeps whole seconds

    const auto scan = runScanner ({"VST", plugin});
    const auto check = checkOutput (scan.out());

    ASSERT_EQ (check.error, "");
    ASSERT_EQ (check.plugins.size(), 1u);
    EXPECT_EQ (check.value (0, "fileTime"), expected.str());
    EXPECT_EQ (check.value (0, "file"), plugin);
}

// Scans plug-ins installed on the system instead of the fixtures built for these tests. Their
// version and file time depend on the installed package, so single attributes are compared and not
// whole documents.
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

    // Only the first file decides whether to skip. If it is there, the other three are expected
    // too, and a missing one fails the test.
    if (! fs::exists (plugins[0].file))
        GTEST_SKIP() << "dragonfly-reverb-vst is not installed";

    for (const auto& p : plugins)
    {
        SCOPED_TRACE (p.file);
        const auto scan = runScanner ({"VST", p.file});

        EXPECT_EQ (describeEnd (scan.result), "exit status 0");
        // Only the start is compared here; the document behind the begin line is examined through
        // checkOutput.
        EXPECT_THAT (scan.out(), testing::StartsWith (beginScanLine (p.file)));

        const auto check = checkOutput (scan.out());
        ASSERT_EQ (check.error, "");
        // The values below are read from element 0, so there must be exactly one.
        ASSERT_EQ (check.plugins.size(), 1u);

        // The name is the file name without its extension, for example "DragonflyHallReverb-vst",
        // whereas descriptiveName comes from the plug-in.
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
        // Called for the checks it makes on the times; the text it returns is not needed.
        withTimesChecked (scan);

        // A memory error under the sanitizers would have ended the run; this catches reports that did not.
        EXPECT_THAT (scan.err(), testing::Not (testing::HasSubstr ("Sanitizer")));
    }
}
