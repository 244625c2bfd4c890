#include "zav-scan/formats/ScanFormat.h"

#include "protocol/ScanProtocol.h"
#include "util/Files.h"

namespace zav
{
namespace
{
class LadspaFormat final : public ScanFormat
{
public:
    const char* getName() const override { return ladspaFormat; }

    // LADSPA_PATH replaces the usual folders, as JUCE's LADSPA host reads it.
    std::vector<std::string> getDefaultLocationsToSearch (const Environment& environment) const override
    {
        if (const auto* variable = environment ("LADSPA_PATH"))
            return splitColonList (variable);

        return usualFolders (environment, {"/.ladspa"}, {"/usr/local/lib/ladspa", "/usr/lib/ladspa"});
    }

    bool takesSharedObjects() const override { return true; }

    bool takesSharedObject (const ElfEntryPoints& exports, bool) const override { return exports.ladspa; }
};
} // namespace

const ScanFormat& ladspaScanFormat()
{
    static const LadspaFormat format;
    return format;
}
} // namespace zav
