#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace zav
{
/** What a plug-in format's entry symbol is: a function the host calls, or a structure the host reads. */
enum class SymbolKind
{
    function,
    data
};

/** One symbol whose export makes a module a plug-in of some format. */
struct EntrySymbol
{
    std::string_view name; // refers to a literal: formats name their entry symbols in static text
    SymbolKind kind = SymbolKind::function;

    bool operator== (const EntrySymbol& other) const { return name == other.name && kind == other.kind; }
};

/** Which of the entry symbols asked about a module exports. */
struct ModuleExports
{
    bool readable = false;             // a module of this machine's kind whose exports could be read
    std::vector<EntrySymbol> exported; // those asked about that it exports, in the order asked

    /** True when the module exports one of these symbols. */
    bool exportsAnyOf (const std::vector<EntrySymbol>& symbols) const
    {
        return std::find_first_of (exported.begin(), exported.end(), symbols.begin(), symbols.end()) !=
               exported.end();
    }
};

/** Reads which of the entry symbols the module at path exports, each as a definition of its kind, without
    loading it, so none of its code runs; as the loader finds them where the module's own tables disagree
    (ELF: the dynamic segment, not the section table). Every offset and size the file states is checked
    against the file's length, so a hostile or truncated file yields readable == false instead of a read out
    of bounds. Each platform's module format has its own reader: ELF (modules/ElfExports.cpp) here, PE on
    Windows. */
ModuleExports readModuleExports (const std::string& path, const std::vector<EntrySymbol>& entrySymbols);

/** Reads which of the entry symbols the PE file at path exports, as Windows' loader finds them by name, with
    the checks of readModuleExports; a file of another machine than this build's, or a 32-bit one, is not
    readable. Built on every platform, and readModuleExports on Windows (modules/PeExports.cpp). */
ModuleExports readPeExports (const std::string& path, const std::vector<EntrySymbol>& entrySymbols);
} // namespace zav
