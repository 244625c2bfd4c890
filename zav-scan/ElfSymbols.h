#pragma once

#include <string>

namespace zav
{
/** The plug-in entry points a shared object exports, read from its ELF dynamic symbols. */
struct ElfEntryPoints
{
    bool readable = false; // an ELF64 object of this machine's byte order whose dynamic symbols could be read
    bool vst = false;      // exports VSTPluginMain or main
    bool ladspa = false;   // exports ladspa_descriptor
};

/** Reads which entry points the file exports without loading it, so none of its code runs. Every offset
    and size the file states is checked against the file's length, so a hostile or truncated file yields
    readable == false instead of a read out of bounds. */
ElfEntryPoints readElfEntryPoints (const std::string& path);
} // namespace zav
