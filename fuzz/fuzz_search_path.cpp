// The folders zav-scan searches when it is given no path: LV2_PATH as zav-scan and the scanner read it
// (lv2/Lv2SearchPath), LADSPA_PATH as JUCE's LADSPA host reads it, and the LV2 search path that the scans
// of a split bundle's plug-ins get. Each folder comes from one entry of the path with each variable or home
// folder in it expanded once, never again inside a value. The input is an environment, entries ended by NUL
// bytes as in /proc/PID/environ; an entry without '=' is a bundle whose plug-ins are scanned alone.
#include "util/FileSystem.h"
#include "zav-scan/formats/CandidatePieces.h"
#include "zav-scan/formats/ScanFormat.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace
{
// An environment is the user's own, so no bound on what it expands to is zav-scan's to keep; this keeps the
// target's work within what a run of a few milliseconds does (ARG_MAX allows a path of 128 KiB with 64 Ki
// variables in it, each of 128 KiB).
constexpr std::size_t expansionBudget = 16 << 20;

// The longest home folder a user of the system may have, as a bound of what ~name/ expands to.
constexpr std::size_t longestHome = 4096;

void checkExpandedOnce (const char* variable, const std::vector<std::string>& folders, const char* path,
                        std::size_t perCharacter, std::size_t plus)
{
    const auto entries = zav::splitPathList (path);

    if (folders.size() != entries.size())
    {
        std::fprintf (stderr, "%s gives %zu folders for %zu entries\n", variable, folders.size(),
                      entries.size());
        std::abort();
    }

    for (std::size_t i = 0; i < folders.size(); ++i)
    {
        if (folders[i].size() > entries[i].size() * perCharacter + plus)
        {
            std::fprintf (stderr, "%s's entry %s expands to more than one level of values\n", variable,
                          entries[i].c_str());
            std::abort();
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view input (reinterpret_cast<const char*> (data), size);
    std::map<std::string, std::string> variables;
    std::vector<std::string> bundles;
    std::size_t longestValue = 0;

    for (std::size_t start = 0; start < input.size();)
    {
        const auto end = std::min (input.find ('\0', start), input.size());
        const auto entry = input.substr (start, end - start);
        const auto equals = entry.find ('=');

        if (equals == std::string_view::npos)
            bundles.emplace_back (entry);
        else
            variables.try_emplace (std::string (entry.substr (0, equals)), entry.substr (equals + 1));

        longestValue = std::max (longestValue, entry.size());
        start = end + 1;
    }

    const zav::Environment environment = [&variables] (const char* name) -> const char*
    {
        const auto found = variables.find (name);
        return found != variables.end() ? found->second.c_str() : nullptr;
    };

    if (const auto* lv2Path = environment ("LV2_PATH"))
    {
        const auto expansions =
            (std::size_t)std::count_if (lv2Path, lv2Path + std::string_view (lv2Path).size(),
                                        [] (char c) { return c == '$' || c == '~'; });

        if (expansions * longestValue > expansionBudget)
            return 0;
    }

    const auto& lv2 = zav::lv2ScanFormat();
    const auto lv2Folders = lv2.getDefaultLocationsToSearch (environment);

    if (const auto* lv2Path = environment ("LV2_PATH"))
        checkExpandedOnce ("LV2_PATH", lv2Folders, lv2Path, longestValue + 1, longestHome);

    if (const auto* pieces = lv2.getPieces())
        pieces->environmentForPieces (bundles, environment);

    const auto ladspaFolders = zav::ladspaScanFormat().getDefaultLocationsToSearch (environment);

    if (const auto* ladspaPath = environment ("LADSPA_PATH"))
        checkExpandedOnce ("LADSPA_PATH", ladspaFolders, ladspaPath, 1, std::max (longestValue, longestHome));

    return 0;
}
