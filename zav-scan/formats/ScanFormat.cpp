#include "zav-scan/formats/ScanFormat.h"

#include "zav-scan/PluginSearch.h"
#include "zav-scan/formats/CandidatePieces.h"

#include <sys/stat.h>

#include <cerrno>

namespace zav
{
bool ScanFormat::isBundle (const std::string&) const
{
    return false;
}

void ScanFormat::addBundle (const std::string& bundle, PluginSearch& search) const
{
    search.byFormat[getName()].candidates.push_back (bundle);
}

bool ScanFormat::takesSharedObjects() const
{
    return false;
}

bool ScanFormat::takesSharedObject (const ElfEntryPoints&, bool) const
{
    return false;
}

bool ScanFormat::pluginNeedsRescanning (const std::string&, const KnownFile&) const
{
    return false;
}

bool ScanFormat::doesPluginStillExist (const std::string& identifier) const
{
    struct stat info;
    return identifier.empty() || identifier[0] != '/' || ::stat (identifier.c_str(), &info) == 0 ||
           (errno != ENOENT && errno != ENOTDIR);
}

const CandidatePieces* ScanFormat::getPieces() const
{
    return nullptr;
}

std::vector<std::string> ScanFormat::getScannerEnvironment (const Environment&) const
{
    return {};
}

std::vector<std::string> usualFolders (const Environment& environment,
                                       std::initializer_list<const char*> inHome,
                                       std::initializer_list<const char*> inSystem)
{
    std::vector<std::string> folders;

    if (const auto* home = environment ("HOME"); home != nullptr && *home != 0)
        for (const auto* folder : inHome)
            folders.push_back (home + std::string (folder));

    folders.insert (folders.end(), inSystem.begin(), inSystem.end());
    return folders;
}

const std::vector<const ScanFormat*>& allScanFormats()
{
    static const std::vector<const ScanFormat*> formats = {&vstScanFormat(), &vst3ScanFormat(),
                                                           &lv2ScanFormat(), &ladspaScanFormat()};
    return formats;
}

const ScanFormat* findScanFormat (std::string_view name)
{
    for (const auto* format : allScanFormats())
        if (name == format->getName())
            return format;

    return nullptr;
}

const CandidatePieces* piecesOfFormat (std::string_view formatName)
{
    const auto* format = findScanFormat (formatName);
    return format != nullptr ? format->getPieces() : nullptr;
}

std::vector<std::string> allFormatNames()
{
    std::vector<std::string> names;

    for (const auto* format : allScanFormats())
        names.emplace_back (format->getName());

    return names;
}
} // namespace zav
