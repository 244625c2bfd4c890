#include "lv2/Lv2Bundles.h"

#include "protocol/ScanProtocol.h"

// JUCE's copy of serd, which the scanner builds this against, marks pointers with clang's nullability
// extension.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wnullability-extension"
#endif
#include <serd/serd.h>
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

// serd is lilv's own Turtle reader (Debian's libserd), so the manifest's prefixes, base and relative URIs
// read exactly as lilv reads them in the scanner, for a fraction of lilv's cost: zav-scan only needs the
// subjects, not a model.
namespace zav
{
namespace
{
constexpr const char* rdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr const char* lv2Plugin = "http://lv2plug.in/ns/lv2core#Plugin";
constexpr const char* dynManifest = "http://lv2plug.in/ns/ext/dynmanifest#DynManifest";

// Larger manifests than this are no honest bundle's.
constexpr off_t manifestSizeLimit = 64 * 1024 * 1024;

// serd reads nested blank nodes and collections by recursion, a level per '[' or '(', with no bound of its
// own: some ten thousand levels, in a manifest of under 1 MB, overflow the stack. serd hands each level's
// statement to onStatement before it reads deeper, so the stack it uses is measured there; past this much
// the manifest is left unread (the scanner judges its bundle) and every further statement is refused,
// which ends serd's descent. Honest manifests nest a few levels and use a few KB.
constexpr std::uintptr_t stackBudget = 256 * 1024;

struct Reading
{
    SerdEnv* env = nullptr;
    Lv2Manifest manifest;
    std::uintptr_t stackStart = 0;
    bool tooDeep = false;
};

// The frame address, not a local's: under AddressSanitizer locals may live on a heap-allocated fake stack.
std::uintptr_t stackPosition()
{
    return reinterpret_cast<std::uintptr_t> (__builtin_frame_address (0));
}

std::string expanded (const SerdEnv* env, const SerdNode* node)
{
    if (node->type != SERD_URI && node->type != SERD_CURIE)
        return {};

    auto full = serd_env_expand_node (env, node);
    std::string text = full.buf != nullptr
                           ? std::string (reinterpret_cast<const char*> (full.buf), full.n_bytes)
                           : std::string();
    serd_node_free (&full);
    return text;
}

SerdStatus onBase (void* handle, const SerdNode* uri)
{
    return serd_env_set_base_uri (static_cast<Reading*> (handle)->env, uri);
}

SerdStatus onPrefix (void* handle, const SerdNode* name, const SerdNode* uri)
{
    return serd_env_set_prefix (static_cast<Reading*> (handle)->env, name, uri);
}

SerdStatus onStatement (void* handle, SerdStatementFlags, const SerdNode*, const SerdNode* subject,
                        const SerdNode* predicate, const SerdNode* object, const SerdNode*, const SerdNode*)
{
    auto& reading = *static_cast<Reading*> (handle);

    if (reading.tooDeep || reading.stackStart - stackPosition() > stackBudget)
    {
        reading.tooDeep = true;
        return SERD_ERR_BAD_SYNTAX;
    }

    if (expanded (reading.env, predicate) != rdfType)
        return SERD_SUCCESS;

    const auto type = expanded (reading.env, object);

    if (type == lv2Plugin)
    {
        const auto uri = expanded (reading.env, subject);

        if (! uri.empty())
            reading.manifest.pluginUris.push_back (uri);
    }
    else if (type == dynManifest)
        reading.manifest.dynamic = true;

    return SERD_SUCCESS;
}

SerdStatus onError (void*, const SerdError*)
{
    return SERD_SUCCESS; // the scanner reports what lilv finds wrong with a bundle; here it is one more
                         // candidate
}

struct FileClose
{
    void operator() (FILE* file) const { std::fclose (file); }
};
} // namespace

bool isLv2Bundle (const std::string& folder)
{
    return zav_is_lv2_bundle_folder (folder.c_str());
}

Lv2Manifest readLv2Manifest (const std::string& folder)
{
    const auto path = folder + "/manifest.ttl";

    // Non-blocking, so that a FIFO named manifest.ttl cannot stall the search; only a regular file is read.
    const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info;

    if (fd < 0)
        return {};

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > manifestSizeLimit)
    {
        ::close (fd);
        return {};
    }

    const std::unique_ptr<FILE, FileClose> file (::fdopen (fd, "rb"));

    if (file == nullptr)
    {
        ::close (fd);
        return {};
    }

    auto base =
        serd_node_new_file_uri (reinterpret_cast<const uint8_t*> (path.c_str()), nullptr, nullptr, true);
    Reading reading;
    reading.env = serd_env_new (&base);
    reading.stackStart = stackPosition();
    auto* reader = serd_reader_new (SERD_TURTLE, &reading, nullptr, onBase, onPrefix, onStatement, nullptr);
    serd_reader_set_error_sink (reader, onError, nullptr);
    const auto status = serd_reader_read_file_handle (reader, file.get(), base.buf);
    serd_reader_free (reader);
    serd_env_free (reading.env);
    serd_node_free (&base);

    auto& uris = reading.manifest.pluginUris;
    std::sort (uris.begin(), uris.end());
    uris.erase (std::unique (uris.begin(), uris.end()), uris.end());
    reading.manifest.readable = status <= SERD_FAILURE && ! reading.tooDeep;
    return reading.manifest;
}

std::vector<std::string> findLv2SpecificationBundles (const std::vector<std::string>& folders)
{
    std::vector<std::string> bundles;

    for (const auto& folder : folders)
    {
        auto* entries = ::opendir (folder.c_str());

        while (const auto* entry = entries != nullptr ? ::readdir (entries) : nullptr)
        {
            const auto bundle = folder + "/" + entry->d_name;

            if (entry->d_name[0] == '.' || ! isLv2Bundle (bundle))
                continue;

            if (readLv2Manifest (bundle).specificationsOnly())
                bundles.push_back (bundle);
        }

        if (entries != nullptr)
            ::closedir (entries);
    }

    return bundles;
}
} // namespace zav
