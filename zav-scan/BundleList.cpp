#include "zav-scan/BundleList.h"

#include "client/XmlText.h"
#include "util/FileSystem.h"
#include "zav-scan/PluginSearch.h"
#include "zav-scan/formats/CandidatePieces.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

namespace zav
{
namespace
{
long long hexMilliseconds (const std::string& hex)
{
    return hex.empty() ? -1 : (long long)std::strtoull (hex.c_str(), nullptr, 16);
}

void newestIn (const std::string& path, long long notAfter, std::set<FileIdentity>& visited,
               long long& newest)
{
    const auto status = statusOf (path);

    if (! status.exists())
        return;

    if (const auto time = (long long)status.modifiedMilliseconds; time <= notAfter)
        newest = std::max (newest, time);

    if (! status.isFolder() || ! visited.insert (status.identity).second || linksToFolderAbove (path))
        return;

    std::vector<std::string> names;

    if (listFolder (path, names))
        for (const auto& name : names)
            newestIn (pathInFolder (path, name), notAfter, visited, newest);
}

// A candidate's descriptions, which the list keeps under its pieces, go under the candidate; a piece that
// failed when scanned alone stays blacklisted under its own identifier. Pieces that do not agree (another
// kind, another time), or whose candidate the list already names (edited by hand), stay as they are, so
// that ungrouping gives them back and a scan of the candidate cut short keeps them.
void groupPieces (PluginList& grouped, const std::string& format, const std::string& candidate,
                  const std::vector<std::string>& pieces)
{
    KnownFile known;
    std::vector<PluginList::iterator> taken;

    if (grouped.count ({format, candidate}) != 0)
        return;

    for (const auto& piece : pieces)
    {
        const auto entry = grouped.find ({format, piece});

        if (entry == grouped.end() || entry->second.kind == KnownFile::Kind::blacklisted)
            continue;

        if (entry->second.kind != KnownFile::Kind::plugins ||
            (! known.elements.empty() && entry->second.fileTime != known.fileTime))
            return;

        known.fileTime = entry->second.fileTime;
        known.scanMilliseconds = std::max (known.scanMilliseconds, entry->second.scanMilliseconds);
        known.elements.insert (known.elements.end(), entry->second.elements.begin(),
                               entry->second.elements.end());
        taken.push_back (entry);
    }

    if (known.elements.empty())
        return;

    for (const auto& entry : taken)
        grouped.erase (entry);

    grouped[{format, candidate}] = std::move (known);
}

// The piece a description of a candidate goes under: the element's file; the candidate itself when that
// cannot be read, so that no description is lost.
PluginFileKey pieceOf (const SharedText& element, const PluginFileKey& candidate)
{
    PluginFileKey piece{candidate.format, {}};

    if (! unescapeAttributeValue (attributeOf (element.str(), "file"), piece.file) || piece.file.empty())
        return candidate;

    return piece;
}

// The pieces that the list blacklists: those that failed when scanned alone.
std::vector<std::string> blacklistedPieces (const PluginList& list, const std::string& format,
                                            const std::vector<std::string>& pieces)
{
    std::vector<std::string> failed;

    for (const auto& piece : pieces)
        if (const auto* known = findKnown (list, format, piece);
            known != nullptr && known->kind == KnownFile::Kind::blacklisted)
            failed.push_back (piece);

    return failed;
}
} // namespace

long long newestModificationTime (const std::string& folder, long long notAfter)
{
    std::set<FileIdentity> visited;
    long long newest = -1;
    newestIn (folder, notAfter, visited, newest);
    return newest;
}

bool bundleChangedSinceDescribed (const std::string& bundle, const KnownFile& known)
{
    if (known.kind != KnownFile::Kind::plugins)
        return false;

    long long described = -1;

    for (const auto& element : known.elements)
    {
        const auto time = hexMilliseconds (attributeOf (element.str(), "infoUpdateTime"));
        described = described < 0 ? time : std::min (described, time);
    }

    // A file dated in the future was that new when the bundle was described too: it counts once its date has
    // come, or it would make the bundle look changed on every run.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds> (
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return described < 0 || newestModificationTime (bundle, now) > described;
}

PluginList groupBundles (const PluginList& earlier, const PluginSearch& search)
{
    auto grouped = earlier;

    for (const auto& [format, found] : search.byFormat)
        if (const auto* pieces = piecesOfFormat (format))
            for (const auto& candidate : found.candidates)
                groupPieces (grouped, format, candidate, pieces->piecesOf (candidate, search));

    return grouped;
}

void reuseSplitBundles (std::vector<CandidateOutcome>& reused, std::vector<ScanTarget>& toScan,
                        const PluginList& grouped, const PluginSearch& search, bool retryFailed)
{
    for (auto outcome = reused.begin(); outcome != reused.end();)
    {
        const auto* pieces = piecesOfFormat (outcome->format);
        const auto failed =
            pieces != nullptr && outcome->outcome != Outcome::blacklisted
                ? blacklistedPieces (grouped, outcome->format, pieces->piecesOf (outcome->file, search))
                : std::vector<std::string>();

        if (failed.empty())
            ++outcome;
        else if (retryFailed)
        {
            toScan.push_back ({outcome->format, outcome->file});
            outcome = reused.erase (outcome);
        }
        else
        {
            for (const auto& piece : failed)
                outcome = reused.insert (outcome + 1, pieces->pieceFailedEarlier (piece));

            ++outcome;
        }
    }
}

void forgetPluginsOfRescannedBundles (PluginList& grouped, const PluginSearch& search,
                                      const std::vector<CandidateOutcome>& outcomes)
{
    for (const auto& outcome : outcomes)
        if (const auto* pieces = piecesOfFormat (outcome.format);
            pieces != nullptr && ranToAnEnd (outcome.outcome))
            for (const auto& piece : pieces->piecesOf (outcome.file, search))
                for (const auto& format : {outcome.format, std::string()})
                    grouped.erase ({format, piece});
}

void ungroupBundles (PluginList& list, const PluginSearch& search)
{
    // Only what a run put under a candidate: an entry of the earlier list under any other identifier, a piece
    // or not (a list edited by hand), stays as it is.
    std::set<PluginFileKey> candidates;

    for (const auto& [format, found] : search.byFormat)
        if (piecesOfFormat (format) != nullptr)
            for (const auto& candidate : found.candidates)
                for (const auto& path : pathsOf (found, candidate))
                    candidates.insert ({format, path});

    PluginList pieces;
    std::set<PluginFileKey> fromHolder;

    for (const auto& key : candidates)
    {
        const auto entry = list.find (key);

        if (entry == list.end() || entry->second.kind != KnownFile::Kind::plugins)
            continue;

        const auto held = piecesOfFormat (key.format)->piecesOf (key.file, search);

        // One description per piece, as a JUCE host keeps it: that of the candidate that holds the piece (a
        // bundle scan describes a plug-in that lilv takes from another bundle too), else the first
        // candidate's by path; it replaces what the list said before, so that a piece that two candidates
        // describe, or one whose candidate is scanned on every run, does not gain an element on every run.
        for (const auto& element : entry->second.elements)
        {
            const auto pieceKey = pieceOf (element, key);
            const auto holds = std::find (held.begin(), held.end(), pieceKey.file) != held.end();
            auto [piece, added] = pieces.try_emplace (pieceKey);

            if (! added && (! holds || fromHolder.count (pieceKey) != 0))
                continue;

            if (holds)
                fromHolder.insert (pieceKey);

            piece->second.fileTime = entry->second.fileTime;
            piece->second.scanMilliseconds = entry->second.scanMilliseconds;
            piece->second.elements = {element};
        }

        list.erase (entry);
    }

    for (auto& [key, known] : pieces)
        list[key] = std::move (known);
}
} // namespace zav
