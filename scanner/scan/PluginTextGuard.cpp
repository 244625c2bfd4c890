// The other half of the VST2 interface layer: JUCE's host hands every effect that a plug-in's entry
// returns to guardPluginEffect.
namespace Vst2
{
#include <pluginterfaces/vst2.x/aeffect.h>
}

#include <cstddef>
#include <map>
#include <mutex>

namespace
{
std::mutex dispatchersLock;
std::map<const Vst2::AEffect*, Vst2::AEffectDispatcherProc> pluginDispatchers;

Vst2::AEffectDispatcherProc pluginDispatcherOf (const Vst2::AEffect* effect)
{
    const std::lock_guard<std::mutex> lock (dispatchersLock);
    const auto found = pluginDispatchers.find (effect);
    return found != pluginDispatchers.end() ? found->second : nullptr;
}

// The size of the buffer that JUCE 7.0.5's VST host passes with each opcode whose answer is a text. JUCE
// reads these buffers to the end and beyond when the last bytes look like the start of a UTF-8
// sequence, and reads a shell member's name up to its terminator, wherever that is.
std::size_t textBufferSize (int opcode)
{
    switch (opcode)
    {
    case Vst2::effGetEffectName:
    case Vst2::effGetVendorString:
    case Vst2::effGetProductString:
        return 512;
    case Vst2::effGetParamName:
    case Vst2::effGetParamLabel:
    case Vst2::effGetParamDisplay:
    case Vst2::effGetProgramName:
    case Vst2::effGetProgramNameIndexed:
    case Vst2::effShellGetNextPlugin:
        return 256;
    default:
        return 0;
    }
}

Vst2::VstIntPtr guardedDispatcher (Vst2::AEffect* effect, int opcode, int index, Vst2::VstIntPtr value,
                                   void* ptr, float opt)
{
    const auto pluginDispatcher = pluginDispatcherOf (effect);

    if (pluginDispatcher == nullptr)
        return 0;

    const auto result = pluginDispatcher (effect, opcode, index, value, ptr, opt);

    if (const auto size = textBufferSize (opcode); size > 0 && ptr != nullptr)
        static_cast<char*> (ptr)[size - 1] = 0;

    if (opcode == Vst2::effClose)
    {
        const std::lock_guard<std::mutex> lock (dispatchersLock);
        pluginDispatchers.erase (effect);
    }

    return result;
}
} // namespace

Vst2::AEffect* Vst2::guardPluginEffect (Vst2::AEffect* effect)
{
    if (effect == nullptr || effect->magic != Vst2::kEffectMagic || effect->dispatcher == nullptr)
        return effect;

    {
        const std::lock_guard<std::mutex> lock (dispatchersLock);
        pluginDispatchers[effect] = effect->dispatcher;
    }

    effect->dispatcher = guardedDispatcher;
    return effect;
}
