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
} // namespace zav
