/*
 * Checks the XML text that zav::createResultDocument and zav::createPluginElement make from
 * juce::PluginDescription objects. Most tests take one fixed description, change the fields they
 * are about and compare the whole document or a single element with literal text, so the expected
 * strings depend on attribute order, escaping and line wrapping together. The last test goes the
 * other way: it fills descriptions with random values, parses the document with juce::XmlDocument
 * and compares each field. The tests share no state but the constant root tag name.
 */
#include "scan/ResultDocument.h"

#include <gmock/gmock.h>

#include <random>

namespace
{
const char* const rootTagName = "VALIDPLUGINDESCRIPTIONS";

// The baseline has equal names and equal ids, so neither descriptiveName nor uniqueId is written
// unless a test makes the pair differ. The lengths of its values also decide where lines wrap, so
// changing one can move the line breaks in the expected texts.
juce::PluginDescription fooDescription()
{
    juce::PluginDescription description;
    description.name = "Foo";
    description.descriptiveName = "Foo";
    description.pluginFormatName = "VST";
    description.category = "Effect";
    description.manufacturerName = "Acme";
    description.version = "1.0.0";
    description.fileOrIdentifier = "/Library/Audio/Plug-Ins/VST/Foo.vst";
    description.uniqueId = description.deprecatedUid = 0x466f6f21;
    description.isInstrument = false;
    // The two times differ by one millisecond, so a document that swapped fileTime and
    // infoUpdateTime would not match.
    description.lastFileModTime = juce::Time (0x15f0a1b2c3dLL);
    description.lastInfoUpdateTime = juce::Time (0x15f0a1b2c3eLL);
    description.numInputChannels = 2;
    description.numOutputChannels = 2;
    description.hasSharedContainer = false;
    return description;
}

std::string documentFor (std::initializer_list<juce::PluginDescription> descriptions)
{
    // The array owns its elements and deletes them, hence the heap copies of the descriptions
    // below.
    juce::OwnedArray<juce::PluginDescription> results;

    for (const auto& description : descriptions)
        results.add (new juce::PluginDescription (description));

    return zav::createResultDocument (rootTagName, results).toStdString();
}

// The one PLUGIN element written at indentation 0, so its continuation lines start after 7 spaces.
std::string elementText (const juce::PluginDescription& description)
{
    return zav::createPluginElement (description)
        ->toString (juce::XmlElement::TextFormat().withoutHeader())
        .toStdString();
}

// Sets both names, so that no descriptiveName attribute comes between name and format; the tests
// rely on format following name directly.
juce::PluginDescription withName (juce::String name)
{
    auto description = fooDescription();
    description.name = description.descriptiveName = name;
    return description;
}
} // namespace

TEST (ResultDocument, MatchesTheReferenceDocumentByteForByte)
{
    // A line breaks before the next attribute once more than 60 bytes of attributes are on it. The
    // first four take 11 + 13 + 18 + 20 = 62, so version starts a new line; version and file take
    // 16 + 43 = 59, so uid still fits behind them.
    EXPECT_EQ (documentFor ({fooDescription()}),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
               "\r\n"
               "<VALIDPLUGINDESCRIPTIONS>\r\n"
               "  <PLUGIN name=\"Foo\" format=\"VST\" category=\"Effect\" manufacturer=\"Acme\"\r\n"
               "          version=\"1.0.0\" file=\"/Library/Audio/Plug-Ins/VST/Foo.vst\" uid=\"466f6f21\"\r\n"
               "          isInstrument=\"0\" fileTime=\"15f0a1b2c3d\" infoUpdateTime=\"15f0a1b2c3e\"\r\n"
               "          numInputs=\"2\" numOutputs=\"2\" isShell=\"0\"/>\r\n"
               "</VALIDPLUGINDESCRIPTIONS>\r\n");
}

TEST (ResultDocument, WritesAnEmptyRootWhenNothingWasFound)
{
    // An empty list still gives a complete document, with the root written as a self-closing tag.
    EXPECT_EQ (documentFor ({}),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<VALIDPLUGINDESCRIPTIONS/>\r\n");
}

TEST (ResultDocument, WritesOneElementPerDescriptionInListOrder)
{
    // Changes a flag, a channel count and the shell flag along with the name, so that values taken
    // from the wrong description would show; isShell comes from hasSharedContainer.
    auto second = fooDescription();
    second.name = second.descriptiveName = "Bar";
    second.isInstrument = true;
    second.numInputChannels = 0;
    second.hasSharedContainer = true;

    EXPECT_EQ (documentFor ({fooDescription(), second}),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
               "\r\n"
               "<VALIDPLUGINDESCRIPTIONS>\r\n"
               "  <PLUGIN name=\"Foo\" format=\"VST\" category=\"Effect\" manufacturer=\"Acme\"\r\n"
               "          version=\"1.0.0\" file=\"/Library/Audio/Plug-Ins/VST/Foo.vst\" uid=\"466f6f21\"\r\n"
               "          isInstrument=\"0\" fileTime=\"15f0a1b2c3d\" infoUpdateTime=\"15f0a1b2c3e\"\r\n"
               "          numInputs=\"2\" numOutputs=\"2\" isShell=\"0\"/>\r\n"
               "  <PLUGIN name=\"Bar\" format=\"VST\" category=\"Effect\" manufacturer=\"Acme\"\r\n"
               "          version=\"1.0.0\" file=\"/Library/Audio/Plug-Ins/VST/Foo.vst\" uid=\"466f6f21\"\r\n"
               "          isInstrument=\"1\" fileTime=\"15f0a1b2c3d\" infoUpdateTime=\"15f0a1b2c3e\"\r\n"
               "          numInputs=\"0\" numOutputs=\"2\" isShell=\"1\"/>\r\n"
               "</VALIDPLUGINDESCRIPTIONS>\r\n");
}

// ` name="..."` takes 8 bytes besides the value, so a value written in 52 bytes brings the count to 60.
TEST (ResultDocument, WrapsOnlyOnceTheCountPassesSixty)
{
    // What counts is the value as written, after escaping: & becomes the five bytes of &amp;, so
    // 47 letters and & make 52, and &#220; takes six, so 46 letters and that character make 52 as
    // well. Each pair of cases sits on either side of the limit.
    const struct
    {
        juce::String name;
        bool formatOnNextLine;
    } cases[] = {
        {juce::String::repeatedString ("n", 52), false},
        {juce::String::repeatedString ("n", 53), true},
        {juce::String::repeatedString ("n", 47) + "&", false},
        {juce::String::repeatedString ("n", 48) + "&", true},
        {juce::String::repeatedString ("n", 46) + juce::String::fromUTF8 ("\xc3\x9c"), false}, // &#220;
        {juce::String::repeatedString ("n", 47) + juce::String::fromUTF8 ("\xc3\x9c"), true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.toStdString());
        // Both alternatives begin with the quote that closes name, so they tell a line break from
        // a single space at exactly that place.
        EXPECT_THAT (elementText (withName (c.name)),
                     testing::HasSubstr (c.formatOnNextLine ? "\"\r\n        format=\"" : "\" format=\""));
    }
}

TEST (ResultDocument, IndentsContinuationLinesUnderTheFirstAttribute)
{
    // Inside the document the element is indented by 2, so the continuation line has 10 spaces:
    // those 2 and the 8 columns of "<PLUGIN ". An element written on its own has 8.
    EXPECT_THAT (documentFor ({withName (juce::String::repeatedString ("n", 53))}),
                 testing::HasSubstr ("\"\r\n          format=\"VST\""));
}

TEST (ResultDocument, NeverSplitsALongValue)
{
    // The count is looked at only between attributes, so a value far beyond 60 bytes stays whole
    // and the break comes after its closing quote.
    const auto name = juce::String::repeatedString ("x", 300);
    EXPECT_THAT (elementText (withName (name)),
                 testing::StartsWith ("<PLUGIN name=\"" + name.toStdString() + "\"\r\n"));
}

TEST (ResultDocument, EscapesAttributeValuesIntoPlainAscii)
{
    // Tab, line feed and carriage return must be written as references, because an XML parser may
    // turn raw ones in an attribute into spaces. A character beyond the BMP gives one reference to
    // its code point, U+1F3B9 as 127929, not two surrogates. The apostrophe can stay, as values
    // stand in double quotes.
    const struct
    {
        const char* utf8;
        const char* written;
    } cases[] = {
        {"&", "&amp;"},
        {"\"", "&quot;"},
        {"<", "&lt;"},
        {">", "&gt;"},
        {"^", "&#94;"},
        {"`", "&#96;"},
        {"\x7f", "&#127;"},
        {"\x01", "&#1;"},
        {"\t", "&#9;"},
        {"\n", "&#10;"},
        {"\r", "&#13;"},
        {"\xc3\x9c", "&#220;"},
        {"\xe2\x82\xac", "&#8364;"},
        {"\xf0\x9f\x8e\xb9", "&#127929;"},
        {"'", "'"},
        {"a-Z_0 9/.,;:!?()[]{}~|@#$%*+=\\", "a-Z_0 9/.,;:!?()[]{}~|@#$%*+=\\"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.utf8);
        // Matching on to the next attribute's name makes sure that nothing follows the expected
        // value.
        EXPECT_THAT (elementText (withName (juce::String::fromUTF8 (c.utf8))),
                     testing::StartsWith (std::string ("<PLUGIN name=\"") + c.written + "\" format="));
    }
}

TEST (ResultDocument, WritesUniqueIdAsUnsignedHex)
{
    // The id is a signed int written by its 32-bit pattern, without a sign or leading zeros: -1
    // gives ffffffff, and 16 gives 10.
    const struct
    {
        int uid;
        const char* attribute;
    } cases[] = {{0, "uid=\"0\""},
                 {16, "uid=\"10\""},
                 {-1, "uid=\"ffffffff\""},
                 {std::numeric_limits<int>::min(), "uid=\"80000000\""}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.uid);
        auto description = fooDescription();
        description.uniqueId = description.deprecatedUid = c.uid;
        EXPECT_THAT (elementText (description), testing::HasSubstr (c.attribute));
    }
}

// As JUCE's own XML has them: uid is deprecatedUid, uniqueId follows it where JUCE's format gives two ids.
TEST (ResultDocument, WritesJucesSecondIdAfterUidOnlyWhereItDiffers)
{
    auto description = fooDescription();
    description.pluginFormatName = "VST3";
    description.deprecatedUid = 0x48fad344;
    // The literal is larger than the greatest int, so it needs the cast; the id becomes negative
    // and is still written as its eight hex digits.
    description.uniqueId = static_cast<int> (0xf1b30a16);
    // On a single line the attributes can be matched as neighbours. Wrapped, version, file and uid
    // would take 16 + 43 + 15 = 74 bytes and push uniqueId to the next line.
    const auto oneLine = juce::XmlElement::TextFormat().singleLine().withoutHeader();
    EXPECT_THAT (zav::createPluginElement (description)->toString (oneLine).toStdString(),
                 testing::HasSubstr ("uid=\"48fad344\" uniqueId=\"f1b30a16\" isInstrument="));

    description.uniqueId = description.deprecatedUid;
    EXPECT_THAT (elementText (description), testing::Not (testing::HasSubstr ("uniqueId")));
}

TEST (ResultDocument, WritesTimesAsUnsignedHexMilliseconds)
{
    auto description = fooDescription();
    description.lastFileModTime = juce::Time (0);
    // A negative time shows the full 64-bit pattern, sixteen digits, where a 32-bit conversion
    // would give only eight.
    description.lastInfoUpdateTime = juce::Time (-1);

    const auto text = elementText (description);
    EXPECT_THAT (text, testing::HasSubstr (" fileTime=\"0\" "));
    // No space is expected after this value: isInstrument, fileTime and infoUpdateTime take 17 +
    // 13 + 34 = 64 bytes, so a line break follows.
    EXPECT_THAT (text, testing::HasSubstr (" infoUpdateTime=\"ffffffffffffffff\""));
}

TEST (ResultDocument, WritesDescriptiveNameOnlyWhenItDiffers)
{
    // The comparison is exact: a difference in case counts, and an empty descriptive name beside a
    // non-empty name is written as an empty attribute, not left out. Only equal names, two empty
    // ones included, drop it.
    const struct
    {
        const char* name;
        const char* descriptiveName;
        const char* expectedStart;
    } cases[] = {
        {"Foo", "Foo", "<PLUGIN name=\"Foo\" format="},
        {"Foo", "foo", "<PLUGIN name=\"Foo\" descriptiveName=\"foo\" format="},
        {"Foo", "", "<PLUGIN name=\"Foo\" descriptiveName=\"\" format="},
        {"", "Foo", "<PLUGIN name=\"\" descriptiveName=\"Foo\" format="},
        {"", "", "<PLUGIN name=\"\" format="},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + "|" + c.descriptiveName);
        auto description = fooDescription();
        description.name = c.name;
        description.descriptiveName = c.descriptiveName;
        EXPECT_THAT (elementText (description), testing::StartsWith (c.expectedStart));
    }
}

TEST (ResultDocument, KeepsEmptyTextAttributes)
{
    juce::PluginDescription empty;
    // Empty values keep their attributes and count towards the wrapping: the first six take 8 + 10
    // + 12 + 16 + 11 + 8 = 65 bytes, so uid starts the second line.
    EXPECT_EQ (elementText (empty),
               "<PLUGIN name=\"\" format=\"\" category=\"\" manufacturer=\"\" version=\"\" file=\"\"\r\n"
               "        uid=\"0\" isInstrument=\"0\" fileTime=\"0\" infoUpdateTime=\"0\" numInputs=\"0\"\r\n"
               "        numOutputs=\"0\" isShell=\"0\"/>\r\n");
}

namespace
{
// Returns 0 to 80 characters, so that both empty values and values longer than the wrapping limit
// occur. The generator is taken by reference, as each call must advance the caller's sequence.
juce::String randomText (std::mt19937& random)
{
    // Mostly ASCII with the characters that need escaping, plus controls, BMP and supplementary letters.
    static const juce::juce_wchar specials[] = {'&',  '"',    '<',    '>',     '^',      '`',
                                                '\'', 0x7f,   '\n',   '\r',    '\t',     0x01,
                                                0xdc, 0x20ac, 0xfffd, 0x1f3b9, 0x10ffff, ' '};
    juce::String text;
    const auto length = std::uniform_int_distribution<int> (0, 80) (random);

    for (int i = 0; i < length; ++i)
    {
        // Of ten kinds, six give printable ASCII, three one of the specials and one a character
        // from 0xa0 to 0xd7ff. That range ends just before the surrogates, which are not
        // characters on their own, and no kind gives 0, which would end a juce::String.
        const auto kind = std::uniform_int_distribution<int> (0, 9) (random);

        if (kind < 6)
            text += juce::String::charToString (
                std::uniform_int_distribution<juce::juce_wchar> (0x20, 0x7e) (random));
        else if (kind < 9)
            text += juce::String::charToString (
                specials[std::uniform_int_distribution<size_t> (0, std::size (specials) - 1) (random)]);
        else
            text += juce::String::charToString (
                std::uniform_int_distribution<juce::juce_wchar> (0xa0, 0xd7ff) (random));
    }

    return text;
}
} // namespace

TEST (ResultDocument, ParsesBackToTheSameValues)
{
    // The fixed seed makes a failing round come again on the next run.
    std::mt19937 random (20261231);

    for (int round = 0; round < 300; ++round)
    {
        juce::OwnedArray<juce::PluginDescription> results;

        // Draws 0 to 3 and runs the body that many times, so some rounds check the empty root.
        for (int i = std::uniform_int_distribution<int> (0, 3) (random); --i >= 0;)
        {
            auto* description = results.add (new juce::PluginDescription());
            description->name = randomText (random);
            // Equal in about half of the cases, so that both the omitted and the written attribute
            // are tested; the ids below are drawn the same way.
            description->descriptiveName = random() % 2 == 0 ? description->name : randomText (random);
            description->pluginFormatName = randomText (random);
            description->category = randomText (random);
            description->manufacturerName = randomText (random);
            description->version = randomText (random);
            description->fileOrIdentifier = randomText (random);
            description->deprecatedUid = static_cast<int> (random());
            description->uniqueId =
                random() % 2 == 0 ? description->deprecatedUid : static_cast<int> (random());
            description->isInstrument = random() % 2 == 0;
            // The shift gives times of up to 52 bits, which a conversion through 32 bits would
            // damage; infoUpdateTime stays below 2^32.
            description->lastFileModTime = juce::Time (static_cast<juce::int64> (random()) << 20);
            description->lastInfoUpdateTime = juce::Time (static_cast<juce::int64> (random()));
            description->numInputChannels = static_cast<int> (random() % 64);
            description->numOutputChannels = static_cast<int> (random() % 64);
            description->hasSharedContainer = random() % 2 == 0;
        }

        const auto document = zav::createResultDocument (rootTagName, results);
        SCOPED_TRACE (document.toStdString());

        // Looks at the entire document, so a character left unescaped in whichever attribute is
        // found here, before parsing could hide it.
        for (auto character : document)
            ASSERT_LT (static_cast<juce::uint32> (character), 0x80u);

        // Parsing gives a null pointer for text that is not well-formed. These checks are
        // assertions because the loop below dereferences the root and one child per description.
        const auto root = juce::XmlDocument::parse (document);
        ASSERT_NE (root, nullptr);
        ASSERT_EQ (root->getTagName(), rootTagName);
        ASSERT_EQ (root->getNumChildElements(), results.size());

        for (int i = 0; i < results.size(); ++i)
        {
            const auto& expected = *results[i];
            const auto* element = root->getChildElement (i);
            EXPECT_EQ (element->getTagName(), "PLUGIN");
            EXPECT_EQ (element->getStringAttribute ("name"), expected.name);
            EXPECT_EQ (element->hasAttribute ("descriptiveName"), expected.descriptiveName != expected.name);
            // The fallback is the rule a reader of the document has to follow: without
            // descriptiveName, the name stands for it. The line before checks that the attribute
            // is missing exactly when the two are equal.
            EXPECT_EQ (element->getStringAttribute ("descriptiveName", expected.name),
                       expected.descriptiveName);
            EXPECT_EQ (element->getStringAttribute ("format"), expected.pluginFormatName);
            EXPECT_EQ (element->getStringAttribute ("category"), expected.category);
            EXPECT_EQ (element->getStringAttribute ("manufacturer"), expected.manufacturerName);
            EXPECT_EQ (element->getStringAttribute ("version"), expected.version);
            EXPECT_EQ (element->getStringAttribute ("file"), expected.fileOrIdentifier);
            // Reading the hex digits back into a signed int restores negative ids, ffffffff as -1.
            EXPECT_EQ (element->getStringAttribute ("uid").getHexValue32(), expected.deprecatedUid);
            EXPECT_EQ (element->hasAttribute ("uniqueId"), expected.uniqueId != expected.deprecatedUid);
            // A missing uniqueId means that it equals uid, so uid's text is the fallback.
            EXPECT_EQ (
                element->getStringAttribute ("uniqueId", element->getStringAttribute ("uid")).getHexValue32(),
                expected.uniqueId);
            EXPECT_EQ (element->getBoolAttribute ("isInstrument"), expected.isInstrument);
            // Needs the 64-bit reader, since the file times drawn above go beyond 32 bits.
            EXPECT_EQ (element->getStringAttribute ("fileTime").getHexValue64(),
                       expected.lastFileModTime.toMilliseconds());
            EXPECT_EQ (element->getStringAttribute ("infoUpdateTime").getHexValue64(),
                       expected.lastInfoUpdateTime.toMilliseconds());
            EXPECT_EQ (element->getIntAttribute ("numInputs"), expected.numInputChannels);
            EXPECT_EQ (element->getIntAttribute ("numOutputs"), expected.numOutputChannels);
            EXPECT_EQ (element->getBoolAttribute ("isShell"), expected.hasSharedContainer);
        }
    }
}
