#pragma once

#include "zav-scan/PluginFileSearch.h"
#include "zav-scan/formats/ScanFormat.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zav
{
/** What one scanner run is asked to scan: a format, as the protocol names it, and the file, bundle folder or
    identifier it is given. */
struct ScanTarget
{
    std::string format;
    std::string identifier;
};

/** What one format's search found beyond its candidates (an LV2 bundle's plug-in URIs), which that format
    alone makes and reads. */
class ScanFormatState
{
public:
    virtual ~ScanFormatState() = default;
};

/** The candidates of each format found under some paths. */
struct PluginSearch
{
    // Each wanted format's candidates, sorted.
    std::map<std::string, CandidatePaths> byFormat;
    // Each format's own state, by the format that made it.
    std::map<const ScanFormat*, std::unique_ptr<ScanFormatState>> formatStates;
    std::vector<std::string> warnings;
    std::vector<std::string> passedOver; // each shared object no wanted format takes: "PATH: why"
    // Failed on a given path that is no candidate of a wanted format, nor a folder.
    Result result = Result::ok();

    /** The format's state, made as a State on the first call; only that format calls this with its type. */
    template <typename State> State& stateOf (const ScanFormat& format)
    {
        auto& state = formatStates[&format];

        if (state == nullptr)
            state = std::make_unique<State>();

        return static_cast<State&> (*state);
    }

    /** The format's state, or null when its search made none; it lives as long as this search. */
    template <typename State> const State* stateOf (const ScanFormat& format) const
    {
        const auto state = formatStates.find (&format);
        return state != formatStates.end() ? static_cast<const State*> (state->second.get()) : nullptr;
    }
};

/** Finds the candidates of the wanted formats under the paths: a folder that a format takes as a bundle is
    its candidate and is not searched further; a file named as a format's files are (`*.so`) goes to each such
    format that takes it by the entry symbols it exports. */
PluginSearch findPlugins (const std::vector<const ScanFormat*>& formats,
                          const std::vector<std::string>& paths, bool pathsMustExist);

/** Like findPlugins, each format over its own default folders. */
PluginSearch findPluginsInDefaultFolders (const std::vector<const ScanFormat*>& formats,
                                          const Environment& environment);

/** Orders the targets so that a bundle of more plug-ins, whose scan takes longer, starts before one of fewer
    and before the other candidates; otherwise the order stays. */
void startLargestBundlesFirst (std::vector<ScanTarget>& targets, const PluginSearch& search);
} // namespace zav
