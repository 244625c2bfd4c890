#pragma once

#include "client/ScanOutcome.h"
#include "zav-scan/PluginSearch.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zav
{
/** What a run did, for the people and tools that read its report. */
struct RunReport
{
    std::vector<CandidateOutcome> outcomes; // one per candidate, by path
    std::chrono::milliseconds elapsed{0};
    bool interrupted = false;
    std::vector<std::string> notes;           // what a person should know besides the outcomes
    std::optional<std::size_t> pluginsListed; // the PLUGIN elements of the list written, if one was
};

/** Returns the summary a person reads at the end: the files and the plug-ins listed, then how many files
    were reused from the list and how many scans ended each way (one count per file), then each failure with
    its reason and the last lines of its standard error. */
std::string formatSummary (const RunReport& report, bool verbose = false);

/** What a failed file's outcome means in plain words, and what zav-scan did about it; the reason holds the
    technical detail. */
std::string plainReason (const CandidateOutcome& outcome);

/** The folders searched, per format, when no path was given. */
using FoldersSearched = std::vector<std::pair<std::string, std::vector<std::string>>>;

/** What a verbose run says of its search: the folders searched, the candidates found per format, and each
    file passed over with why. */
std::string describeSearch (const PluginSearch& search, const FoldersSearched& folders);

/** Returns the per-candidate outcomes as one JSON document. */
std::string formatJson (const RunReport& report, const std::string& version);

/** Returns text as a JSON string literal; bytes that are not UTF-8 become U+FFFD. */
std::string jsonString (const std::string& text);
} // namespace zav
