// The manifest.ttl of every LV2 bundle zav-scan finds, read for the plug-ins it declares and, where two
// bundles declare one, for its versions. The input is the manifest; it is written into a bundle folder of its
// own, which the program then reads by its path.
#include "lv2/Lv2Bundles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
struct Bundle
{
    std::string folder;

    Bundle()
    {
        const auto* tmp = std::getenv ("TMPDIR");
        std::string pattern = std::string (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz-XXXXXX";

        if (::mkdtemp (pattern.data()) == nullptr)
            std::abort();

        folder = pattern + "/bundle.lv2";
        std::filesystem::create_directory (folder);
    }

    ~Bundle() { std::filesystem::remove_all (std::filesystem::path (folder).parent_path()); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const Bundle bundle;
    const auto manifest = bundle.folder + "/manifest.ttl";
    const auto fd = ::open (manifest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0 || ::write (fd, data, size) != (ssize_t)size || ::close (fd) != 0)
        std::abort();

    // The whole path of a search: the manifest read, then loaded as two bundles that declare its first
    // plug-ins, so that their versions are read (from the manifest and the data files it names) and
    // compared. The second bundle is the same folder under another name.
    const auto manifestRead = zav::readLv2Manifest (bundle.folder);
    auto copy = manifestRead;
    copy.pluginUris.resize (std::min<std::size_t> (copy.pluginUris.size(), 4));
    zav::Lv2PluginHolders holders (zav::readLv2PluginVersion);
    holders.load (bundle.folder, manifestRead);
    holders.load (bundle.folder + "/.", copy);
    return 0;
}
