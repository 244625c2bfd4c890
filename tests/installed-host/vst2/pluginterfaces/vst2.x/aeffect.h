// The VST2 interface as a JUCE 8 host builds its VST2 host against Debian's fst-dev: fst's headers, with what
// JUCE's host takes from the original interface and fst lacks or lays out otherwise.
//
// - JUCE sizes each speaker arrangement it allocates as if the structure held eight speakers (queryBusIO
//   sets one up for every plug-in with inputs), so the structure holds eight, not fst's flexible array:
//   with that, the first plug-in that reads the arrangement reads past the end of JUCE's allocation.
// - JUCE 8 asks a plug-in for its MIDI key names: effGetMidiKeyName, MidiKeyName and kVstMaxNameLen.
#pragma once

// fst marks the names it has not confirmed as deprecated; JUCE uses many of them.
#define FST_DONT_DEPRECATE_UNKNOWN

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

// fst knows opcode 66 only as an unnamed MIDI note-name query.
enum
{
    effGetMidiKeyName = 66,
    kVstMaxNameLen = 64
};

struct MidiKeyName
{
    int thisProgramIndex;
    int thisKeyNumber;
    char keyName[kVstMaxNameLen];
    int reserved;
    int flags;
};
