#pragma once

#include "client/ScanOutcome.h"
#include "zav-scan/formats/ScanFormat.h"

#include <string>
#include <string_view>
#include <vector>

namespace zav
{

/**
    How a format whose candidates are made of pieces (an LV2 bundle of plug-ins) has them scanned and listed.
    A candidate is scanned whole; when that scan fails, its pieces are scanned each alone (ScanPasses), and
    the candidate takes over their outcomes. The list keeps a candidate's descriptions under its pieces,
    where a host asks for them, and a run reads them under the candidate (BundleList). The format's search
    records which pieces each candidate holds; the format decides everything here, and zav-scan's run only
    when each is asked.
*/
class CandidatePieces
{
public:
    virtual ~CandidatePieces() = default;

    /** The pieces of a candidate, by what the format's search found; none when it is not made of pieces. */
    virtual std::vector<std::string> piecesOf (const std::string& candidate,
                                               const PluginSearch& search) const = 0;

    /** True when a candidate whose scan ended so has its pieces scanned alone. */
    virtual bool splitsAfter (Outcome wholeScan) const = 0;

    /** NAME=value entries the scans of the pieces of these candidates need on top of the run's, so that the
        scanner finds each piece where its candidate is. */
    virtual std::vector<std::string> environmentForPieces (const std::vector<std::string>& candidates,
                                                           const Environment& environment) const = 0;

    /** NAME=value entries for the scan of a part of the candidate, asked by one of its pieces, that tell the
        scanner where the candidate is, by what the format's search found; none where it cannot vouch. */
    virtual std::vector<std::string> environmentForPart (const std::string& candidate,
                                                         const PluginSearch& search) const = 0;

    /** Gives a split candidate the outcome of its pieces' scans (pieces to end, in the order of piecesOf);
        those that failed alone are moved to failedAlone, to be blacklisted by themselves. */
    virtual void takeOverPieces (CandidateOutcome& whole, std::vector<CandidateOutcome>::iterator pieces,
                                 std::vector<CandidateOutcome>::iterator end,
                                 std::vector<CandidateOutcome>& failedAlone) const = 0;

    /** The outcome that keeps blacklisted a piece that failed alone on an earlier run, while its candidate's
        description is reused. */
    virtual CandidateOutcome pieceFailedEarlier (const std::string& piece) const = 0;
};

/** The pieces of the format of that name, or null when it has none or there is no such format. */
const CandidatePieces* piecesOfFormat (std::string_view formatName);
} // namespace zav
