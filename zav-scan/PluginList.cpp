#include "zav-scan/PluginList.h"

namespace zav
{
namespace
{
template <typename List> auto* lookUp (List& list, const std::string& format, const std::string& file)
{
    for (const auto& key : {PluginFileKey{format, file}, PluginFileKey{{}, file}})
        if (const auto found = list.find (key); found != list.end())
            return &found->second;

    return decltype (&list.begin()->second) (nullptr);
}
} // namespace

const KnownFile* findKnown (const PluginList& list, const std::string& format, const std::string& file)
{
    return lookUp (list, format, file);
}

KnownFile* findKnown (PluginList& list, const std::string& format, const std::string& file)
{
    return lookUp (list, format, file);
}

// In the scanner's layout and in JUCE's, attributes are NAME="VALUE" apart by white space, and a quote inside
// a value is escaped. They are walked one by one: a value may end in a name and =, as "Rob file=" does.
std::string attributeOf (std::string_view element, std::string_view name)
{
    constexpr std::string_view space = " \t\r\n";

    for (auto at = element.find_first_of (space); at != std::string_view::npos;)
    {
        const auto start = element.find_first_not_of (space, at);
        const auto equals = element.find ('=', start);

        if (equals == std::string_view::npos || equals + 1 == element.size() || element[equals + 1] != '"')
            return {};

        const auto end = element.find ('"', equals + 2);

        if (end == std::string_view::npos)
            return {};

        if (element.substr (start, equals - start) == name)
            return std::string (element.substr (equals + 2, end - equals - 2));

        at = end + 1;
    }

    return {};
}
} // namespace zav
