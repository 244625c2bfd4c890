// zav-scan's candidates of each format: the ELF entry points of a .so, an LV2 bundle's manifest, and the
// search that sorts a folder's plug-ins into their formats.
#include "client/ProcessRunner.h"
#include "client/ScannerOutputParser.h"
#include "lv2/Lv2Bundles.h"
#include "lv2/Lv2SearchPath.h"
#include "tests/ProcessChecks.h"
#include "tests/TemporaryFolder.h"
#include "zav-scan/PluginList.h"
#include "zav-scan/PluginSearch.h"
#include "zav-scan/formats/CandidatePieces.h"
#include "zav-scan/list/ListReader.h"
#include "zav-scan/modules/ModuleExports.h"

#include <gmock/gmock.h>

#include <elf.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

namespace
{
const std::string fixtureDir = ZAV_FIXTURE_DIR;

std::string bytesOf (const std::string& file)
{
    std::ifstream stream (file, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (stream), {});
}

// The plug-in URIs the search gave an LV2 bundle, which are its pieces.
std::vector<std::string> lv2UrisOf (const zav::PluginSearch& search, const std::string& bundle)
{
    return zav::lv2ScanFormat().getPieces()->piecesOf (bundle, search);
}

template <typename T> void put (std::string& bytes, std::size_t offset, T value)
{
    std::memcpy (bytes.data() + offset, &value, sizeof (value));
}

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

    return 0;
}

// The file offset of the table a dynamic entry of that tag gives the address of, as the loader maps it; 0
// when there is none.
std::size_t dynamicTableOffset (const std::string& bytes, Elf64_Sxword tag)
{
    const auto header = get<Elf64_Ehdr> (bytes, 0);
    std::uint64_t address = 0;

    for (std::size_t i = 0; i < header.e_phnum; ++i)
        if (const auto segment = get<Elf64_Phdr> (bytes, header.e_phoff + i * sizeof (Elf64_Phdr));
            segment.p_type == PT_DYNAMIC)
            for (auto entry = segment.p_offset; get<Elf64_Dyn> (bytes, entry).d_tag != DT_NULL;
                 entry += sizeof (Elf64_Dyn))
                if (get<Elf64_Dyn> (bytes, entry).d_tag == tag)
                    address = get<Elf64_Dyn> (bytes, entry).d_un.d_ptr;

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
        EXPECT_TRUE (found.readable);
        EXPECT_EQ (found.vst, c.vst);
        EXPECT_EQ (found.ladspa, c.ladspa);
    }
}

TEST (ElfExports, GivesUpOnFilesThatAreNoElfOrLieAboutTheirTables)
{
    TemporaryFolder folder;
    const auto original = bytesOf (fixtureDir + "/ladspa_three_makers.so");
    const auto dynsym = dynsymHeaderOffset (original);
    ASSERT_NE (dynsym, 0u);
    const auto header = get<Elf64_Ehdr> (original, 0);

    const auto edited = [] (std::string bytes, auto change)
    {
        change (bytes);
        return bytes;
    };
    const auto withoutSegments = [&edited] (const std::string& bytes)
    {
        return edited (bytes, [] (std::string& b)
                       { put<Elf64_Off> (b, offsetof (Elf64_Ehdr, e_phoff), ~Elf64_Off (0) - 8); });
    };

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
    lyingSections["section table past the end"] =
        edited (original, [] (std::string& b)
                { put<Elf64_Off> (b, offsetof (Elf64_Ehdr, e_shoff), ~Elf64_Off (0) - 8); });
    lyingSections["too many sections"] = edited (
        original, [] (std::string& b) { put<Elf64_Half> (b, offsetof (Elf64_Ehdr, e_shnum), 0xffff); });
    lyingSections["symbols past the end"] =
        edited (original, [dynsym] (std::string& b)
                { put<Elf64_Xword> (b, dynsym + offsetof (Elf64_Shdr, sh_size), 1ull << 40); });
    lyingSections["names in a missing section"] =
        edited (original, [dynsym] (std::string& b)
                { put<Elf64_Word> (b, dynsym + offsetof (Elf64_Shdr, sh_link), 9999); });
    lyingSections["odd symbol size"] =
        edited (original, [dynsym] (std::string& b)
                { put<Elf64_Xword> (b, dynsym + offsetof (Elf64_Shdr, sh_entsize), 7); });

    for (const auto& [name, bytes] : lyingSections)
    {
        SCOPED_TRACE (name);
        const auto found = entryPointsOf (folder.write (name + ".so", bytes));
        EXPECT_TRUE (found.readable);
        EXPECT_TRUE (found.ladspa);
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

    for (auto offset = symbols.sh_offset; offset + sizeof (Elf64_Sym) <= symbols.sh_offset + symbols.sh_size;
         offset += sizeof (Elf64_Sym))
        put<Elf64_Word> (names, offset + offsetof (Elf64_Sym, st_name), 0xfffffff0u);

    const auto found = entryPointsOf (folder.write ("wild names.so", names));
    EXPECT_TRUE (found.readable);
    EXPECT_FALSE (found.ladspa);
}

// The loader needs no section table: without one, the exports are read as it reads them.
TEST (ElfExports, ReadsTheDynamicSegmentWhenTheSectionTableDoesNotServe)
{
    TemporaryFolder folder;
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
    ASSERT_NE (gnuHash, 0u);
    const auto header = get<Elf64_Ehdr> (original, 0);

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
    const auto names =
        get<Elf64_Ehdr> (bytes, 0).e_shoff + get<Elf64_Shdr> (bytes, dynsym).sh_link * sizeof (Elf64_Shdr);
    constexpr auto claimed = 64ull << 30;
    put<Elf64_Xword> (bytes, names + offsetof (Elf64_Shdr, sh_size), claimed);
    put<Elf64_Xword> (bytes, dynsym + offsetof (Elf64_Shdr, sh_size),
                      get<Elf64_Xword> (bytes, dynsym + offsetof (Elf64_Shdr, sh_size)) + claimed / 8);
    const auto path = folder.write ("sparse.so", bytes);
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
        const auto written = [&] (std::string bytes, const std::string& name)
        {
            if (! withSections)
                put<Elf64_Off> (bytes, offsetof (Elf64_Ehdr, e_shoff), 0);

            return folder.write (name, bytes);
        };

        const auto asFunction =
            zav::readModuleExports (written (original, "function.so"), {absent, data, function});
        EXPECT_TRUE (asFunction.readable);
        EXPECT_THAT (asFunction.exported, ElementsAre (function));
        EXPECT_THAT (zav::readModuleExports (written (asData, "data.so"), {function, data, absent}).exported,
                     ElementsAre (data));
    }
}

TEST (Lv2Bundles, ReadsThePlugInUrisOfAManifestAsLilvResolvesThem)
{
    TemporaryFolder folder;
    const auto bundle = folder / "many.lv2";
    folder.write ("many.lv2/manifest.ttl", "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                           "@prefix ex: <http://example.org/> .\n"
                                           "ex:b a lv2:Plugin ; lv2:binary <b.so> .\n"
                                           "<relative> a lv2:Plugin .\n"
                                           "<http://example.org/a> a lv2:Plugin, lv2:InstrumentPlugin .\n"
                                           "ex:a a lv2:Plugin .\n"
                                           "ex:notAPlugin a lv2:Specification .\n");
    const auto many = zav::readLv2Manifest (bundle);
    EXPECT_TRUE (many.readable);
    EXPECT_FALSE (many.dynamic);
    EXPECT_THAT (many.pluginUris, ElementsAre ("file://" + bundle + "/relative", "http://example.org/a",
                                               "http://example.org/b"));

    const auto fixture = zav::readLv2Manifest (fixtureDir + "/lv2/zav-fixtures.lv2");
    EXPECT_THAT (fixture.pluginUris, ElementsAre ("urn:zav:fixtures:utf8-instrument"));

    folder.write ("dynamic.lv2/manifest.ttl",
                  "<urn:d> a <http://lv2plug.in/ns/ext/dynmanifest#DynManifest> ; "
                  "<http://lv2plug.in/ns/lv2core#binary> <d.so> .\n");
    EXPECT_TRUE (zav::readLv2Manifest (folder / "dynamic.lv2").dynamic);

    folder.write ("broken.lv2/manifest.ttl", "<urn:x> a <http://lv2plug.in/ns/lv2core#Plugin> .\n<urn:y a");
    EXPECT_FALSE (zav::readLv2Manifest (folder / "broken.lv2").readable);

    // A FIFO is neither read nor waited on.
    fs::create_directories (folder / "fifo.lv2");
    ASSERT_EQ (::mkfifo ((folder / "fifo.lv2/manifest.ttl").c_str(), 0600), 0);
    EXPECT_FALSE (zav::isLv2Bundle (folder / "fifo.lv2"));
    EXPECT_FALSE (zav::readLv2Manifest (folder / "fifo.lv2").readable);
    EXPECT_FALSE (zav::readLv2Manifest (folder / "missing.lv2").readable);
}

TEST (Lv2Bundles, HandsTheScannerTheSpecificationBundlesOfTheSearchPath)
{
    TemporaryFolder folder;
    const auto specification = "<urn:s> a <http://lv2plug.in/ns/lv2core#Specification> .\n";
    folder.write ("spec.lv2/manifest.ttl", specification);
    folder.write ("plug.lv2/manifest.ttl", "<urn:p> a <http://lv2plug.in/ns/lv2core#Plugin> .\n");
    folder.write ("dynamic.lv2/manifest.ttl",
                  "<urn:d> a <http://lv2plug.in/ns/ext/dynmanifest#DynManifest> .\n");
    folder.write ("broken.lv2/manifest.ttl", "<urn:b a");
    folder.write ("no-bundle/readme", "");
    const auto path = folder.path + ":" + (folder / "missing");
    const auto environment = [&path] (const char* name)
    { return std::string (name) == "LV2_PATH" ? path.c_str() : nullptr; };

    EXPECT_THAT (zav::lv2ScanFormat().getScannerEnvironment (environment),
                 ElementsAre ("ZAV_LV2_SPECIFICATIONS=" + (folder / "spec.lv2")));

    // A list the scanner could not split: it then finds the specifications itself.
    folder.write ("odd:name.lv2/manifest.ttl", specification);
    EXPECT_THAT (zav::lv2ScanFormat().getScannerEnvironment (environment), IsEmpty());
}

// Turtle nests blank nodes and collections without end; serd reads them by recursion.
TEST (Lv2Bundles, LeavesAManifestNestedDeeperThanItsStackToTheScanner)
{
    TemporaryFolder folder;
    const auto nested = [] (const char* open, const char* close, int levels)
    {
        std::string text = "<urn:deep> a <http://lv2plug.in/ns/lv2core#Plugin> ; <urn:p> ";

        for (int i = 0; i < levels; ++i)
            text += open;

        text += "1";

        for (int i = 0; i < levels; ++i)
            text += close;

        return text + " .\n";
    };

    for (const auto& [name, text] :
         std::map<std::string, std::string>{{"blank-nodes", nested ("[ <urn:p> ", " ]", 60000)},
                                            {"collections", nested ("( ", " )", 100000)}})
    {
        SCOPED_TRACE (name);
        folder.write (name + ".lv2/manifest.ttl", text);
        const auto deep = zav::readLv2Manifest (folder / (name + ".lv2"));
        EXPECT_FALSE (deep.readable);

        const auto found = zav::findPlugins ({&zav::lv2ScanFormat()}, {folder / (name + ".lv2")}, true);
        EXPECT_THAT (found.byFormat.at ("LV2").candidates, ElementsAre (folder / (name + ".lv2")));
    }

    folder.write ("nested.lv2/manifest.ttl", nested ("[ <urn:p> ", " ]", 50) + nested ("( ", " )", 50));
    const auto honest = zav::readLv2Manifest (folder / "nested.lv2");
    EXPECT_TRUE (honest.readable);
    EXPECT_THAT (honest.pluginUris, ElementsAre ("urn:deep"));
}

// One reading of an LV2_PATH folder for zav-scan and the scanner: lilv's for $NAME and ~/, and a shell's for
// ~name/ at the start, which lilv would read as a relative folder.
TEST (Lv2SearchPath, ExpandsAFolderAsLilvAndAUsersHomeAsAShellDoes)
{
    const auto* me = ::getpwuid (::getuid());
    ASSERT_NE (me, nullptr);
    const std::string name = me->pw_name, home = me->pw_dir;
    const std::map<std::string, std::string> variables = {{"HOME", "/home/me"}, {"LV2_DIR", "/opt/lv2"}};
    const auto environment = [&variables] (const char* variable) -> const char*
    {
        const auto found = variables.find (variable);
        return found != variables.end() ? found->second.c_str() : nullptr;
    };

    const std::pair<std::string, std::string> cases[] = {{"~", "/home/me"},
                                                         {"~/.lv2", "/home/me/.lv2"},
                                                         {"$LV2_DIR/x", "/opt/lv2/x"},
                                                         {"$UNSET_ZAV/x", "$UNSET_ZAV/x"},
                                                         {"$lower/x", "$lower/x"},
                                                         {"/a/b~/c", "/a/b/home/me/c"},
                                                         {"~" + name, home},
                                                         {"~" + name + "/lv2", home + "/lv2"},
                                                         {"~" + name + "/$LV2_DIR", home + "//opt/lv2"},
                                                         {"~zav-no-such-user/lv2", "~zav-no-such-user/lv2"},
                                                         {"/a/~" + name + "/lv2", "/a/~" + name + "/lv2"},
                                                         {"relative/lv2", "relative/lv2"}};

    for (const auto& [folder, expanded] : cases)
    {
        SCOPED_TRACE (folder);
        EXPECT_EQ (zav::expandLv2PathFolder (folder, environment), expanded);
    }

    EXPECT_THAT (zav::expandLv2Path (("~/a::~" + name + "/b:").c_str(), environment),
                 ElementsAre ("/home/me/a", home + "/b"));
    EXPECT_THAT (zav::expandLv2Path (nullptr, environment), IsEmpty());
}

// zav-scan's formats and the protocol's are one list: each format in its place, under its name.
TEST (ScanFormat, ListsEveryFormatOfTheProtocolUnderItsName)
{
    EXPECT_THAT (zav::allFormatNames(), ElementsAre ("VST", "VST3", "LV2", "LADSPA"));
    ASSERT_EQ (zav::allScanFormats().size(), std::size (zav::allFormats));

    for (std::size_t i = 0; i < std::size (zav::allFormats); ++i)
    {
        SCOPED_TRACE (zav::allFormats[i]);
        EXPECT_STREQ (zav::allScanFormats()[i]->getName(), zav::allFormats[i]);
        EXPECT_EQ (zav::findScanFormat (zav::allFormats[i]), zav::allScanFormats()[i]);
    }
}

// Each table of the README whose first column is "format" has one row per format of the list, in its order.
TEST (ScanFormat, HasARowInEachOfTheReadmesTablesOfFormats)
{
    std::ifstream readme (ZAV_README_PATH);
    ASSERT_TRUE (readme.good());
    std::vector<std::vector<std::string>> tables;
    bool inTableOfFormats = false;

    for (std::string line; std::getline (readme, line);)
    {
        line.erase (0, std::min (line.find_first_not_of (' '), line.size()));
        inTableOfFormats = inTableOfFormats && line.rfind ("|", 0) == 0;

        if (line.rfind ("| format |", 0) == 0)
        {
            tables.emplace_back();
            inTableOfFormats = true;
        }
        else if (inTableOfFormats && line.rfind ("| ", 0) == 0)
        {
            auto name = line.substr (2, line.find (" |", 2) - 2);
            name.erase (std::remove (name.begin(), name.end(), '`'), name.end());
            tables.back().push_back (name);
        }
    }

    ASSERT_EQ (tables.size(), 2u);

    for (const auto& table : tables)
        EXPECT_THAT (table, testing::ElementsAreArray (zav::allFormats));
}

TEST (PluginSearch, SortsAFoldersPlugInsIntoTheFormatsTheyExport)
{
    TemporaryFolder folder;
    const auto copy = [&folder] (const std::string& fixture, const std::string& name)
    {
        fs::create_directories (fs::path (folder / name).parent_path());
        fs::copy (fixtureDir + "/" + fixture, folder / name, fs::copy_options::recursive);
        return folder / name;
    };
    const auto vst = copy ("plain_effect.so", "vst/plain_effect.so");
    const auto ladspa = copy ("ladspa_three_makers.so", "ladspa/ladspa_three_makers.so");
    const auto vst3 = copy ("minimal_vst3.vst3", "vst3/minimal_vst3.vst3");
    const auto lv2 = copy ("lv2/zav-fixtures.lv2", "lv2/zav-fixtures.lv2");
    const auto noEntry = copy ("no_entry.so", "vst/no_entry.so");
    const auto notElf = folder.write ("vst/script.so", "#!/bin/sh\n");
    folder.write ("lv2/specification.lv2/manifest.ttl",
                  "<http://example.org/spec> a <http://lv2plug.in/ns/lv2core#Specification> .\n");
    folder.write ("Upper.VST3/Contents/readme.txt", "a bundle however its name is spelt");
    folder.write ("vst3/plain.vst3", "a VST3 plug-in on Linux is a folder, never a plain file");

    const auto all = zav::findPlugins (zav::allScanFormats(), {folder.path}, true);
    EXPECT_TRUE (all.result) << all.result.getErrorMessage();
    EXPECT_THAT (all.byFormat.at ("VST").candidates, ElementsAre (vst, notElf));
    EXPECT_THAT (all.byFormat.at ("LADSPA").candidates, ElementsAre (ladspa));
    EXPECT_THAT (all.byFormat.at ("VST3").candidates, ElementsAre (folder / "Upper.VST3", vst3));
    EXPECT_THAT (all.byFormat.at ("LV2").candidates, ElementsAre (lv2));
    EXPECT_THAT (lv2UrisOf (all, lv2), ElementsAre ("urn:zav:fixtures:utf8-instrument"));

    // Only the formats asked for; a file named as a path is VST's to judge even without an entry point.
    const auto some = zav::findPlugins ({&zav::lv2ScanFormat(), &zav::vstScanFormat()},
                                        {folder / "lv2", noEntry, ladspa}, true);
    EXPECT_EQ (some.byFormat.count ("VST3"), 0u);
    EXPECT_THAT (some.byFormat.at ("LV2").candidates, ElementsAre (lv2));
    EXPECT_THAT (some.byFormat.at ("VST").candidates, ElementsAre (noEntry));

    const auto wrong = zav::findPlugins (zav::allScanFormats(), {folder.write ("notes.txt", "x")}, true);
    EXPECT_THAT (wrong.result.getErrorMessage(), testing::HasSubstr ("not a plug-in file"));
}

// A host's search of the same folders finds a bundle under each path it is reached by, as it finds a file:
// both are candidates under the first path, with the others beside them. An LV2 bundle's plug-ins are listed
// by URI, so no path of its bundle is kept; a bundle inside a bundle is a part of it.
TEST (PluginSearch, KeepsEveryPathOfABundleReachedThroughLinksAsOfAFile)
{
    TemporaryFolder folder;
    fs::create_directories (folder / "real");
    fs::copy (fixtureDir + "/plain_effect.so", folder / "real/plain_effect.so");
    fs::copy (fixtureDir + "/minimal_vst3.vst3", folder / "real/minimal_vst3.vst3",
              fs::copy_options::recursive);
    fs::copy (fixtureDir + "/lv2/zav-fixtures.lv2", folder / "real/zav-fixtures.lv2",
              fs::copy_options::recursive);
    fs::create_directories (folder / "real/minimal_vst3.vst3/Contents/inner.vst3");
    fs::create_directory_symlink ("real", folder / "link");

    const auto search = zav::findPlugins (zav::allScanFormats(), {folder.path}, true);
    EXPECT_TRUE (search.result) << search.result.getErrorMessage();

    for (const auto& [format, name] :
         std::map<std::string, std::string>{{"VST", "plain_effect.so"}, {"VST3", "minimal_vst3.vst3"}})
    {
        SCOPED_TRACE (format);
        const auto& found = search.byFormat.at (format);
        EXPECT_THAT (found.candidates, ElementsAre (folder / ("link/" + name)));
        EXPECT_THAT (found.otherPaths, ElementsAre (testing::Pair (folder / ("link/" + name),
                                                                   ElementsAre (folder / ("real/" + name)))));
    }

    EXPECT_THAT (search.byFormat.at ("LV2").candidates, ElementsAre (folder / "link/zav-fixtures.lv2"));
    EXPECT_THAT (search.byFormat.at ("LV2").otherPaths, IsEmpty());
}

// lilv keeps the first of two plug-ins of one URI; so does the search, and a bundle that holds only such
// copies holds no plug-in.
TEST (PluginSearch, GivesAPlugInUriDeclaredInTwoBundlesToTheFirst)
{
    TemporaryFolder folder;
    for (const auto* name : {"a.lv2", "b.lv2", "c.lv2"})
        fs::copy (fixtureDir + "/lv2/zav-fixtures.lv2", folder / name, fs::copy_options::recursive);

    const auto manifest = folder / "c.lv2/manifest.ttl";
    std::ofstream (manifest, std::ios::app)
        << "<urn:zav:fixtures:only-in-c> a <http://lv2plug.in/ns/lv2core#Plugin> .\n";

    const auto search = zav::findPlugins ({&zav::lv2ScanFormat()}, {folder.path}, true);
    EXPECT_THAT (search.byFormat.at ("LV2").candidates, ElementsAre (folder / "a.lv2", folder / "c.lv2"));
    EXPECT_THAT (lv2UrisOf (search, folder / "a.lv2"), ElementsAre ("urn:zav:fixtures:utf8-instrument"));
    EXPECT_THAT (lv2UrisOf (search, folder / "c.lv2"), ElementsAre ("urn:zav:fixtures:only-in-c"));
}

TEST (PluginSearch, SearchesEachFormatsOwnFoldersByDefault)
{
    const auto environment = [] (std::map<std::string, std::string> variables)
    {
        return [variables] (const char* name) -> const char*
        {
            const auto found = variables.find (name);
            return found != variables.end() ? found->second.c_str() : nullptr;
        };
    };
    const auto home = environment ({{"HOME", "/home/u"}});
    const auto set = environment ({{"HOME", "/home/u"},
                                   {"VST3_PATH", "/opt/vst3::/x"},
                                   {"LV2_PATH", "/opt/lv2"},
                                   {"LADSPA_PATH", "/opt/ladspa:/y"}});
    const auto defaultFolders = [] (const char* format, const zav::Environment& variables)
    { return zav::findScanFormat (format)->getDefaultLocationsToSearch (variables); };

    EXPECT_THAT (defaultFolders ("VST3", home),
                 ElementsAre ("/home/u/.vst3", "/usr/local/lib/vst3", "/usr/lib/vst3"));
    EXPECT_THAT (defaultFolders ("VST3", set),
                 ElementsAre ("/opt/vst3", "/x", "/home/u/.vst3", "/usr/local/lib/vst3", "/usr/lib/vst3"));
    EXPECT_THAT (defaultFolders ("LV2", home),
                 ElementsAre ("/home/u/.lv2", "/usr/local/lib/lv2", "/usr/lib/lv2"));
    EXPECT_THAT (defaultFolders ("LV2", set), ElementsAre ("/opt/lv2"));

    // Each folder read as the scanner's hosts read it: lilv expands ~ and $NAME anywhere, JUCE a leading ~.
    const auto tilde = environment ({{"HOME", "/home/u"},
                                     {"LV2_PATH", "~/.lv2:~:/a~/b:$HOME/x:$NOT_SET_HERE/y:/p~q"},
                                     {"LADSPA_PATH", "~/.ladspa:~:/a/~/b:~root/l"}});
    EXPECT_THAT (defaultFolders ("LV2", tilde), ElementsAre ("/home/u/.lv2", "/home/u", "/a/home/u/b",
                                                             "/home/u/x", "$NOT_SET_HERE/y", "/p~q"));
    EXPECT_THAT (defaultFolders ("LADSPA", tilde),
                 ElementsAre ("/home/u/.ladspa", "/home/u", "/a/~/b", "/root/l"));
    EXPECT_THAT (defaultFolders ("LADSPA", home),
                 ElementsAre ("/home/u/.ladspa", "/usr/local/lib/ladspa", "/usr/lib/ladspa"));
    EXPECT_THAT (defaultFolders ("LADSPA", set), ElementsAre ("/opt/ladspa", "/y"));
    EXPECT_THAT (defaultFolders ("LADSPA", environment ({})),
                 ElementsAre ("/usr/local/lib/ladspa", "/usr/lib/ladspa"));
    EXPECT_THAT (defaultFolders ("VST", environment ({{"LXVST_PATH", "/l"}})), ElementsAre ("/l"));

    // LXVST_PATH and VST_PATH replace the usual VST2 folders.
    EXPECT_THAT (defaultFolders ("VST", environment ({{"LXVST_PATH", "/l1::/l2"}, {"VST_PATH", "/v1"}})),
                 ElementsAre ("/l1", "/l2", "/v1"));
    EXPECT_THAT (defaultFolders ("VST", environment ({{"HOME", "/home/u"}, {"VST_PATH", ""}})),
                 ElementsAre());

    const auto usual = defaultFolders ("VST", home);
    ASSERT_GE (usual.size(), 6u);
    EXPECT_THAT (std::vector<std::string> (usual.begin(), usual.begin() + 6),
                 ElementsAre ("/home/u/.vst", "/home/u/.lxvst", "/usr/local/lib/vst", "/usr/local/lib/lxvst",
                              "/usr/lib/vst", "/usr/lib/lxvst"));
    EXPECT_EQ (defaultFolders ("VST", environment ({})).front(), "/usr/local/lib/vst");
}

namespace
{
std::vector<std::string> soFilesOf (const std::vector<std::string>& packages)
{
    std::vector<std::string> files;

    for (const auto& path : filesOfPackages (packages))
        if (fs::path (path).extension() == ".so" && fs::is_regular_file (path))
            files.push_back (path);

    return files;
}
} // namespace

// The packages' files as their makers built them; the cases skip what is not installed.
TEST (ElfExports, ReadsTheEntryPointsOfTheInstalledPackagesFiles)
{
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

    if (read == 0)
        GTEST_SKIP() << "none of the plug-in packages is installed";
}

TEST (ScannerOutput, TakesTheUrisOfAnLv2BundleScanAndNothingElse)
{
    const auto bundle = fixtureDir + "/lv2/zav-fixtures.lv2";
    zav::ProcessRequest request;
    request.arguments = {ZAV_SCANNER_PATH, "LV2", bundle};
    request.timeLimit = std::chrono::seconds (60);
    const auto output = zav::runProcess (request).standardOutput;

    const auto read = zav::readScannerOutput (output, bundle, "LV2");
    ASSERT_TRUE (read.result) << read.result.getErrorMessage();
    ASSERT_EQ (read.plugins.size(), 1u);
    EXPECT_EQ (read.plugins[0].file, "urn:zav:fixtures:utf8-instrument");

    const auto replaced = [&output] (const std::string& from, const std::string& to)
    {
        auto text = output;
        text.replace (text.find (from), from.size(), to);
        return text;
    };

    const struct
    {
        std::string output, format, error;
    } cases[] = {
        {output, "VST", "the begin-scan line names another request"},
        {replaced ("file=\"urn:zav:fixtures:utf8-instrument\"", "file=\"/urn/zav/fixtures/utf8-instrumen\""),
         "LV2", "names another file"},
        {replaced ("format=\"LV2\"", "format=\"VST3\""), "LV2", "format=\"VST3\""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.error);
        const auto bad = zav::readScannerOutput (c.output, bundle, c.format);
        EXPECT_THAT (bad.result.getErrorMessage(), testing::HasSubstr (c.error));
    }

    // A list holds every format's elements, each under its own identifier.
    const auto start = output.find ("<PLUGIN"), end = output.find ("/>", start) + 2;
    const auto list =
        zav::readPluginList ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KNOWNPLUGINS>\r\n  " +
                             output.substr (start, end - start) + "\r\n</KNOWNPLUGINS>\r\n");
    ASSERT_TRUE (list.result) << list.result.getErrorMessage();
    EXPECT_EQ (list.list.count ({"LV2", "urn:zav:fixtures:utf8-instrument"}), 1u);
}
