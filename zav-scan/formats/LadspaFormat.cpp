/*
 * Answers the search's questions about LADSPA plug-ins, each of which is a single shared library
 * and never a bundle or a set of pieces. The search asks first for folders, then for file
 * suffixes, and then shows takesModule the symbols a file exports. The one stateless object is
 * reached through ladspaScanFormat, whose address the list of formats keeps.
 */
#include "zav-scan/formats/ScanFormat.h"

#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"
#include "zav-scan/Platform.h"
#include "zav-scan/formats/PlatformFormats.h"

#include <algorithm>

namespace zav
{
namespace
{
// As JUCE's File reads a folder of LADSPA_PATH: a leading ~ or ~/ is the home folder, ~name/ that user's.
std::string withHomeExpanded (const std::string& folder, const Environment& environment)
{
    if (folder.empty() || folder[0] != '~')
        return folder;

    // Without a slash the whole rest is the user's name. "~bob/fx" gives slash 4, user "bob" and
    // the tail "/fx"; "~" gives slash 1, an empty user and an empty tail.
    const auto slash = std::min (folder.find ('/'), folder.size());
    const auto user = folder.substr (1, slash - 1);
    std::string home;

    // HOME is asked only for a bare ~. When it is unset, homeOfUser is asked with an empty name,
    // and a folder whose home is not found stays as written.
    if (const auto* variable = environment ("HOME"); user.empty() && variable != nullptr)
        home = variable;
    else if (const auto found = homeOfUser (user))
        home = *found;
    else
        return folder;

    return home + folder.substr (slash);
}

class LadspaFormat final : public ScanFormat
{
public:
    const char* getName() const override { return ladspaFormat; }

    std::vector<EntrySymbol> getEntrySymbols() const override
    {
        return {{"ladspa_descriptor", SymbolKind::function}};
    }

    std::vector<std::string_view> getFileSuffixes() const override { return {".so"}; }

    // LADSPA_PATH replaces the usual folders, as JUCE's LADSPA host reads it.
    std::vector<std::string> getDefaultLocationsToSearch (const Environment& environment) const override
    {
        // A variable that is set but empty still counts as set, so the usual folders are left out
        // then too.
        if (const auto* variable = environment ("LADSPA_PATH"))
        {
            std::vector<std::string> folders;

            for (const auto& folder : splitPathList (variable))
                folders.push_back (withHomeExpanded (folder, environment));

            return folders;
        }

        return ladspaUsualFolders (environment);
    }

    bool isBundle (const std::string&) const override { return false; }

    void addBundles (const std::vector<std::string>& bundles, const std::vector<std::string>&,
                     PluginSearch& search) const override
    {
        addBundlesAsCandidates (*this, bundles, search);
    }

    // Unlike the VST formats, this one does not take a file for being unreadable or for being
    // named as a path: the exported symbol alone decides.
    bool takesModule (const ModuleExports& exports, bool) const override
    {
        return exports.exportsAnyOf (getEntrySymbols());
    }

    bool pluginNeedsRescanning (const std::string&, const KnownFile&) const override { return false; }

    bool doesPluginStillExist (const std::string& file) const override { return fileMayStillExist (file); }

    const CandidatePieces* getPieces() const override { return nullptr; }

    std::vector<std::string> getScannerEnvironment (const Environment&) const override { return {}; }
};
} // namespace

const ScanFormat& ladspaScanFormat()
{
    static const LadspaFormat format;
    return format;
}
} // namespace zav
