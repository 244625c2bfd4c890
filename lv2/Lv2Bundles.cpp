#include "lv2/Lv2Bundles.h"

#include "protocol/ScanProtocol.h"
#include "util/FileSystem.h"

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
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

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

constexpr const char* rdfsSeeAlso = "http://www.w3.org/2000/01/rdf-schema#seeAlso";
constexpr const char* lv2MinorVersion = "http://lv2plug.in/ns/lv2core#minorVersion";
constexpr const char* lv2MicroVersion = "http://lv2plug.in/ns/lv2core#microVersion";

// Each statement's subject, predicate and object, URIs expanded (a blank node is empty), a literal as it is.
using OnStatement = std::function<void (const std::string&, const std::string&, const std::string&)>;

// The predicates whose statements a reading hands on; the subject and object of others are never looked at.
using Predicates = std::initializer_list<const char*>;

struct Reading
{
    SerdEnv* env = nullptr;
    Predicates predicates;
    const OnStatement* onStatement = nullptr;
    std::uintptr_t stackStart = 0;
    bool tooDeep = false;
    bool unsafeUri = false; // see serdResolvesSafely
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

// serd (0.30.10 in JUCE, 0.30.16 in Debian) sizes the text of a URI it resolves against the base from the
// lengths of its parts, and counts neither a present but empty authority nor a present but empty query: it
// writes "http://?" one byte past the buffer it allocated for it. This is serd's own estimate, repeated to
// check it before serd resolves a URI.
std::size_t serdEstimatedLength (const SerdURI& uri)
{
    std::size_t length = uri.path_base.len;

    for (const auto& [part, delimiters] :
         {std::pair (uri.path, 1), std::pair (uri.scheme, 1), std::pair (uri.authority, 2),
          std::pair (uri.query, 1), std::pair (uri.fragment, 1)})
        if (part.len > 0)
            length += part.len + (std::size_t)delimiters;

    return length + 2;
}

std::size_t countBytes (const void*, std::size_t length, void* total)
{
    *static_cast<std::size_t*> (total) += length;
    return length;
}

// False when resolving this URI node against the current base would make serd write past its buffer. The
// reading then stops as for a manifest that cannot be read (the scanner, whose lilv reads it with the same
// serd, has its say on the bundle), rather than corrupt zav-scan's memory.
bool serdResolvesSafely (Reading& reading, const SerdNode* node)
{
    if (reading.unsafeUri)
        return false;

    if (node->type != SERD_URI || node->buf == nullptr)
        return true;

    SerdURI base, relative, resolved;
    serd_env_get_base_uri (reading.env, &base);

    if (serd_uri_parse (node->buf, &relative) != SERD_SUCCESS)
        return true; // serd refuses it without resolving it

    serd_uri_resolve (&relative, &base, &resolved);
    std::size_t written = 0;
    serd_uri_serialise (&resolved, countBytes, &written);
    reading.unsafeUri = written > serdEstimatedLength (resolved);
    return ! reading.unsafeUri;
}

SerdStatus onBase (void* handle, const SerdNode* uri)
{
    auto& reading = *static_cast<Reading*> (handle);
    return serdResolvesSafely (reading, uri) ? serd_env_set_base_uri (reading.env, uri) : SERD_ERR_BAD_SYNTAX;
}

SerdStatus onPrefix (void* handle, const SerdNode* name, const SerdNode* uri)
{
    // serd reads on whatever this returns, so a refused prefix stops the reading at the next statement.
    auto& reading = *static_cast<Reading*> (handle);
    return serdResolvesSafely (reading, uri) ? serd_env_set_prefix (reading.env, name, uri)
                                             : SERD_ERR_BAD_SYNTAX;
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

    if (! serdResolvesSafely (reading, predicate))
        return SERD_ERR_BAD_SYNTAX;

    // Most statements of a manifest are of no interest, and expanding a node allocates; so the predicate
    // decides first whether the other two are checked and expanded at all.
    const auto predicateText = expanded (reading.env, predicate);

    if (std::none_of (reading.predicates.begin(), reading.predicates.end(),
                      [&predicateText] (const char* wanted) { return predicateText == wanted; }))
        return SERD_SUCCESS;

    for (const auto* node : {subject, object})
        if (! serdResolvesSafely (reading, node))
            return SERD_ERR_BAD_SYNTAX;

    const auto objectText = object->type == SERD_LITERAL
                                ? std::string (reinterpret_cast<const char*> (object->buf), object->n_bytes)
                                : expanded (reading.env, object);
    (*reading.onStatement) (expanded (reading.env, subject), predicateText, objectText);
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

namespace
{
// Reads the Turtle file at path (a regular file alone, so that a FIFO cannot stall the search) with relative
// URIs resolved against it, as lilv reads it, handing on the statements of these predicates; true when it
// read to its end.
bool readTurtle (const std::string& path, Predicates predicates, const OnStatement& onEach)
{
#ifdef _WIN32
    // Windows' C runtime inherits no descriptor unless asked, and no open of a file there blocks.
    const auto fd = ::open (path.c_str(), O_RDONLY | O_BINARY);
#else
    const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
#endif
    struct stat info;

    if (fd < 0)
        return false;

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > manifestSizeLimit)
    {
        ::close (fd);
        return false;
    }

    const std::unique_ptr<FILE, FileClose> file (::fdopen (fd, "rb"));

    if (file == nullptr)
    {
        ::close (fd);
        return false;
    }

    auto base =
        serd_node_new_file_uri (reinterpret_cast<const uint8_t*> (path.c_str()), nullptr, nullptr, true);
    Reading reading;
    reading.env = serd_env_new (&base);
    reading.predicates = predicates;
    reading.onStatement = &onEach;
    reading.stackStart = stackPosition();
    auto* reader = serd_reader_new (SERD_TURTLE, &reading, nullptr, onBase, onPrefix, onStatement, nullptr);
    serd_reader_set_error_sink (reader, onError, nullptr);
    const auto status = serd_reader_read_file_handle (reader, file.get(), base.buf);
    serd_reader_free (reader);
    serd_env_free (reading.env);
    serd_node_free (&base);
    return status <= SERD_FAILURE && ! reading.tooDeep && ! reading.unsafeUri;
}
} // namespace

Lv2Manifest readLv2Manifest (const std::string& folder)
{
    Lv2Manifest manifest;
    manifest.readable =
        readTurtle (pathInFolder (folder, "manifest.ttl"), {rdfType},
                    [&manifest] (const std::string& subject, const std::string&, const std::string& object)
                    {
                        if (object == lv2Plugin && ! subject.empty())
                            manifest.pluginUris.push_back (subject);
                        else if (object == dynManifest)
                            manifest.dynamic = true;
                    });

    auto& uris = manifest.pluginUris;
    std::sort (uris.begin(), uris.end());
    uris.erase (std::unique (uris.begin(), uris.end()), uris.end());
    return manifest;
}

Lv2Version readLv2PluginVersion (const std::string& folder, const std::string& uri)
{
    std::optional<std::string> minor, micro;
    std::vector<std::string> seeAlso;
    auto onEach = [&] (const std::string& subject, const std::string& predicate, const std::string& object)
    {
        if (subject != uri)
            return;

        if (predicate == rdfsSeeAlso)
            seeAlso.push_back (object);
        else if (predicate == lv2MinorVersion && ! minor)
            minor = object;
        else if (predicate == lv2MicroVersion && ! micro)
            micro = object;
    };

    // lilv reads the manifest, then the plug-in's data files the manifest names, and no file they name.
    const Predicates predicates = {rdfsSeeAlso, lv2MinorVersion, lv2MicroVersion};
    readTurtle (pathInFolder (folder, "manifest.ttl"), predicates, onEach);
    const auto files = seeAlso;

    // serd steps over the two characters after a '%' that starts no escape without looking for the text's
    // end, and reads past "data.ttl%": two more NULs keep it inside, and the path is the one serd means.
    for (const auto& file : files)
        if (const auto padded = file + std::string (2, '\0');
            auto* path = serd_file_uri_parse (reinterpret_cast<const uint8_t*> (padded.c_str()), nullptr))
        {
            readTurtle (reinterpret_cast<const char*> (path), predicates, onEach);
            serd_free (path);
        }

    // As lilv reads them: each by atoi, and both 0 unless both are given.
    if (! minor || ! micro)
        return {};

    return {std::atoi (minor->c_str()), std::atoi (micro->c_str())};
}

std::vector<std::string> lv2BundlePartOf (const std::vector<std::string>& uris, const std::string& asked,
                                          std::size_t partSize)
{
    const auto position = std::find (uris.begin(), uris.end(), asked);

    if (position == uris.end())
        return {};

    if (partSize == 0 || partSize >= uris.size())
        return uris;

    const auto parts = (uris.size() + partSize - 1) / partSize;
    std::vector<std::string> part;

    for (auto index = (std::size_t) (position - uris.begin()) % parts; index < uris.size(); index += parts)
        part.push_back (uris[index]);

    return part;
}

std::vector<std::string> findLv2SpecificationBundles (const std::vector<std::string>& folders)
{
    std::vector<std::string> bundles;

    for (const auto& folder : folders)
    {
        auto* entries = ::opendir (folder.c_str());

        while (const auto* entry = entries != nullptr ? ::readdir (entries) : nullptr)
        {
            const auto bundle = pathInFolder (folder, entry->d_name);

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
