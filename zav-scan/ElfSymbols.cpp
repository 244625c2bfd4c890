#include "zav-scan/ElfSymbols.h"

#include "util/FileDescriptor.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string_view>
#include <vector>

// No Debian library reads an ELF's dynamic symbols without pulling in far more than this (libelf, BFD), and
// only the section table and one symbol table are needed: a small reader that trusts no offset does it. It
// reads with pread, not mmap, so that a file cut short while it is read gives an error, not SIGBUS.
namespace zav
{
namespace
{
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

    // The bytes [offset, offset + length) when they lie wholly inside the file.
    bool read (std::uint64_t offset, std::uint64_t length, std::vector<unsigned char>& bytes) const
    {
        if (offset > size || length > size - offset)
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

private:
    FileDescriptor file;
    std::uint64_t size = 0;
};

bool isExportedDefinition (const Elf64_Sym& symbol)
{
    const auto binding = ELF64_ST_BIND (symbol.st_info);
    const auto type = ELF64_ST_TYPE (symbol.st_info);
    const auto visibility = ELF64_ST_VISIBILITY (symbol.st_other);
    return symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK) &&
           (type == STT_FUNC || type == STT_GNU_IFUNC || type == STT_NOTYPE) &&
           (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
}

// The NUL-terminated name at offset in a string table, or nothing when it does not end inside the table.
std::string_view nameAt (const std::vector<unsigned char>& table, std::uint64_t offset)
{
    if (offset >= table.size())
        return {};

    const auto* start = reinterpret_cast<const char*> (table.data() + offset);
    const auto* end = static_cast<const char*> (std::memchr (start, 0, table.size() - (std::size_t)offset));
    return end != nullptr ? std::string_view (start, (std::size_t) (end - start)) : std::string_view();
}
} // namespace

ElfEntryPoints readElfEntryPoints (const std::string& path)
{
    ElfEntryPoints found;
    const ElfFile file (path);
    Elf64_Ehdr header;

    if (! file.read (0, header) || std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof (Elf64_Shdr))
        return found;

    std::vector<unsigned char> table;

    if (! file.read (header.e_shoff, (std::uint64_t)header.e_shnum * sizeof (Elf64_Shdr), table))
        return found;

    const auto section = [&table] (std::uint64_t index)
    {
        Elf64_Shdr entry;
        std::memcpy (&entry, table.data() + index * sizeof (Elf64_Shdr), sizeof (entry));
        return entry;
    };

    for (std::uint64_t i = 0; i < header.e_shnum; ++i)
    {
        const auto symbols = section (i);

        if (symbols.sh_type != SHT_DYNSYM)
            continue;

        std::vector<unsigned char> symbolBytes, names;

        if (symbols.sh_entsize != sizeof (Elf64_Sym) || symbols.sh_link >= header.e_shnum ||
            section (symbols.sh_link).sh_type != SHT_STRTAB ||
            ! file.read (symbols.sh_offset, symbols.sh_size - symbols.sh_size % sizeof (Elf64_Sym),
                         symbolBytes) ||
            ! file.read (section (symbols.sh_link).sh_offset, section (symbols.sh_link).sh_size, names))
            return found;

        for (std::size_t offset = sizeof (Elf64_Sym); offset < symbolBytes.size();
             offset += sizeof (Elf64_Sym))
        {
            Elf64_Sym symbol;
            std::memcpy (&symbol, symbolBytes.data() + offset, sizeof (symbol));

            if (! isExportedDefinition (symbol))
                continue;

            const auto name = nameAt (names, symbol.st_name);
            found.vst = found.vst || name == "VSTPluginMain" || name == "main";
            found.ladspa = found.ladspa || name == "ladspa_descriptor";
        }

        found.readable = true;
        return found;
    }

    // An ELF object without dynamic symbols exports nothing, so it holds no plug-in.
    found.readable = true;
    return found;
}
} // namespace zav
