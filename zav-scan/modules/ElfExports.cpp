#include "zav-scan/modules/ModuleExports.h"

#include "util/FileDescriptor.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

// No Debian library reads an ELF's dynamic symbols without pulling in far more than this (libelf, BFD), and
// only a symbol table and a few names are needed: a small reader that trusts no offset does it. It reads
// with pread, not mmap, so that a file cut short while it is read gives an error, not SIGBUS, and it reads
// in small pieces, so that no size the file claims (a sparse file may claim 64 GiB) sizes a buffer.
namespace zav
{
namespace
{
// The most one read takes: a run of symbols, a dynamic segment.
constexpr std::uint64_t pieceLimit = 64 * 1024;

// Symbols of a section table read at most (a plug-in exports a few, a large C++ library some thousands), when
// the dynamic segment, whose hash table's look-ups take the same time whatever it claims, cannot be read.
constexpr std::uint64_t symbolLimit = 1u << 16;

// Links of one hash chain followed at most; the linker sizes the table so that chains hold a handful.
constexpr std::uint32_t chainLimit = 1024;

class ElfFile
{
public:
    explicit ElfFile (const std::string& path)
        : file (::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY))
    {
        struct stat info;

        if (file.isOpen() && ::fstat (file.get(), &info) == 0 && S_ISREG (info.st_mode))
            size = (std::uint64_t)info.st_size;
    }

    bool holds (std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= size && length <= size - offset;
    }

    // The bytes [offset, offset + length) when they lie wholly inside the file; length is at most pieceLimit.
    bool read (std::uint64_t offset, std::uint64_t length, std::vector<unsigned char>& bytes) const
    {
        if (! holds (offset, length) || length > pieceLimit)
            return false;

        bytes.resize ((std::size_t)length);
        std::size_t done = 0;

        while (done < bytes.size())
        {
            const auto got =
                ::pread (file.get(), bytes.data() + done, bytes.size() - done, (off_t)(offset + done));

            if (got <= 0)
                return false;

            done += (std::size_t)got;
        }

        return true;
    }

    template <typename T> bool read (std::uint64_t offset, T& object) const
    {
        std::vector<unsigned char> bytes;

        if (! read (offset, sizeof (T), bytes))
            return false;

        std::memcpy (&object, bytes.data(), sizeof (T));
        return true;
    }

    // The start of the name at offset in a string table of the file, at most longest bytes (the longest name
    // asked about and its NUL); false when it lies outside the table or the file.
    bool nameAt (std::uint64_t table, std::uint64_t tableSize, std::uint64_t offset, std::uint64_t longest,
                 std::vector<unsigned char>& bytes) const
    {
        return offset < tableSize && table <= UINT64_MAX - offset &&
               read (table + offset,
                     std::min ({longest, tableSize - offset, size - std::min (size, table + offset)}), bytes);
    }

private:
    FileDescriptor file;
    std::uint64_t size = 0;
};

bool isExportedDefinition (const Elf64_Sym& symbol)
{
    const auto binding = ELF64_ST_BIND (symbol.st_info);
    const auto visibility = ELF64_ST_VISIBILITY (symbol.st_other);
    return symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK) &&
           (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
}

// An assembler's symbol without a type may be either kind.
bool isOfKind (const Elf64_Sym& symbol, SymbolKind kind)
{
    const auto type = ELF64_ST_TYPE (symbol.st_info);
    return type == STT_NOTYPE ||
           (kind == SymbolKind::function ? type == STT_FUNC || type == STT_GNU_IFUNC : type == STT_OBJECT);
}

// True when the name read (nameAt's bytes) is this one, whole.
bool namedAs (const std::vector<unsigned char>& bytes, std::string_view name)
{
    return bytes.size() > name.size() && bytes[name.size()] == 0 &&
           std::memcmp (bytes.data(), name.data(), name.size()) == 0;
}

// The entry symbols asked about, with the longest name's length and its NUL, which bounds each name's read.
struct Wanted
{
    const std::vector<EntrySymbol>& symbols;
    std::uint64_t longest = 1;

    explicit Wanted (const std::vector<EntrySymbol>& entrySymbols) : symbols (entrySymbols)
    {
        for (const auto& symbol : symbols)
            longest = std::max<std::uint64_t> (longest, symbol.name.size() + 1);
    }
};

// What a module exports of those asked about, in the order asked, from a flag per symbol.
ModuleExports exportsOf (const Wanted& wanted, const std::vector<bool>& found)
{
    ModuleExports exports;
    exports.readable = true;

    for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i])
            exports.exported.push_back (wanted.symbols[i]);

    return exports;
}

// The exports as the section table tells them, for a module whose dynamic segment cannot be read; nothing
// when the table does not serve either (absent, extended numbering, over the header, out of the file, or
// without a valid dynamic symbol table).
std::optional<ModuleExports> fromSections (const ElfFile& file, const Elf64_Ehdr& header,
                                           const Wanted& wanted)
{
    if (header.e_shnum == 0 || header.e_shentsize != sizeof (Elf64_Shdr) ||
        header.e_shoff < sizeof (header) ||
        ! file.holds (header.e_shoff, (std::uint64_t)header.e_shnum * sizeof (Elf64_Shdr)))
        return {};

    const auto section = [&] (std::uint64_t index, Elf64_Shdr& entry)
    { return file.read (header.e_shoff + index * sizeof (Elf64_Shdr), entry); };

    for (std::uint64_t i = 0; i < header.e_shnum; ++i)
    {
        Elf64_Shdr symbols, names;

        if (! section (i, symbols))
            return {};

        if (symbols.sh_type != SHT_DYNSYM)
            continue;

        if (symbols.sh_entsize != sizeof (Elf64_Sym) || symbols.sh_link >= header.e_shnum ||
            ! section (symbols.sh_link, names) || names.sh_type != SHT_STRTAB)
            return {};

        std::vector<bool> found (wanted.symbols.size());
        const auto count = symbols.sh_size / sizeof (Elf64_Sym);

        if (count > symbolLimit)
            return {};

        constexpr auto perPiece = pieceLimit / sizeof (Elf64_Sym);
        std::vector<unsigned char> piece, name;

        // Symbol 0 is the undefined one.
        for (std::uint64_t first = 1; first < count; first += perPiece)
        {
            const auto inPiece = std::min (perPiece, count - first);

            if (symbols.sh_offset > UINT64_MAX - first * sizeof (Elf64_Sym) ||
                ! file.read (symbols.sh_offset + first * sizeof (Elf64_Sym), inPiece * sizeof (Elf64_Sym),
                             piece))
                return {};

            for (std::size_t offset = 0; offset < piece.size(); offset += sizeof (Elf64_Sym))
            {
                Elf64_Sym symbol;
                std::memcpy (&symbol, piece.data() + offset, sizeof (symbol));

                const auto ofAKindAsked = [&symbol] (const EntrySymbol& entry)
                { return isOfKind (symbol, entry.kind); };

                if (! isExportedDefinition (symbol) ||
                    std::none_of (wanted.symbols.begin(), wanted.symbols.end(), ofAKindAsked) ||
                    ! file.nameAt (names.sh_offset, names.sh_size, symbol.st_name, wanted.longest, name))
                    continue;

                for (std::size_t entry = 0; entry < found.size(); ++entry)
                    found[entry] = found[entry] || (isOfKind (symbol, wanted.symbols[entry].kind) &&
                                                    namedAs (name, wanted.symbols[entry].name));
            }
        }

        return exportsOf (wanted, found);
    }

    return {};
}

std::uint32_t gnuHash (std::string_view name)
{
    std::uint32_t hash = 5381;

    for (const auto c : name)
        hash = hash * 33 + (unsigned char)c;

    return hash;
}

std::uint32_t sysvHash (std::string_view name)
{
    std::uint32_t hash = 0;

    for (const auto c : name)
    {
        hash = (hash << 4) + (unsigned char)c;
        hash ^= (hash >> 24) & 0xf0;
    }

    return hash & 0x0fffffff;
}

// What the dynamic segment says, with its addresses turned into offsets in the file.
class DynamicSegment
{
public:
    bool read (const ElfFile& elf, const Elf64_Ehdr& header, bool& present)
    {
        file = &elf;
        present = false;

        if (header.e_phnum == 0 || header.e_phnum == PN_XNUM || header.e_phentsize != sizeof (Elf64_Phdr))
            return false;

        std::optional<Elf64_Phdr> dynamic;

        for (std::uint64_t i = 0; i < header.e_phnum; ++i)
        {
            Elf64_Phdr segment;

            if (! elf.read (header.e_phoff + i * sizeof (Elf64_Phdr), segment))
                return false;

            if (segment.p_type == PT_LOAD && loads.size() == loadLimit)
                return false;

            if (segment.p_type == PT_LOAD)
                loads.push_back (segment);
            else if (segment.p_type == PT_DYNAMIC && ! dynamic)
                dynamic = segment;
        }

        if (! dynamic)
            return true; // a static object: it exports nothing

        present = true;
        std::vector<unsigned char> entries;

        if (! elf.read (dynamic->p_offset, std::min<std::uint64_t> (dynamic->p_filesz, pieceLimit), entries))
            return false;

        std::uint64_t symbolTable = 0, nameTable = 0, gnuTable = 0, sysvTable = 0;

        for (std::size_t offset = 0; offset + sizeof (Elf64_Dyn) <= entries.size();
             offset += sizeof (Elf64_Dyn))
        {
            Elf64_Dyn entry;
            std::memcpy (&entry, entries.data() + offset, sizeof (entry));
            const auto value = entry.d_un.d_val;

            if (entry.d_tag == DT_NULL)
                break;

            if (entry.d_tag == DT_SYMTAB)
                symbolTable = value;
            else if (entry.d_tag == DT_STRTAB)
                nameTable = value;
            else if (entry.d_tag == DT_STRSZ)
                namesSize = value;
            else if (entry.d_tag == DT_GNU_HASH)
                gnuTable = value;
            else if (entry.d_tag == DT_HASH)
                sysvTable = value;
            else if (entry.d_tag == DT_SYMENT && value != sizeof (Elf64_Sym))
                return false;
        }

        return offsetOf (symbolTable, symbols) && offsetOf (nameTable, names) &&
               ((gnuTable != 0 && offsetOf (gnuTable, gnuHashes)) ||
                (sysvTable != 0 && offsetOf (sysvTable, sysvHashes)));
    }

    // Looks an entry symbol up as the loader does, through the hash table; false when the file lies.
    bool find (const EntrySymbol& entry, std::uint64_t longest, bool& exported) const
    {
        exported = false;
        return gnuHashes != 0 ? findByGnuHash (entry, longest, exported)
                              : findBySysvHash (entry, longest, exported);
    }

private:
    static constexpr std::size_t loadLimit = 256; // loaded segments; a shared object has a handful

    const ElfFile* file = nullptr;
    std::vector<Elf64_Phdr> loads;
    std::uint64_t symbols = 0, names = 0, namesSize = 0, gnuHashes = 0, sysvHashes = 0;

    bool offsetOf (std::uint64_t address, std::uint64_t& offset) const
    {
        for (const auto& load : loads)
        {
            if (address >= load.p_vaddr && address - load.p_vaddr < load.p_filesz)
            {
                offset = load.p_offset + (address - load.p_vaddr);
                return offset >= load.p_offset;
            }
        }

        return false;
    }

    bool word (std::uint64_t table, std::uint64_t index, std::uint32_t& value) const
    {
        return index < UINT64_MAX / 8 && table <= UINT64_MAX - index * 4 &&
               file->read (table + index * 4, value);
    }

    bool check (std::uint64_t index, const EntrySymbol& entry, std::uint64_t longest, bool& exported) const
    {
        Elf64_Sym symbol;
        std::vector<unsigned char> name;

        if (index > UINT64_MAX / sizeof (Elf64_Sym) || symbols > UINT64_MAX - index * sizeof (Elf64_Sym) ||
            ! file->read (symbols + index * sizeof (Elf64_Sym), symbol))
            return false;

        exported = exported || (isExportedDefinition (symbol) && isOfKind (symbol, entry.kind) &&
                                file->nameAt (names, namesSize, symbol.st_name, longest, name) &&
                                namedAs (name, entry.name));
        return true;
    }

    bool findByGnuHash (const EntrySymbol& entry, std::uint64_t longest, bool& exported) const
    {
        std::uint32_t buckets, firstHashed, bloomWords, index;

        if (! word (gnuHashes, 0, buckets) || ! word (gnuHashes, 1, firstHashed) ||
            ! word (gnuHashes, 2, bloomWords))
            return false;

        const auto hash = gnuHash (entry.name);
        const auto bucketTable = 4u + 2ull * bloomWords; // in words: the header, then the 64-bit bloom filter

        if (buckets == 0 || ! word (gnuHashes, bucketTable + hash % buckets, index))
            return false;

        for (std::uint32_t link = 0; index >= firstHashed && link < chainLimit; ++link, ++index)
        {
            std::uint32_t chained;

            if (! word (gnuHashes, bucketTable + buckets + (index - firstHashed), chained))
                return false;

            if ((chained | 1) == (hash | 1) && ! check (index, entry, longest, exported))
                return false;

            if ((chained & 1) != 0)
                break;
        }

        return true;
    }

    bool findBySysvHash (const EntrySymbol& entry, std::uint64_t longest, bool& exported) const
    {
        std::uint32_t buckets, chains, index;

        if (! word (sysvHashes, 0, buckets) || ! word (sysvHashes, 1, chains) || buckets == 0 ||
            ! word (sysvHashes, 2 + sysvHash (entry.name) % buckets, index))
            return false;

        for (std::uint32_t link = 0; index != STN_UNDEF && link < chainLimit; ++link)
        {
            if (index >= chains || ! check (index, entry, longest, exported) ||
                ! word (sysvHashes, 2ull + buckets + index, index))
                return false;
        }

        return true;
    }
};

std::optional<ModuleExports> fromDynamicSegment (const ElfFile& file, const Elf64_Ehdr& header,
                                                 const Wanted& wanted)
{
    DynamicSegment dynamic;
    bool present = false;

    if (! dynamic.read (file, header, present))
        return {};

    std::vector<bool> found (wanted.symbols.size());

    if (! present)
        return exportsOf (wanted, found);

    for (std::size_t entry = 0; entry < found.size(); ++entry)
    {
        bool exported = false;

        if (! dynamic.find (wanted.symbols[entry], wanted.longest, exported))
            return {};

        found[entry] = exported;
    }

    return exportsOf (wanted, found);
}
} // namespace

ModuleExports readModuleExports (const std::string& path, const std::vector<EntrySymbol>& entrySymbols)
{
    const ElfFile file (path);
    Elf64_Ehdr header;

    if (! file.read (0, header) || std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        return {};

    const Wanted wanted (entrySymbols);

    // The loader reads the dynamic segment, so where the section table says otherwise (a table edited or
    // stripped by a tool) the segment decides; the table serves only when the segment cannot be read.
    if (auto found = fromDynamicSegment (file, header, wanted))
        return *found;

    return fromSections (file, header, wanted).value_or (ModuleExports{});
}
} // namespace zav
