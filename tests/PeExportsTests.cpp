// zav-scan's reading of what a PE module exports: the entry points of a Windows DLL, as the loader finds
// them, read without loading it.
#include "tests/TemporaryFolder.h"
#include "zav-scan/modules/ModuleExports.h"

#include <gmock/gmock.h>

#ifdef _WIN32
#include <windows.h>
#else
#include "tests/ProcessChecks.h"
#endif

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

namespace
{
constexpr auto function = zav::SymbolKind::function;

#if defined(__aarch64__) || defined(_M_ARM64)
constexpr std::uint16_t thisMachine = 0xaa64;
#else
constexpr std::uint16_t thisMachine = 0x8664;
#endif

template <typename T> void put (std::string& bytes, std::size_t offset, T value)
{
    for (std::size_t i = 0; i < sizeof (T); ++i)
        bytes[offset + i] = (char)((std::uint64_t)value >> (8 * i) & 0xff);
}

// One export of a crafted module: its name and either the address it names or the forwarder it holds.
struct CraftedExport
{
    std::string name;
    std::uint32_t address = 0x2000;
    std::string forwarder = {};
};

// A PE32+ DLL of this machine whose one section, at 0x1000 and from file offset 0x200, holds the export
// directory, the address, name and ordinal tables and the names, in the order given; the file offsets of
// the parts the damaged copies aim at.
struct CraftedPe
{
    static constexpr std::size_t signature = 0x40, coff = 0x44, optional = 0x58, section = 0x148;
    static constexpr std::size_t data = 0x200, address = 0x1000;
    std::size_t functions = 0, names = 0, ordinals = 0, strings = 0;
    std::string bytes;

    // The address in the section of a file offset within its data.
    static std::uint32_t addressOf (std::size_t offset) { return (std::uint32_t) (offset - data + address); }
};

CraftedPe craftedPe (const std::vector<CraftedExport>& exports)
{
    CraftedPe pe;
    const auto count = exports.size();
    pe.functions = CraftedPe::data + 40;
    pe.names = pe.functions + 4 * count;
    pe.ordinals = pe.names + 4 * count;
    pe.strings = pe.ordinals + 2 * count;

    auto& b = pe.bytes;
    b.assign (pe.strings, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    put<std::uint32_t> (b, 0x3c, CraftedPe::signature);
    b.replace (CraftedPe::signature, 4, std::string ("PE\0\0", 4));
    put<std::uint16_t> (b, CraftedPe::coff, thisMachine);
    put<std::uint16_t> (b, CraftedPe::coff + 2, 1);        // one section
    put<std::uint16_t> (b, CraftedPe::coff + 16, 240);     // the optional header's size
    put<std::uint16_t> (b, CraftedPe::coff + 18, 0x2022);  // a DLL
    put<std::uint16_t> (b, CraftedPe::optional, 0x20b);    // PE32+
    put<std::uint32_t> (b, CraftedPe::optional + 108, 16); // data directories
    put<std::uint32_t> (b, CraftedPe::optional + 112, CraftedPe::address);
    b.replace (CraftedPe::section, 6, ".edata");

    put<std::uint32_t> (b, CraftedPe::data + 16, 1); // the ordinal base
    put<std::uint32_t> (b, CraftedPe::data + 20, (std::uint32_t)count);
    put<std::uint32_t> (b, CraftedPe::data + 24, (std::uint32_t)count);
    put<std::uint32_t> (b, CraftedPe::data + 28, CraftedPe::addressOf (pe.functions));
    put<std::uint32_t> (b, CraftedPe::data + 32, CraftedPe::addressOf (pe.names));
    put<std::uint32_t> (b, CraftedPe::data + 36, CraftedPe::addressOf (pe.ordinals));

    for (std::size_t i = 0; i < count; ++i)
    {
        put<std::uint32_t> (b, pe.names + 4 * i, CraftedPe::addressOf (b.size()));
        b += exports[i].name + '\0';
        put<std::uint16_t> (b, pe.ordinals + 2 * i, (std::uint16_t)i);

        if (exports[i].forwarder.empty())
            put<std::uint32_t> (b, pe.functions + 4 * i, exports[i].address);
        else
        {
            put<std::uint32_t> (b, pe.functions + 4 * i, CraftedPe::addressOf (b.size()));
            b += exports[i].forwarder + '\0';
        }
    }

    // The directory spans the section's data, so that a forwarder lies inside it.
    const auto size = (std::uint32_t) (b.size() - CraftedPe::data);
    put<std::uint32_t> (b, CraftedPe::optional + 116, size);
    put<std::uint32_t> (b, CraftedPe::section + 8, size);
    put<std::uint32_t> (b, CraftedPe::section + 12, CraftedPe::address);
    put<std::uint32_t> (b, CraftedPe::section + 16, size);
    put<std::uint32_t> (b, CraftedPe::section + 20, CraftedPe::data);
    return pe;
}

// Names of the entry symbols asked, all as functions.
std::vector<zav::EntrySymbol> functions (const std::vector<std::string_view>& names)
{
    std::vector<zav::EntrySymbol> symbols;

    for (const auto name : names)
        symbols.push_back ({name, function});

    return symbols;
}

// The names a file exports of those asked, or "unreadable".
std::vector<std::string> exportedOf (const std::string& path, const std::vector<std::string_view>& asked)
{
    const auto exports = zav::readPeExports (path, functions (asked));

    if (! exports.readable)
        return {"unreadable"};

    std::vector<std::string> names;

    for (const auto& symbol : exports.exported)
        names.emplace_back (symbol.name);

    return names;
}

const std::vector<CraftedExport> vstExports = {{"VSTPluginMain"}, {"main"}};
} // namespace

TEST (PeExports, FindsTheExportsAsTheLoaderResolvesThemByName)
{
    TemporaryFolder folder;
    const std::vector<std::string_view> asked = {"main", "VSTPluginMain", "GetPluginFactory", "VSTPlugin"};
    const struct
    {
        const char* shape;
        std::vector<CraftedExport> exports;
        std::vector<std::string> found;
    } cases[] = {
        {"plain", vstExports, {"main", "VSTPluginMain"}},
        {"no exports", {}, {}},
        {"an export named longer", {{"VSTPluginMainX"}}, {}},
        {"forwarded",
         {{"VSTPluginMain", 0, "OTHER.VSTPluginMain"}, {"main", 0, "OTHER.#7"}},
         {"main", "VSTPluginMain"}},
        // Forwarders the loader cannot follow.
        {"forwarded to nothing",
         {{"GetPluginFactory", 0, "OTHER"}, {"VSTPluginMain", 0, ".VSTPluginMain"}, {"main", 0, "OTHER."}},
         {}},
        {"address 0", {{"VSTPluginMain", 0}, {"main"}}, {"main"}},
        // A binary search looks at "VSTPluginMain" first, then on the side where each other name would be in
        // order and is not: the loader misses them too.
        {"names out of order", {{"main"}, {"VSTPluginMain"}, {"GetPluginFactory"}}, {"VSTPluginMain"}}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shape);
        const auto pe = craftedPe (c.exports);
        EXPECT_EQ (exportedOf (folder.write (std::string (c.shape) + ".dll", pe.bytes), asked), c.found);
    }
}

// An export table says nothing of what an address holds, so an entry symbol is found as whichever kind is
// asked.
TEST (PeExports, FindsAnEntrySymbolAsEitherKindInTheOrderAsked)
{
    TemporaryFolder folder;
    const auto path = folder.write ("vst.dll", craftedPe (vstExports).bytes);
    const zav::EntrySymbol data{"VSTPluginMain", zav::SymbolKind::data}, entry{"main", function};
    const zav::EntrySymbol absent{"ladspa_descriptor", function};

    const auto exports = zav::readPeExports (path, {data, absent, entry});
    EXPECT_TRUE (exports.readable);
    EXPECT_THAT (exports.exported, ElementsAre (data, entry));
}

TEST (PeExports, GivesUpOnFilesThatAreNoPeOfThisMachineOrLieAboutTheirTables)
{
    TemporaryFolder folder;
    const auto pe = craftedPe (vstExports);
    const auto edited = [&pe] (std::function<void (std::string&)> change)
    {
        auto bytes = pe.bytes;
        change (bytes);
        return bytes;
    };
    const auto with32 = [&edited] (std::size_t offset, std::uint32_t value)
    { return edited ([=] (std::string& b) { put<std::uint32_t> (b, offset, value); }); };
    const auto with16 = [&edited] (std::size_t offset, std::uint16_t value)
    { return edited ([=] (std::string& b) { put<std::uint16_t> (b, offset, value); }); };
    const auto beyond = (std::uint32_t)CraftedPe::addressOf (pe.bytes.size());

    const struct
    {
        const char* shape;
        std::string bytes;
    } cases[] = {{"empty", ""},
                 {"text", "MZ but no PE at all"},
                 {"cut in the DOS header", pe.bytes.substr (0, 0x30)},
                 {"cut in the COFF header", pe.bytes.substr (0, CraftedPe::coff + 10)},
                 {"cut in the optional header", pe.bytes.substr (0, CraftedPe::optional + 100)},
                 {"cut in the section table", pe.bytes.substr (0, CraftedPe::section + 20)},
                 {"cut in the export directory", pe.bytes.substr (0, CraftedPe::data + 30)},
                 {"cut in the address table", pe.bytes.substr (0, pe.functions + 6)},
                 {"cut in a name", pe.bytes.substr (0, pe.strings + 3)},
                 {"no MZ", with16 (0, 0x5a4e)},
                 {"no PE signature", with16 (CraftedPe::signature, 0x4550 + 1)},
                 {"PE header past the end", with32 (0x3c, 0xfffffff0u)},
                 {"32-bit", with16 (CraftedPe::optional, 0x10b)},
                 {"another machine", with16 (CraftedPe::coff, thisMachine == 0x8664 ? 0xaa64 : 0x8664)},
                 {"i386", with16 (CraftedPe::coff, 0x14c)},
                 {"optional header too small", with16 (CraftedPe::coff + 16, 100)},
                 {"optional header past the end", with16 (CraftedPe::coff + 16, 0xfff0)},
                 {"more sections than the loader takes", with16 (CraftedPe::coff + 2, 97)},
                 {"section table past the end", with16 (CraftedPe::coff + 2, 90)},
                 {"section data past the end", with32 (CraftedPe::section + 20, 0xfffff000u)},
                 {"directory outside every section", with32 (CraftedPe::optional + 112, 0x8000)},
                 {"directory in zero-filled memory",
                  edited ([] (std::string& b) { put<std::uint32_t> (b, CraftedPe::section + 16, 16); })},
                 {"functions counted past the end", with32 (CraftedPe::data + 20, 0x40000000)},
                 {"names counted past the end", with32 (CraftedPe::data + 24, 0x40000000)},
                 {"names counted to the section's end", with32 (CraftedPe::data + 24, 200)},
                 {"address table outside every section", with32 (CraftedPe::data + 28, 0x9000)},
                 {"name table past the end", with32 (CraftedPe::data + 32, beyond)},
                 {"ordinal table past the end", with32 (CraftedPe::data + 36, 0xffffff00u)},
                 {"name pointer past the end", with32 (pe.names, beyond + 0x100)},
                 {"name pointer outside every section", with32 (pe.names, 0x10)}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shape);
        const auto exports = zav::readPeExports (folder.write (std::string (c.shape) + ".dll", c.bytes),
                                                 functions ({"VSTPluginMain", "main"}));
        EXPECT_FALSE (exports.readable);
        EXPECT_THAT (exports.exported, IsEmpty());
    }
}

// What the loader finds nothing for is no export, in a module that is read all the same.
TEST (PeExports, ReadsAModuleWhoseTablesHoldNothingForAName)
{
    TemporaryFolder folder;
    const auto pe = craftedPe (vstExports);
    const struct
    {
        const char* shape;
        std::size_t offset;
        std::uint32_t value;
        std::vector<std::string> found;
    } cases[] = {{"no export directory", CraftedPe::optional + 112, 0, {}},
                 {"no data directories", CraftedPe::optional + 108, 0, {}},
                 {"an ordinal past the address table", pe.ordinals, 2 | 1 << 16, {"main"}},
                 {"one name counted", CraftedPe::data + 24, 1, {"VSTPluginMain"}},
                 // Exports by ordinal alone: an address table, but no names.
                 {"no names", CraftedPe::data + 24, 0, {}}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shape);
        auto bytes = pe.bytes;
        put<std::uint32_t> (bytes, c.offset, c.value);
        EXPECT_EQ (
            exportedOf (folder.write (std::string (c.shape) + ".dll", bytes), {"VSTPluginMain", "main"}),
            c.found);
    }
}

namespace
{
// The system's own kernel32, whose exports are many and partly forwarded: wine's PE build on Linux, from the
// files of its package; an empty text where it is not installed.
std::vector<std::string> systemModules()
{
#ifdef _WIN32
    wchar_t folder[MAX_PATH];
    const auto length = ::GetSystemDirectoryW (folder, MAX_PATH);

    if (length == 0 || length >= MAX_PATH)
        return {};

    return {(fs::path (std::wstring (folder, length)) / "kernel32.dll").u8string()};
#else
    std::vector<std::string> modules;

    for (const auto& file : filesOfPackages ({"libwine"}))
        if (fs::path (file).parent_path().filename() == ZAV_MACHINE "-windows" && fs::is_regular_file (file))
            modules.push_back (file);

    return modules;
#endif
}
} // namespace

TEST (PeExports, ReadsTheSystemsOwnModules)
{
    const auto modules = systemModules();

    if (modules.empty())
        GTEST_SKIP() << "no PE modules of this machine are installed (wine's)";

    for (const auto& module : modules)
    {
        SCOPED_TRACE (module);
        EXPECT_EQ (exportedOf (module, {"VSTPluginMain"}), std::vector<std::string>{});

        // kernel32 holds the Win32 calls itself, forwards others (to ntdll and kernelbase under wine and on
        // Windows alike), and sorts its names as strcmp does, lower case after upper.
        if (fs::path (module).filename() == "kernel32.dll")
        {
            EXPECT_THAT (exportedOf (module, {"CreateFileW", "HeapAlloc", "AcquireSRWLockExclusive",
                                              "CreateFile", "createfilew", "lstrlenW", "NoSuchExport"}),
                         ElementsAre ("CreateFileW", "HeapAlloc", "AcquireSRWLockExclusive", "lstrlenW"));
        }
    }
}

#ifdef _WIN32
// The fixture DLLs as mingw-w64 links them.
TEST (PeExports, ReadsTheFixturesEntryPoints)
{
    const std::string fixtureDir = ZAV_FIXTURE_DIR;
    const std::vector<std::string_view> asked = {"VSTPluginMain", "main", "GetPluginFactory"};
    const struct
    {
        const char* file;
        std::vector<std::string> found;
    } cases[] = {{"plain_effect.dll", {"VSTPluginMain"}},
                 {"crashes_in_entry.dll", {"VSTPluginMain"}},
                 {"minimal_vst3.vst3/Contents/" ZAV_MACHINE "-win/minimal_vst3.vst3", {"GetPluginFactory"}}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        EXPECT_EQ (exportedOf (fixtureDir + "/" + c.file, asked), c.found);
    }
}
#endif
