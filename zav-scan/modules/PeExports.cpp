#include "zav-scan/modules/ModuleExports.h"

#include "util/FileSystem.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// The structures are those the PE format defines (DOS header, COFF header, PE32+ optional header, section
// table, export directory), read field by field from their little-endian bytes, so that this builds and is
// tested and fuzzed on every platform. Every field is 32 bits at most and every sum is taken in 64, so no
// offset the file states can overflow; each read is checked against the file's length, and no size the file
// claims sizes a buffer: a look-up reads a handful of words and names, however large the tables claim to be.
//
// What the check can tell is what GetProcAddress would find by name. It cannot tell a function from data:
// an export table names addresses and says nothing of what lies there, so an entry symbol is found by its
// name whatever kind it is asked as.
namespace zav
{
namespace
{
#if defined(__aarch64__) || defined(_M_ARM64)
constexpr std::uint16_t machineOfThisBuild = 0xaa64; // IMAGE_FILE_MACHINE_ARM64
#else
constexpr std::uint16_t machineOfThisBuild = 0x8664; // IMAGE_FILE_MACHINE_AMD64
#endif

constexpr std::uint16_t pe32PlusMagic = 0x20b;

// Windows' loader takes no file of more sections, as the PE format says.
constexpr std::uint32_t sectionLimit = 96;

// The offsets and sizes of the fields read, as the PE format lays them out.
namespace layout
{
constexpr std::uint64_t dosHeaderSize = 64, newHeaderOffset = 0x3c;
constexpr std::uint64_t coffHeaderSize = 20; // after the 4-byte signature "PE\0\0"
constexpr std::uint64_t coffMachine = 0, coffSectionCount = 2, coffOptionalHeaderSize = 16;
constexpr std::uint64_t optionalMagic = 0, optionalDirectoryCount = 108, optionalDirectories = 112;
constexpr std::uint64_t sectionHeaderSize = 40;
constexpr std::uint64_t sectionVirtualSize = 8, sectionAddress = 12, sectionRawSize = 16,
                        sectionRawOffset = 20;
constexpr std::uint64_t exportDirectorySize = 40;
constexpr std::uint64_t exportFunctionCount = 20, exportNameCount = 24;
constexpr std::uint64_t exportFunctions = 28, exportNames = 32, exportOrdinals = 36;
} // namespace layout

std::uint32_t littleEndian (const unsigned char* bytes, std::size_t size)
{
    std::uint32_t value = 0;

    for (std::size_t i = size; i-- > 0;)
        value = value << 8 | bytes[i];

    return value;
}

std::uint16_t word16 (const std::vector<unsigned char>& bytes, std::uint64_t offset)
{
    return (std::uint16_t)littleEndian (bytes.data() + offset, 2);
}

std::uint32_t word32 (const std::vector<unsigned char>& bytes, std::uint64_t offset)
{
    return littleEndian (bytes.data() + offset, 4);
}

// The file, read through a stream, so that a file cut short while it is read fails a read instead of
// faulting; a path that names no regular file (a FIFO would stall an open) reads nothing.
class PeFile
{
public:
    explicit PeFile (const std::string& path)
    {
        const auto status = statusOf (path);

        if (! status.isRegularFile())
            return;

        stream.open (std::filesystem::u8path (path), std::ios::binary);

        if (stream.is_open())
            size = (std::uint64_t)status.size;
    }

    // The bytes [offset, offset + length) when they lie wholly inside the file.
    bool read (std::uint64_t offset, std::uint64_t length, std::vector<unsigned char>& bytes)
    {
        if (offset > size || length > size - offset)
            return false;

        bytes.resize ((std::size_t)length);
        stream.clear();
        stream.seekg ((std::streamoff)offset);
        stream.read (reinterpret_cast<char*> (bytes.data()), (std::streamsize)length);
        return stream.gcount() == (std::streamsize)length;
    }

    std::uint64_t length() const { return size; }

private:
    std::ifstream stream;
    std::uint64_t size = 0;
};

// A section as the loader maps it: the addresses [address, address + span), of which the first dataSize
// bytes come from the file at fileOffset (the rest is zero-filled memory, which holds no table).
struct Section
{
    std::uint64_t address, span, fileOffset, dataSize;
};

// The image's sections, which turn relative virtual addresses into offsets in the file. The loader maps the
// headers too, but no linker puts a table there, so an address outside every section is taken as a lie.
class Image
{
public:
    Image (PeFile& peFile, std::vector<Section> imageSections)
        : file (peFile), sections (std::move (imageSections))
    {
    }

    // Where the bytes at address lie in the file, and how many of them the file holds from there, within
    // the first section that maps the address; nothing when no section maps it from the file.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> fileRange (std::uint64_t address) const
    {
        for (const auto& section : sections)
        {
            if (address < section.address || address - section.address >= section.span)
                continue;

            const auto into = address - section.address;

            if (into >= section.dataSize)
                return {};

            const auto offset = section.fileOffset + into;
            const auto inFile = file.length() - std::min (file.length(), offset);
            return std::make_pair (offset, std::min (section.dataSize - into, inFile));
        }

        return {};
    }

    // The length bytes at address, when one section maps them all from the file.
    bool read (std::uint64_t address, std::uint64_t length, std::vector<unsigned char>& bytes) const
    {
        const auto range = fileRange (address);
        return range && length <= range->second && file.read (range->first, length, bytes);
    }

    // At most length bytes from address, fewer where the section's data or the file ends first.
    bool readUpTo (std::uint64_t address, std::uint64_t length, std::vector<unsigned char>& bytes) const
    {
        const auto range = fileRange (address);
        return range && file.read (range->first, std::min (length, range->second), bytes);
    }

    // True when one section maps the length bytes at address from the file; an empty table needs no place.
    bool holds (std::uint64_t address, std::uint64_t length) const
    {
        if (length == 0)
            return true;

        const auto range = fileRange (address);
        return range && length <= range->second;
    }

private:
    PeFile& file;
    std::vector<Section> sections;
};

// Where the headers put the export directory, and the sections that map it.
struct Headers
{
    std::vector<Section> sections;
    std::uint64_t exportAddress = 0, exportSize = 0;
};

// The headers as the loader checks them: "MZ", the "PE\0\0" signature where the DOS header points, a COFF
// header of this build's machine, a PE32+ optional header and a section table that the file holds whole.
std::optional<Headers> readHeaders (PeFile& file)
{
    using namespace layout;
    std::vector<unsigned char> bytes;

    if (! file.read (0, dosHeaderSize, bytes) || bytes[0] != 'M' || bytes[1] != 'Z')
        return {};

    const std::uint64_t signature = word32 (bytes, newHeaderOffset);

    if (! file.read (signature, 4 + coffHeaderSize, bytes) || word32 (bytes, 0) != 0x4550 ||
        word16 (bytes, 4 + coffMachine) != machineOfThisBuild)
        return {};

    const std::uint64_t sectionCount = word16 (bytes, 4 + coffSectionCount);
    const std::uint64_t optionalSize = word16 (bytes, 4 + coffOptionalHeaderSize);
    const auto optional = signature + 4 + coffHeaderSize;
    Headers headers;

    if (sectionCount > sectionLimit || optionalSize < optionalDirectories ||
        ! file.read (optional, optionalSize, bytes) || word16 (bytes, optionalMagic) != pe32PlusMagic)
        return {};

    // Without an export directory's entry (fewer directories, or an empty one) the module exports nothing.
    if (word32 (bytes, optionalDirectoryCount) >= 1 && optionalSize >= optionalDirectories + 8)
    {
        headers.exportAddress = word32 (bytes, optionalDirectories);
        headers.exportSize = word32 (bytes, optionalDirectories + 4);
    }

    if (! file.read (optional + optionalSize, sectionCount * sectionHeaderSize, bytes))
        return {};

    for (std::uint64_t i = 0; i < sectionCount; ++i)
    {
        const auto at = i * sectionHeaderSize;
        const std::uint64_t virtualSize = word32 (bytes, at + sectionVirtualSize);
        const std::uint64_t rawSize = word32 (bytes, at + sectionRawSize);

        // The loader maps virtualSize bytes, or rawSize where virtualSize is 0, of which the file fills at
        // most rawSize.
        const auto span = virtualSize != 0 ? virtualSize : rawSize;
        headers.sections.push_back ({word32 (bytes, at + sectionAddress), span,
                                     word32 (bytes, at + sectionRawOffset), std::min (span, rawSize)});
    }

    return headers;
}

// A name at address compared with the one asked about as the loader's strcmp compares them; nothing when
// the name runs past its section or the file before the comparison is decided.
std::optional<int> compareName (const Image& image, std::uint64_t address, std::string_view asked)
{
    std::vector<unsigned char> bytes;

    if (! image.readUpTo (address, asked.size() + 1, bytes))
        return {};

    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        const auto wanted = i < asked.size() ? (unsigned char)asked[i] : 0u;

        if (wanted != bytes[i])
            return wanted < bytes[i] ? -1 : 1;

        if (wanted == 0)
            return 0;
    }

    return {};
}

enum class Lookup
{
    exported,
    absent,
    unreadable
};

// The export directory: its address table (an address per ordinal, less the ordinal base), its names, sorted
// as strcmp sorts them, and for each name the index of its address.
class ExportTable
{
public:
    // False when the directory or one of its tables does not lie whole in a section's data in the file.
    bool read (const Image& image, const Headers& headers)
    {
        using namespace layout;
        directory = headers.exportAddress;
        directorySize = headers.exportSize;

        // No directory: the module exports nothing.
        if (directory == 0)
            return true;

        std::vector<unsigned char> bytes;

        if (! image.read (directory, exportDirectorySize, bytes))
            return false;

        functionCount = word32 (bytes, exportFunctionCount);
        nameCount = word32 (bytes, exportNameCount);
        functions = word32 (bytes, exportFunctions);
        names = word32 (bytes, exportNames);
        ordinals = word32 (bytes, exportOrdinals);
        return image.holds (functions, 4 * functionCount) && image.holds (names, 4 * nameCount) &&
               image.holds (ordinals, 2 * nameCount);
    }

    // Looks the name up as the loader does: a binary search of the names, so a table not in order may hide
    // a name from it as it does from the loader.
    Lookup find (const Image& image, std::string_view name) const
    {
        std::vector<unsigned char> bytes;

        for (std::uint64_t low = 0, high = nameCount; low < high;)
        {
            const auto middle = low + (high - low) / 2;

            if (! image.read (names + 4 * middle, 4, bytes))
                return Lookup::unreadable;

            const auto order = compareName (image, word32 (bytes, 0), name);

            if (! order)
                return Lookup::unreadable;

            if (*order == 0)
                return addressOf (image, middle);

            if (*order < 0)
                high = middle;
            else
                low = middle + 1;
        }

        return Lookup::absent;
    }

private:
    // A forwarder ("OTHER.Name" or "OTHER.#7") is read this far at the most.
    static constexpr std::uint64_t forwarderLimit = 64 * 1024;

    std::uint64_t directory = 0, directorySize = 0, functionCount = 0, nameCount = 0;
    std::uint64_t functions = 0, names = 0, ordinals = 0;

    // What the name of that index leads to. The loader finds nothing for an index past the address table or
    // an address of 0. An address inside the export directory is a forwarder: GetProcAddress loads OTHER and
    // returns its export. That is an export of this name as far as a host can tell, so it counts; whether
    // OTHER holds it is not looked at, as nothing is loaded here (a plug-in that forwards its entry to a
    // module without it then fails its scan, as it would in a host). A forwarder that names no module and
    // export, or does not end inside the directory, the loader cannot follow: no export.
    Lookup addressOf (const Image& image, std::uint64_t index) const
    {
        std::vector<unsigned char> bytes;

        if (! image.read (ordinals + 2 * index, 2, bytes))
            return Lookup::unreadable;

        const std::uint64_t ordinal = word16 (bytes, 0);

        if (ordinal >= functionCount)
            return Lookup::absent;

        if (! image.read (functions + 4 * ordinal, 4, bytes))
            return Lookup::unreadable;

        const std::uint64_t address = word32 (bytes, 0);

        if (address == 0)
            return Lookup::absent;

        if (address < directory || address - directory >= directorySize)
            return Lookup::exported;

        if (! image.readUpTo (address, std::min (forwarderLimit, directory + directorySize - address), bytes))
            return Lookup::unreadable;

        const auto end = std::find (bytes.begin(), bytes.end(), 0);
        const auto dot = std::find (bytes.begin(), end, '.');
        const auto named = end != bytes.end() && dot != bytes.begin() && dot != end && dot + 1 != end;
        return named ? Lookup::exported : Lookup::absent;
    }
};
} // namespace

ModuleExports readPeExports (const std::string& path, const std::vector<EntrySymbol>& entrySymbols)
{
    PeFile file (path);
    const auto headers = readHeaders (file);

    if (! headers)
        return {};

    const Image image (file, headers->sections);
    ExportTable table;

    if (! table.read (image, *headers))
        return {};

    ModuleExports exports;
    exports.readable = true;

    for (const auto& symbol : entrySymbols)
    {
        const auto found = table.find (image, symbol.name);

        if (found == Lookup::unreadable)
            return {};

        if (found == Lookup::exported)
            exports.exported.push_back (symbol);
    }

    return exports;
}
} // namespace zav
