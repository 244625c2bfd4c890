// zav-scan's reading of what a module exports: the ELF entry points of a .so, from its dynamic symbols.
#include "client/ProcessRunner.h"
#include "tests/ProcessChecks.h"
#include "tests/TemporaryFolder.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/formats/ScanFormat.h"
#include "zav-scan/modules/ModuleExports.h"

#include <gmock/gmock.h>

#include <elf.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace fs = std::filesystem;
using testing::ElementsAre;

namespace
{
const std::string fixtureDir = ZAV_FIXTURE_DIR;

// The whole file goes into the string as binary, zero bytes included, so an offset in an ELF
// header is also an index into the string. A file that cannot be opened gives an empty string, not
// a failure.
std::string bytesOf (const std::string& file)
{
    std::ifstream stream (file, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (stream), {});
}

// Callers name T because it sets how many bytes change: Elf64_Half writes two, where a plain int
// literal would write four and spill into the next field. The copy goes through memcpy since an
// offset need not be aligned for T. Nothing checks the range, so offset + sizeof (T) must lie
// within the string, which is overwritten and never grown.
template <typename T> void put (std::string& bytes, std::size_t offset, T value)
{
    std::memcpy (bytes.data() + offset, &value, sizeof (value));
}

// Like put, this needs offset + sizeof (T) to lie within the bytes, and a T that may be copied
// byte by byte, as the ELF structures are.
template <typename T> T get (const std::string& bytes, std::size_t offset)
{
    T value;
    std::memcpy (&value, bytes.data() + offset, sizeof (value));
    return value;
}

// The section header of the dynamic symbol table, which the damaged copies below aim at.
std::size_t dynsymHeaderOffset (const std::string& bytes)
{
    const auto header = get<Elf64_Ehdr> (bytes, 0);

    for (std::size_t i = 0; i < header.e_shnum; ++i)
    {
        const auto offset = header.e_shoff + i * sizeof (Elf64_Shdr);

        if (get<Elf64_Shdr> (bytes, offset).sh_type == SHT_DYNSYM)
            return offset;
    }

    // Zero can stand for "none" because the ELF header occupies the start of the file. Callers
    // assert on it first, as their edits would otherwise land in that header.
    return 0;
}

// The file offset of the table a dynamic entry of that tag gives the address of, as the loader maps it; 0
// when there is none.
std::size_t dynamicTableOffset (const std::string& bytes, Elf64_Sxword tag)
{
    const auto header = get<Elf64_Ehdr> (bytes, 0);
    // A dynamic entry holds a virtual address, not a place in the file, so the work takes two
    // passes: the first finds the address, the second turns it into an offset.
    std::uint64_t address = 0;

    for (std::size_t i = 0; i < header.e_phnum; ++i)
        if (const auto segment = get<Elf64_Phdr> (bytes, header.e_phoff + i * sizeof (Elf64_Phdr));
            segment.p_type == PT_DYNAMIC)
            for (auto entry = segment.p_offset; get<Elf64_Dyn> (bytes, entry).d_tag != DT_NULL;
                 entry += sizeof (Elf64_Dyn))
                if (get<Elf64_Dyn> (bytes, entry).d_tag == tag)
                    address = get<Elf64_Dyn> (bytes, entry).d_un.d_ptr;

    // The loaded segment that covers the address gives the offset: with p_vaddr 0x2000 and
    // p_offset 0x1000, address 0x2010 lies at 0x1010 in the file. The bound is p_filesz, as memory
    // beyond it has no bytes in the file. For a missing tag the address is still 0, which gives 0
    // again where the first segment maps the file's start at address 0.
    for (std::size_t i = 0; i < header.e_phnum; ++i)
        if (const auto segment = get<Elf64_Phdr> (bytes, header.e_phoff + i * sizeof (Elf64_Phdr));
            segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
            address < segment.p_vaddr + segment.p_filesz)
            return segment.p_offset + (address - segment.p_vaddr);

    return 0;
}

// What the search reads of a file: whether it is readable, and whether it exports a VST or a LADSPA entry.
struct EntryPoints
{
    bool readable, vst, ladspa;
};

EntryPoints entryPointsOf (const std::string& file)
{
    // One reading asks for the entry symbols of all formats; the result is then matched against
    // each format's own list, so both answers come from the same pass over the file.
    const auto exports = zav::readModuleExports (file, zav::allEntrySymbols());
    return {exports.readable, exports.exportsAnyOf (zav::vstScanFormat().getEntrySymbols()),
            exports.exportsAnyOf (zav::ladspaScanFormat().getEntrySymbols())};
}
} // namespace

TEST (ElfExports, ReadsEachFormatsEntryPointFromTheDynamicSymbols)
{
    const struct
    {
        const char* file;
        bool vst, ladspa;
    } cases[] = {{"plain_effect.so", true, false},
                 {"ladspa_three_makers.so", false, true},
                 {"no_entry.so", false, false},
                 {"lv2/zav-fixtures.lv2/utf8_instrument.so", false, false},
                 {"minimal_vst3.vst3/Contents/" ZAV_MACHINE "-linux/minimal_vst3.so", false, false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto found = entryPointsOf (fixtureDir + "/" + c.file);
        // Checked apart from the entry points, so that the rows expecting neither format cannot
        // pass merely because the file was not read.
        EXPECT_TRUE (found.readable);
        EXPECT_EQ (found.vst, c.vst);
        EXPECT_EQ (found.ladspa, c.ladspa);
    }
}

// The copies fall into three groups: files with no usable table at all, files whose section table
// alone lies, and one whose symbol names point nowhere. The second group is tried twice, as it is
// and with its program headers spoilt as well.
TEST (ElfExports, GivesUpOnFilesThatAreNoElfOrLieAboutTheirTables)
{
    TemporaryFolder folder;
    const auto original = bytesOf (fixtureDir + "/ladspa_three_makers.so");
    const auto dynsym = dynsymHeaderOffset (original);
    ASSERT_NE (dynsym, 0u);
    const auto header = get<Elf64_Ehdr> (original, 0);

    // The bytes are taken by value, so each change works on its own copy and the original stays
    // whole for the next one.
    const auto edited = [] (std::string bytes, auto change)
    {
        change (bytes);
        return bytes;
    };
    // The program header offset becomes 2^64 - 9, so that adding the size of one 56-byte header
    // wraps round to 47. A bounds check that adds before it compares would take that for a place
    // inside the file.
    const auto withoutSegments = [&edited] (const std::string& bytes)
    {
        return edited (bytes, [] (std::string& b)
                       { put<Elf64_Off> (b, offsetof (Elf64_Ehdr, e_phoff), ~Elf64_Off (0) - 8); });
    };

    // None of these may count as readable. "header only" keeps a sound header whose tables lie
    // beyond the end, "cut in the symbols" stops 8 bytes into the first 24-byte symbol, and
    // "32-bit class" changes only the class byte while the rest keeps its 64-bit layout.
    std::map<std::string, std::string> damaged = {
        {"text", "not an ELF object at all"},
        {"empty", ""},
        {"header only", original.substr (0, sizeof (Elf64_Ehdr))},
        {"cut in the symbols", original.substr (0, get<Elf64_Shdr> (original, dynsym).sh_offset + 8)},
        {"32-bit class", edited (original, [] (std::string& b) { b[EI_CLASS] = ELFCLASS32; })}};

    // Sections that lie: the loader reads the dynamic segment instead, and so does the reader, unless the
    // program headers lie too.
    std::map<std::string, std::string> lyingSections = {
        {"cut in the section table", original.substr (0, header.e_shoff + 10)}};
    // Wraps as the program header offset does: 2^64 - 9 plus one 64-byte section header comes to
    // 55.
    lyingSections["section table past the end"] =
        edited (original, [] (std::string& b)
                { put<Elf64_Off> (b, offsetof (Elf64_Ehdr, e_shoff), ~Elf64_Off (0) - 8); });
    // The header now claims 65535 headers of 64 bytes, a table of 4194240 bytes.
    lyingSections["too many sections"] = edited (
        original, [] (std::string& b) { put<Elf64_Half> (b, offsetof (Elf64_Ehdr, e_shnum), 0xffff); });
    lyingSections["symbols past the end"] =
        edited (original, [dynsym] (std::string& b)
                { put<Elf64_Xword> (b, dynsym + offsetof (Elf64_Shdr, sh_size), 1ull << 40); });
    // A symbol table's sh_link is the index of the section holding its names, here one far outside
    // the table.
    lyingSections["names in a missing section"] =
        edited (original, [dynsym] (std::string& b)
                { put<Elf64_Word> (b, dynsym + offsetof (Elf64_Shdr, sh_link), 9999); });
    // A symbol takes 24 bytes; stepping by 7 would read each one after the first from the middle
    // of another.
    lyingSections["odd symbol size"] =
        edited (original, [dynsym] (std::string& b)
                { put<Elf64_Xword> (b, dynsym + offsetof (Elf64_Shdr, sh_entsize), 7); });

    for (const auto& [name, bytes] : lyingSections)
    {
        SCOPED_TRACE (name);
        const auto found = entryPointsOf (folder.write (name + ".so", bytes));
        EXPECT_TRUE (found.readable);
        EXPECT_TRUE (found.ladspa);
        // Adds the same bytes without usable program headers to the unreadable files, so this loop
        // has to run before the one over damaged.
        damaged[name + ", no segments"] = withoutSegments (bytes);
    }

    for (const auto& [name, bytes] : damaged)
    {
        SCOPED_TRACE (name);
        const auto found = entryPointsOf (folder.write (name + ".so", bytes));
        EXPECT_FALSE (found.readable);
        EXPECT_FALSE (found.ladspa);
    }

    // Names that point past their table are no names, not reads beyond it.
    auto names = original;
    const auto symbols = get<Elf64_Shdr> (original, dynsym);

    // The condition asks for a whole symbol before the end, so an incomplete last one is never
    // written to. The name offset 0xfffffff0 is 16 short of 2^32, so adding even a short length in
    // 32 bits would wrap back into the table.
    for (auto offset = symbols.sh_offset; offset + sizeof (Elf64_Sym) <= symbols.sh_offset + symbols.sh_size;
         offset += sizeof (Elf64_Sym))
        put<Elf64_Word> (names, offset + offsetof (Elf64_Sym, st_name), 0xfffffff0u);

    const auto found = entryPointsOf (folder.write ("wild names.so", names));
    // The tables themselves are sound, so the file stays readable; only the names, and with them
    // the entry point, are lost.
    EXPECT_TRUE (found.readable);
    EXPECT_FALSE (found.ladspa);
}

// The loader needs no section table: without one, the exports are read as it reads them.
TEST (ElfExports, ReadsTheDynamicSegmentWhenTheSectionTableDoesNotServe)
{
    TemporaryFolder folder;
    // The three shapes differ in which header field is zero. With only the count zero, ELF's
    // extended numbering looks for the real count in the first section header. With only the
    // offset zero, the table would start on the ELF header itself and its bytes would be taken for
    // sections.
    const auto shapes = std::map<std::string, std::function<void (std::string&)>>{
        {"no section table",
         [] (std::string& b)
         {
             put<Elf64_Off> (b, offsetof (Elf64_Ehdr, e_shoff), 0);
             put<Elf64_Half> (b, offsetof (Elf64_Ehdr, e_shnum), 0);
         }},
        {"extended numbering",
         [] (std::string& b) { put<Elf64_Half> (b, offsetof (Elf64_Ehdr, e_shnum), 0); }},
        {"over the header", [] (std::string& b) { put<Elf64_Off> (b, offsetof (Elf64_Ehdr, e_shoff), 0); }}};

    const struct
    {
        const char* file;
        bool vst, ladspa;
    } fixtures[] = {{"plain_effect.so", true, false},
                    {"ladspa_three_makers.so", false, true},
                    {"ladspa_sysv_hash.so", false, true},
                    {"no_entry.so", false, false}};

    for (const auto& fixture : fixtures)
    {
        for (const auto& [shape, change] : shapes)
        {
            SCOPED_TRACE (std::string (fixture.file) + ", " + shape);
            // Read afresh for each shape, so that one change does not add to another.
            auto bytes = bytesOf (fixtureDir + "/" + fixture.file);
            change (bytes);
            const auto found = entryPointsOf (folder.write (shape + ".so", bytes));
            EXPECT_TRUE (found.readable);
            EXPECT_EQ (found.vst, fixture.vst);
            EXPECT_EQ (found.ladspa, fixture.ladspa);
        }
    }
}

// A section table is for linkers and debuggers; the loader, and so the scanner, reads the dynamic segment.
// When the two disagree (a table edited or stripped by a tool), the segment decides, either way.
TEST (ElfExports, TakesTheDynamicSegmentsWordWhereTheSectionTableSaysOtherwise)
{
    TemporaryFolder folder;
    const auto original = bytesOf (fixtureDir + "/plain_effect.so");
    const auto dynsym = dynsymHeaderOffset (original);
    const auto gnuHash = dynamicTableOffset (original, DT_GNU_HASH);
    ASSERT_NE (dynsym, 0u);
    // The last case edits the GNU hash table in place, so the fixture has to carry one; at offset
    // 0 the edit would destroy the ELF header.
    ASSERT_NE (gnuHash, 0u);
    const auto header = get<Elf64_Ehdr> (original, 0);

    // The first two changes touch only section headers, and the segment still leads to the entry
    // point. The third leaves the section table and the symbols as they were and spoils only what
    // the segment points to, so the expected answer turns to false.
    const struct
    {
        const char* shape;
        std::function<void (std::string&)> change;
        bool vst;
    } cases[] = {{"dynamic symbols cut to the undefined one",
                  [dynsym] (std::string& b)
                  { put<Elf64_Xword> (b, dynsym + offsetof (Elf64_Shdr, sh_size), 24); },
                  true},
                 {"names taken from the section names",
                  [dynsym, header] (std::string& b)
                  { put<Elf64_Word> (b, dynsym + offsetof (Elf64_Shdr, sh_link), header.e_shstrndx); },
                  true},
                 // Each bucket empty: the loader's look-up finds nothing, whatever the symbols hold.
                 {"hash table without a symbol",
                  [gnuHash] (std::string& b)
                  {
                      // A GNU hash table opens with four 4-byte words, the first being the bucket
                      // count and the third the number of Bloom filter words. The filter follows
                      // at 16 with 8 bytes a word, then the buckets with 4 bytes each: with one
                      // filter word, bucket 0 is at 24 and bucket 1 at 28.
                      const auto buckets = get<std::uint32_t> (b, gnuHash);
                      const auto bloomWords = get<std::uint32_t> (b, gnuHash + 8);

                      for (std::uint32_t i = 0; i < buckets; ++i)
                          put<std::uint32_t> (b, gnuHash + 16 + 8 * bloomWords + 4 * i, 0);
                  },
                  false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shape);
        auto bytes = original;
        c.change (bytes);
        const auto found = entryPointsOf (folder.write (std::string (c.shape) + ".so", bytes));
        EXPECT_TRUE (found.readable);
        EXPECT_EQ (found.vst, c.vst);
    }
}

// A sparse file may claim any size; the reader allocates by what it reads, never by what a header claims.
TEST (ElfExports, ReadsASparseFileClaimingHugeTablesWithoutAllocatingThem)
{
    TemporaryFolder folder;
    auto bytes = bytesOf (fixtureDir + "/ladspa_three_makers.so");
    const auto dynsym = dynsymHeaderOffset (bytes);
    ASSERT_NE (dynsym, 0u);
    // This is the offset of the name table's section header, not of the names: the symbol table's
    // sh_link counts headers from e_shoff.
    const auto names =
        get<Elf64_Ehdr> (bytes, 0).e_shoff + get<Elf64_Shdr> (bytes, dynsym).sh_link * sizeof (Elf64_Shdr);
    constexpr auto claimed = 64ull << 30;
    put<Elf64_Xword> (bytes, names + offsetof (Elf64_Shdr, sh_size), claimed);
    // The name table claims 64 GiB, and the symbol table 8 GiB on top of its true size, so the
    // real symbols still come first.
    put<Elf64_Xword> (bytes, dynsym + offsetof (Elf64_Shdr, sh_size),
                      get<Elf64_Xword> (bytes, dynsym + offsetof (Elf64_Shdr, sh_size)) + claimed / 8);
    const auto path = folder.write ("sparse.so", bytes);
    // The file is lengthened by the claimed size without writing the added bytes. Both tables
    // start within the original bytes, so their claimed ranges now end inside the file, and a
    // check against the file's size alone would let them pass.
    ASSERT_EQ (::truncate (path.c_str(), (off_t)(claimed + bytes.size())), 0);

    const auto found = entryPointsOf (path);
    EXPECT_TRUE (found.readable);
    EXPECT_TRUE (found.ladspa);
}

// Formats to come export a structure: an entry symbol is found as the kind it is asked as, a function or
// data, by the section table and by the dynamic segment alike.
TEST (ElfExports, FindsAnEntrySymbolAsItsKindOnly)
{
    TemporaryFolder folder;
    const auto original = bytesOf (fixtureDir + "/ladspa_three_makers.so");
    const auto dynsym = dynsymHeaderOffset (original);
    ASSERT_NE (dynsym, 0u);
    const auto symbols = get<Elf64_Shdr> (original, dynsym);
    const auto header = get<Elf64_Ehdr> (original, 0);
    const auto names = get<Elf64_Shdr> (original, header.e_shoff + symbols.sh_link * sizeof (Elf64_Shdr));
    auto asData = original;

    // Symbols are read from the original and changed in the copy. Only the type, the low four bits
    // of st_info, becomes STT_OBJECT while the binding is kept: a global function's 0x12 turns
    // into 0x11.
    for (auto offset = symbols.sh_offset; offset + sizeof (Elf64_Sym) <= symbols.sh_offset + symbols.sh_size;
         offset += sizeof (Elf64_Sym))
    {
        const auto symbol = get<Elf64_Sym> (original, offset);

        if (std::strcmp (original.c_str() + names.sh_offset + symbol.st_name, "ladspa_descriptor") == 0)
            asData[offset + offsetof (Elf64_Sym, st_info)] =
                (char)ELF64_ST_INFO (ELF64_ST_BIND (symbol.st_info), STT_OBJECT);
    }

    const zav::EntrySymbol function{"ladspa_descriptor", zav::SymbolKind::function};
    const zav::EntrySymbol data{"ladspa_descriptor", zav::SymbolKind::data};
    const zav::EntrySymbol absent{"absent_descriptor", zav::SymbolKind::data};

    for (const auto withSections : {true, false})
    {
        SCOPED_TRACE (withSections ? "section table" : "dynamic segment");
        // Takes the bytes by value, so dropping the section table for the second round leaves
        // original and asData as they were for both calls.
        const auto written = [&] (std::string bytes, const std::string& name)
        {
            if (! withSections)
                put<Elf64_Off> (bytes, offsetof (Elf64_Ehdr, e_shoff), 0);

            return folder.write (name, bytes);
        };

        // The same name is asked for as both kinds, with the matching one last here and in the
        // middle below, so neither the first request nor the name alone can decide. ElementsAre
        // also demands that nothing else is reported.
        const auto asFunction =
            zav::readModuleExports (written (original, "function.so"), {absent, data, function});
        EXPECT_TRUE (asFunction.readable);
        EXPECT_THAT (asFunction.exported, ElementsAre (function));
        EXPECT_THAT (zav::readModuleExports (written (asData, "data.so"), {function, data, absent}).exported,
                     ElementsAre (data));
    }
}

namespace
{
std::vector<std::string> soFilesOf (const std::vector<std::string>& packages)
{
    std::vector<std::string> files;

    // The extension must be exactly .so, so a versioned name such as libx.so.1 is left out. A
    // symbolic link to a regular file is kept, since is_regular_file follows links.
    for (const auto& path : filesOfPackages (packages))
        if (fs::path (path).extension() == ".so" && fs::is_regular_file (path))
            files.push_back (path);

    return files;
}
} // namespace

// The packages' files as their makers built them; the cases skip what is not installed.
TEST (ElfExports, ReadsTheEntryPointsOfTheInstalledPackagesFiles)
{
    // Every .so file of a package has to export its own format's entry point and not the other's,
    // so a package that also ships a helper library would fail here.
    const struct
    {
        std::vector<std::string> packages;
        bool vst, ladspa;
    } cases[] = {{{ZAV_PACKAGES_LADSPA}, false, true}, {{ZAV_PACKAGES_VST}, true, false}};
    std::size_t read = 0;

    for (const auto& c : cases)
    {
        for (const auto& file : soFilesOf (c.packages))
        {
            SCOPED_TRACE (file);
            const auto found = entryPointsOf (file);
            EXPECT_TRUE (found.readable);
            EXPECT_EQ (found.vst, c.vst);
            EXPECT_EQ (found.ladspa, c.ladspa);
            ++read;
        }
    }

    // With no file found the loops check nothing and the test would pass; the skip makes that
    // visible. A single file from either group is enough to count as a run.
    if (read == 0)
        GTEST_SKIP() << "none of the plug-in packages is installed";
}
