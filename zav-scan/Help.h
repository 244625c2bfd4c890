#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <utility>
#include <vector>

namespace zav
{
/** A titled list of terms, each with its explanation, shown after the options (exit statuses, examples). */
struct HelpSection
{
    std::string title;
    std::vector<std::pair<std::string, std::string>> entries;
};

/** Lays out zav-scan's help for a person: wrapped to a width, option names with their value's name only (no
    type or validator text of CLI11's), and the sections after the options. */
class HelpFormatter : public CLI::Formatter
{
public:
    HelpFormatter (std::size_t width, std::vector<HelpSection> sectionsAfterOptions);

    std::string make_help (const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;

private:
    std::string entry (const std::string& term, const std::string& text) const;
    std::string optionTerm (const CLI::Option& option) const;

    std::size_t width;
    std::vector<HelpSection> sections;
};

/** The items as a sentence lists them, such as "VST, VST3, LV2 or LADSPA" with the last join " or ". */
std::string listInWords (const std::vector<std::string>& items, const std::string& lastJoin);

/** A count as a sentence writes it: "four" up to twelve, digits past that. */
std::string countInWords (std::size_t count);

/** The width help is wrapped to: that of the terminal on fd when it is wider than 80 columns, else 80. */
std::size_t helpWidth (int fd);

/** The words of text in lines shorter than width bytes (the last column makes some terminals wrap), each
    starting with indent blanks; a word longer than a line gets a line of its own. */
std::string wrapWords (const std::string& text, std::size_t width, std::size_t indent);
} // namespace zav
