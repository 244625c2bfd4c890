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

// In the scanner's layout and in JUCE's, each attribute follows white space and a quote inside a value is
// escaped, so the name followed by =" is found only where the attribute is.
std::string attributeOf (std::string_view element, std::string_view name)
{
    const auto key = std::string (name) + "=\"";

    for (auto at = element.find (key); at != std::string_view::npos; at = element.find (key, at + 1))
    {
        if (at == 0 || (element[at - 1] != ' ' && element[at - 1] != '\n'))
            continue;

        const auto start = at + key.size();
        const auto end = element.find ('"', start);
        return end == std::string_view::npos ? std::string()
                                             : std::string (element.substr (start, end - start));
    }

    return {};
}
} // namespace zav
