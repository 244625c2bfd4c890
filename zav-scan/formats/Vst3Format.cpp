#include "zav-scan/formats/ScanFormat.h"

#include "protocol/ScanProtocol.h"
#include "util/Files.h"
#include "zav-scan/BundleList.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace zav
{
namespace
{
bool endsWithIgnoringCase (const std::string& text, std::string_view ending)
{
    if (text.size() < ending.size())
        return false;

    return std::equal (ending.begin(), ending.end(), text.end() - (std::ptrdiff_t)ending.size(),
                       [] (char a, char b)
                       { return std::tolower ((unsigned char)a) == std::tolower ((unsigned char)b); });
}

class Vst3Format final : public ScanFormat
{
public:
    const char* getName() const override { return vst3Format; }

    // As JUCE's VST3 host: VST3_PATH's folders come before the usual ones, not instead of them.
    std::vector<std::string> getDefaultLocationsToSearch (const Environment& environment) const override
    {
        auto folders = splitColonList (environment ("VST3_PATH"));
        const auto usual = usualFolders (environment, {"/.vst3"}, {"/usr/local/lib/vst3", "/usr/lib/vst3"});
        folders.insert (folders.end(), usual.begin(), usual.end());
        return folders;
    }

    bool isBundle (const std::string& folder) const override
    {
        return endsWithIgnoringCase (folder, ".vst3");
    }

    bool pluginNeedsRescanning (const std::string& bundle, const KnownFile& known) const override
    {
        return bundleChangedSinceDescribed (bundle, known);
    }
};
} // namespace

const ScanFormat& vst3ScanFormat()
{
    static const Vst3Format format;
    return format;
}
} // namespace zav
