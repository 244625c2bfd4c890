/*
 * Stands between a VST3 host and a plug-in's factory, so that the host reads only terminated texts
 * while the plug-in's own bytes stay available for later. The host calls guardedEntry in place of
 * the module's entry and gets a GuardedFactory, which forwards each call and records the
 * information structs in the file-wide infos, classes by their index. The entry must be handed to
 * guardVst3FactoryEntry before the host calls the one it returns. Since infos has no lock, filling
 * and reading it belong on one thread.
 */
#include "scan/Vst3FactoryGuard.h"

#include <atomic>
#include <cstddef>

namespace zav
{
namespace
{
using namespace Steinberg;

using FactoryEntry = IPluginFactory*(PLUGIN_API*)();

// JUCE's VST3 host scans on one thread, and a scan loads one module.
Vst3FactoryInfos infos;
// File-wide because an entry takes no argument through which guardedEntry could learn whom to
// call.
std::atomic<FactoryEntry> pluginEntry{nullptr};

// Overwrites only the last element: a text that fills the array loses its last character, while
// one that is already terminated reads the same as before.
template <typename Char, std::size_t size> void endInside (Char (&field)[size])
{
    field[size - 1] = 0;
}

void endTexts (PFactoryInfo& info)
{
    endInside (info.vendor);
    endInside (info.url);
    endInside (info.email);
}

void endTexts (PClassInfo& info)
{
    endInside (info.category);
    endInside (info.name);
}

// Serves PClassInfo2 and PClassInfoW, whose fields share names but not character types.
// PFactoryInfo and PClassInfo, which lack some of these fields, go to the plain overloads above,
// as those win over a template.
template <typename ClassInfo2OrW> void endTexts (ClassInfo2OrW& info)
{
    endInside (info.category);
    endInside (info.name);
    endInside (info.subCategories);
    endInside (info.vendor);
    endInside (info.version);
    endInside (info.sdkVersion);
}

template <typename Info> void keepAndEnd (std::optional<Info>& kept, Info* info)
{
    if (info == nullptr)
        return;

    // Copy first, then end: the other way round, the kept struct would lose the last character of
    // a full field as well.
    kept = *info;
    endTexts (*info);
}

bool isFactoryInterface (const TUID interfaceId)
{
    return FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid) ||
           FUnknownPrivate::iidEqual (interfaceId, IPluginFactory::iid) ||
           FUnknownPrivate::iidEqual (interfaceId, IPluginFactory2::iid) ||
           FUnknownPrivate::iidEqual (interfaceId, IPluginFactory3::iid);
}

// Stands in for the plug-in's factory: answers the factory interfaces that the plug-in's factory answers,
// and passes every call on to it.
class GuardedFactory final : public IPluginFactory3
{
public:
    explicit GuardedFactory (IPluginFactory* factory) : plugin (factory) {}

    GuardedFactory (const GuardedFactory&) = delete;
    GuardedFactory& operator= (const GuardedFactory&) = delete;

    // Gives back the references that hold kept and the one that came with the factory from the
    // plug-in's entry.
    ~GuardedFactory()
    {
        for (auto* held : {static_cast<FUnknown*> (plugin3), static_cast<FUnknown*> (plugin2)})
            if (held != nullptr)
                held->release();

        plugin->release();
    }

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** object) override
    {
        // Any other interface is answered by the plug-in itself, so calls through it do not pass
        // the guard.
        if (object == nullptr || ! isFactoryInterface (interfaceId))
            return plugin->queryInterface (interfaceId, object);

        void* answer = nullptr;

        if (plugin->queryInterface (interfaceId, &answer) != kResultOk || answer == nullptr)
        {
            *object = nullptr;
            return kNoInterface;
        }

        hold (interfaceId, answer);
        // Counts the caller's reference on the guard; the one on the plug-in's answer has already
        // gone to hold. One pointer serves all four interfaces, as IPluginFactory3 inherits from
        // the others in a single line.
        addRef();
        *object = static_cast<IPluginFactory3*> (this);
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        // The count is kept in a local because the member is gone after the delete.
        const auto left = --references;

        if (left == 0)
            delete this;

        return left;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        const auto result = plugin->getFactoryInfo (info);
        keepAndEnd (infos.factory, info);
        return result;
    }

    int32 PLUGIN_API countClasses() override { return plugin->countClasses(); }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        const auto result = plugin->getClassInfo (index, info);
        // Indexing makes an entry for the class even when info is null and nothing is kept, so a
        // reader must check each optional.
        keepAndEnd (infos.classes[index].info, info);
        return result;
    }

    tresult PLUGIN_API createInstance (FIDString classId, FIDString interfaceId, void** object) override
    {
        return plugin->createInstance (classId, interfaceId, object);
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        // The third interface extends the second, so either serves.
        auto* second = plugin2 != nullptr ? plugin2 : plugin3;

        if (second == nullptr)
            return kNotImplemented;

        const auto result = second->getClassInfo2 (index, info);
        keepAndEnd (infos.classes[index].info2, info);
        return result;
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        if (plugin3 == nullptr)
            return kNotImplemented;

        const auto result = plugin3->getClassInfoUnicode (index, info);
        keepAndEnd (infos.classes[index].infoW, info);
        return result;
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return plugin3 != nullptr ? plugin3->setHostContext (context) : kNotImplemented;
    }

private:
    // Keeps the plug-in's answer for the second and third factory interface, which the calls of those
    // interfaces go to; lets any other answer go.
    void hold (const TUID interfaceId, void* answer)
    {
        // Only the first answer is kept. A repeated query releases its extra reference, which
        // leaves exactly one for the destructor.
        if (FUnknownPrivate::iidEqual (interfaceId, IPluginFactory2::iid) && plugin2 == nullptr)
            plugin2 = static_cast<IPluginFactory2*> (answer);
        else if (FUnknownPrivate::iidEqual (interfaceId, IPluginFactory3::iid) && plugin3 == nullptr)
            plugin3 = static_cast<IPluginFactory3*> (answer);
        else
            static_cast<FUnknown*> (answer)->release();
    }

    IPluginFactory* const plugin;
    IPluginFactory2* plugin2 = nullptr;
    IPluginFactory3* plugin3 = nullptr;
    std::atomic<uint32> references{1}; // the caller of GetPluginFactory owns the first reference
};

IPluginFactory* PLUGIN_API guardedEntry()
{
    auto* factory = pluginEntry.load()();
    return factory != nullptr ? new GuardedFactory (factory) : nullptr;
}
} // namespace

void* guardVst3FactoryEntry (void* entry) noexcept
{
    if (entry == nullptr)
        return nullptr;

    // Every call returns the same guardedEntry, so a second module's entry would also replace the
    // one behind the pointer returned earlier.
    pluginEntry = reinterpret_cast<FactoryEntry> (entry);
    return reinterpret_cast<void*> (&guardedEntry);
}

const Vst3FactoryInfos& guardedVst3FactoryInfos() noexcept
{
    return infos;
}
} // namespace zav
