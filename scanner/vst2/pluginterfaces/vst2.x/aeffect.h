// The VST2 interface that JUCE's host includes, taken from the free fst headers with two additions.
//
// JUCE sizes every speaker arrangement it allocates as if the structure held eight speakers, so the
// structure must hold eight, not fst's flexible array; with the flexible array the first plug-in that
// answers a bus query writes past the end of JUCE's allocation.
//
// JUCE reads the texts that a plug-in writes into its buffers up to the end of the buffer, or further
// when the plug-in leaves no terminator; JUCE's customisation point for calling the plug-in's entry
// hands each new effect to guardPluginEffect, which terminates those buffers.
#pragma once

// Moves fst's own typedef out of the way, so that the name below is ours.
#define VstSpeakerArrangement fstFlexibleSpeakerArrangement
#include <pluginterfaces/fst/aeffectx.h>
#undef VstSpeakerArrangement

struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};

static_assert (sizeof (VstSpeakerProperties) == 112, "speaker properties must keep the plug-in ABI's size");
static_assert (sizeof (VstSpeakerArrangement) == 8 + 8 * 112, "the arrangement must hold eight speakers");

/** Returns the effect, its dispatcher replaced by one that ends every text the plug-in returns inside
    the buffer that JUCE passed. */
AEffect* guardPluginEffect (AEffect* effect);

#define JUCE_VST_WRAPPER_INVOKE_MAIN                                                                         \
    effect = Vst2::guardPluginEffect (module->moduleMain ((Vst2::audioMasterCallback) &audioMaster));
