#pragma once

// The VST3 SDK's headers, as JUCE's VST3 host includes them, hold a parameter that shadows a member.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ipluginbase.h>
#pragma GCC diagnostic pop

#include <map>
#include <optional>

namespace zav
{
/** The information structs of one class as a VST3 plug-in's factory filled them, before any was guarded. */
struct Vst3ClassInfos
{
    std::optional<Steinberg::PClassInfo> info;
    std::optional<Steinberg::PClassInfo2> info2;
    std::optional<Steinberg::PClassInfoW> infoW;
};

/** The information structs a guarded factory handed out during the scan, as its plug-in filled them. */
struct Vst3FactoryInfos
{
    std::optional<Steinberg::PFactoryInfo> factory;
    std::map<Steinberg::int32, Vst3ClassInfos> classes;
};

/** Given a module's GetPluginFactory, returns an entry that calls it and puts its factory behind a guard:
    each information struct the factory fills is kept as filled, then each of its text fields is ended
    inside its array, so that a reader that runs to the terminator (JUCE's VST3 host) stops there. Null
    stays null. One module's entry at a time: the scan loads one. */
void* guardVst3FactoryEntry (void* entry) noexcept;

/** What the guarded factory's plug-in wrote, for the thread that scans. */
const Vst3FactoryInfos& guardedVst3FactoryInfos() noexcept;
} // namespace zav
