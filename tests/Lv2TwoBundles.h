#pragma once

#include <filesystem>
#include <fstream>
#include <string>

/*
    Two LV2 bundles, a.lv2 loaded before b.lv2, that declare one plug-in URI, urn:zav:test:shared, each
    beside one of its own (urn:zav:test:a1, urn:zav:test:b1); every plug-in is named after its bundle. lilv
    takes the shared URI from b when its version (lv2:minorVersion, then lv2:microVersion, each 0 unless both
    are given, read from the manifest and the plug-in's rdfs:seeAlso files) is higher, and then drops a whole;
    when a's is higher it passes over b whole; of equal versions a keeps it. A bundle whose manifest does not
    read to its end is not loaded at all, whatever it declared before the fault.
*/
struct Lv2TwoBundleCase
{
    const char* name;
    std::string aVersion, bVersion; // Turtle for the shared plug-in; bVersion in b's data file if inData
    bool inData;
    bool aBroken, bBroken;        // the manifest ends in a syntax error after its plug-ins
    const char *shared, *a1, *b1; // the bundle each URI is described from, "" for none
};

inline const Lv2TwoBundleCase lv2TwoBundleCases[] = {
    {"later newer", "lv2:minorVersion 0 ; lv2:microVersion 1", "lv2:minorVersion 0 ; lv2:microVersion 2",
     false, false, false, "b", "", "b"},
    {"later newer in its data", "lv2:minorVersion 0 ; lv2:microVersion 1",
     "lv2:minorVersion 0 ; lv2:microVersion 2", true, false, false, "b", "", "b"},
    {"micro by number", "lv2:minorVersion 1 ; lv2:microVersion 9", "lv2:minorVersion 1 ; lv2:microVersion 10",
     false, false, false, "b", "", "b"},
    {"minor first", "lv2:minorVersion 2 ; lv2:microVersion 0", "lv2:minorVersion 1 ; lv2:microVersion 9",
     false, false, false, "a", "a", ""},
    {"later older", "lv2:minorVersion 0 ; lv2:microVersion 2", "lv2:minorVersion 0 ; lv2:microVersion 1",
     false, false, false, "a", "a", ""},
    {"equal", "lv2:minorVersion 3 ; lv2:microVersion 1", "lv2:minorVersion 3 ; lv2:microVersion 1", false,
     false, false, "a", "a", "b"},
    {"no version", "doap:license <urn:x>", "doap:license <urn:x>", false, false, false, "a", "a", "b"},
    {"no micro is 0.0", "lv2:minorVersion 5", "lv2:minorVersion 0 ; lv2:microVersion 1", false, false, false,
     "b", "", "b"},
    {"earlier unreadable", "lv2:minorVersion 0 ; lv2:microVersion 2",
     "lv2:minorVersion 0 ; lv2:microVersion 1", false, true, false, "b", "", "b"},
    {"later unreadable", "lv2:minorVersion 0 ; lv2:microVersion 1", "lv2:minorVersion 0 ; lv2:microVersion 2",
     false, false, true, "a", "a", ""},
};

/** Writes the case's a.lv2 into the folder first and its b.lv2 into second. */
inline void writeLv2TwoBundles (const Lv2TwoBundleCase& c, const std::filesystem::path& first,
                                const std::filesystem::path& second)
{
    const std::string prefixes = "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                                 "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    const auto plugin = [] (const std::string& uri, const std::string& name, const std::string& more)
    {
        return "<" + uri + "> a lv2:Plugin ; lv2:binary <plugin.so> ; doap:name \"" + name + "\"" + more +
               " .\n";
    };
    const std::string broken = "<urn:zav:test:broken a";

    std::filesystem::create_directories (first / "a.lv2");
    std::filesystem::create_directories (second / "b.lv2");
    std::ofstream (first / "a.lv2/manifest.ttl")
        << prefixes << plugin ("urn:zav:test:shared", "a", " ; " + c.aVersion)
        << plugin ("urn:zav:test:a1", "a", "") << (c.aBroken ? broken : "");
    std::ofstream (second / "b.lv2/manifest.ttl")
        << prefixes
        << plugin ("urn:zav:test:shared", "b", c.inData ? " ; rdfs:seeAlso <data.ttl>" : " ; " + c.bVersion)
        << plugin ("urn:zav:test:b1", "b", "") << (c.bBroken ? broken : "");
    std::ofstream (second / "b.lv2/data.ttl")
        << prefixes << "<urn:zav:test:shared> " << (c.inData ? c.bVersion : "doap:license <urn:x>") << " .\n";
}
