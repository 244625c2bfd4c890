#include "zav-scan/formats/ScanFormat.h"

#include "protocol/ScanProtocol.h"
#include "util/Files.h"

namespace zav
{
namespace
{
class VstFormat final : public ScanFormat
{
public:
    const char* getName() const override { return vstFormat; }

    // LXVST_PATH and VST_PATH replace the usual folders when either is set.
    std::vector<std::string> getDefaultLocationsToSearch (const Environment& environment) const override
    {
        const auto* lxvstPath = environment ("LXVST_PATH");
        const auto* vstPath = environment ("VST_PATH");

        if (lxvstPath != nullptr || vstPath != nullptr)
        {
            auto folders = splitColonList (lxvstPath);
            const auto more = splitColonList (vstPath);
            folders.insert (folders.end(), more.begin(), more.end());
            return folders;
        }

        auto folders =
            usualFolders (environment, {"/.vst", "/.lxvst"},
                          {"/usr/local/lib/vst", "/usr/local/lib/lxvst", "/usr/lib/vst", "/usr/lib/lxvst"});
#ifdef ZAV_MULTIARCH_LIBRARY_FOLDER
        folders.push_back (std::string (ZAV_MULTIARCH_LIBRARY_FOLDER) + "/vst");
#endif
        return folders;
    }

    // A file that is no readable ELF object is the scanner's to judge, and so is one named as a path itself
    // that exports no LADSPA entry point either.
    bool takesSharedObjects() const override
    {
        return true;
    }

    bool takesSharedObject (const ElfEntryPoints& exports, bool named) const override
    {
        return ! exports.readable || exports.vst || (named && ! exports.ladspa);
    }
};
} // namespace

const ScanFormat& vstScanFormat()
{
    static const VstFormat format;
    return format;
}
} // namespace zav
