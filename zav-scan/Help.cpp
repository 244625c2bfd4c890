/*
 * Lays out the help of zav-scan as text: a usage line and description, the arguments and options
 * CLI11 knows, then the sections handed to the constructor. Options and section entries go through
 * the same entry function, which sets a term on the left and its wrapped explanation in a fixed
 * column. The free functions put lists and counts into words and wrap text; the command line's
 * descriptions use them as well.
 */
#include "zav-scan/Help.h"

#include "zav-scan/Platform.h"

#include <algorithm>
#include <sstream>

namespace zav
{
namespace
{
constexpr std::size_t narrowestWidth = 80;
constexpr std::size_t termIndent = 2;
constexpr std::size_t textColumn = 26; // past the longest option term, "-t, --timeout SECONDS"
} // namespace

HelpFormatter::HelpFormatter (std::size_t widthToUse, std::vector<HelpSection> sectionsAfterOptions)
    : width (widthToUse), sections (std::move (sectionsAfterOptions))
{
}

std::string HelpFormatter::make_help (const CLI::App* app, std::string name, CLI::AppFormatMode) const
{
    std::string text =
        "Usage: " + name + " [OPTIONS] [PATH...]\n\n" + wrapWords (app->get_description(), width, 0) + "\n";

    const auto positionals =
        app->get_options ([] (const CLI::Option* option) { return option->get_positional(); });
    const auto named = app->get_options ([] (const CLI::Option* option) { return option->nonpositional(); });

    for (const auto& [title, options] : {std::pair ("Arguments", positionals), std::pair ("Options", named)})
    {
        text += std::string ("\n") + title + ":\n";

        for (const auto* option : options)
            text += entry (optionTerm (*option), option->get_description());
    }

    for (const auto& section : sections)
    {
        text += "\n" + section.title + ":\n";

        for (const auto& [term, explanation] : section.entries)
            text += entry (term, explanation);
    }

    return text;
}

// The term in the left column, its text beside it; a term too wide for the column puts its text below.
std::string HelpFormatter::entry (const std::string& term, const std::string& text) const
{
    const auto left = std::string (termIndent, ' ') + term;

    auto lines = wrapWords (text, width, textColumn);

    // The wrapped text starts with 26 spaces, and the term overwrites the first of them: "  -q,
    // --quiet" takes 13 and leaves 13. The test lets through at most 24 characters, so at least
    // two spaces stay between term and text.
    if (left.size() + 1 < textColumn)
        return lines.replace (0, left.size(), left) + "\n";

    return left + "\n" + lines + "\n";
}

std::string HelpFormatter::optionTerm (const CLI::Option& option) const
{
    if (option.get_positional())
        return option.get_name() + (option.get_items_expected_max() > 1 ? "..." : "");

    std::string term;

    for (const auto& shortName : option.get_snames())
        term += (term.empty() ? "-" : ", -") + shortName;

    for (const auto& longName : option.get_lnames())
        term += (term.empty() ? "--" : ", --") + longName;

    // CLI11's type name includes the descriptions of the option's checks, unless these are empty.
    if (option.get_type_size() != 0)
        term += " " + option.get_type_name();

    return term;
}

// With " or " as the last join, VST, LV2 and LADSPA become "VST, LV2 or LADSPA"; a single item
// stands alone, and no items give an empty text.
std::string listInWords (const std::vector<std::string>& items, const std::string& lastJoin)
{
    std::string text;

    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? lastJoin : ", ") + items[i];

    return text;
}

std::string countInWords (std::size_t count)
{
    static const char* const words[] = {"no",    "one",   "two",  "three", "four",   "five",  "six",
                                        "seven", "eight", "nine", "ten",   "eleven", "twelve"};
    // The table covers 0 to 12; 13 is written as "13".
    return count < std::size (words) ? words[count] : std::to_string (count);
}

std::size_t helpWidth (int fd)
{
    return std::max (terminalColumns (fd), narrowestWidth);
}

// CLI11 2.1 wraps nothing and zav-scan's own JUCE has no word wrap, so this is written here.
std::string wrapWords (const std::string& text, std::size_t width, std::size_t indent)
{
    // Reading word by word turns any run of spaces or line breaks in the text into a single space.
    std::istringstream words (text);
    std::string wrapped (indent, ' ');
    auto lineLength = indent;
    auto lineIsEmpty = true;

    for (std::string word; words >> word;)
    {
        // Lines stay one short of the width: at width 80 and indent 26, 53 characters of text fit.
        // A longer word is not broken but gets a line of its own. The width must be at least 1, or
        // the unsigned subtraction wraps around.
        if (! lineIsEmpty && lineLength + 1 + word.size() > width - 1)
        {
            wrapped += "\n" + std::string (indent, ' ');
            lineLength = indent;
            lineIsEmpty = true;
        }

        if (! lineIsEmpty)
        {
            wrapped += ' ';
            ++lineLength;
        }

        wrapped += word;
        lineLength += word.size();
        lineIsEmpty = false;
    }

    return wrapped;
}
} // namespace zav
