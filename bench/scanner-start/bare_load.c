// The floor for the scanner's cost: the least program that does what scanning one VST2 file needs.
// It checks the request the way the scanner does, loads the shared object, calls its entry point, asks
// the same questions on the same opcodes in the same order as JUCE's VST host, gives the same answers
// to the plug-in's calls, prints the begin-scan line and one short line per type, then closes and
// unloads. Everything JUCE adds around that (framework, strings, XML, buses, parameters) is left out.
#define _GNU_SOURCE
// Set before the include so that the fst header sees it; the code below uses VST2 names such as
// AEffect and effOpen.
#define FST2VST 1
#include <pluginterfaces/fst/fst.h>

#include "protocol/ScanProtocol.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Enumerators are constant expressions in C, so max_types can size the static result array in
// main.
enum
{
    sample_rate = 44100,
    block_size = 512,
    max_types = 256
};

static const char host_name[] = "ZavPluginScanner";

// One created effect. A null effect marks a failed creation; query_buses adds up the totals, and
// host_callback reads them through resvd2.
struct instance
{
    AEffect* effect;
    int total_inputs;
    int total_outputs;
};

// Texts are copied because main prints them after scan has unloaded the plug-in. The category may
// stay a pointer, as it leads into this program's own table.
struct type_result
{
    char name[NAME_MAX + 1];
    char descriptive_name[512];
    char vendor[512];
    char version[64];
    const char* category;
    int uid;
    int is_instrument;
    int is_shell;
    int inputs;
    int outputs;
    long long file_time;
    long long info_time;
};

// Tells a shell which member its entry point should make. scan sets it before each creation: 0 for
// the file's own effect, then the id of each member.
static int shell_uid_to_create;
static char module_path[PATH_MAX];
static char module_directory[PATH_MAX];
static char module_name[NAME_MAX + 1];
// Filled once by main before the scan; create_instance returns here after every creation.
static char previous_directory[PATH_MAX];
// Nothing in this program fills it in, so a plug-in that asks for the time gets a structure that
// started as zeros.
static VstTimeInfo host_time;

// The scanner's test: a path ending in ".so" in any case that names a regular file once links are
// followed. The extension goes first because it costs no system call; the outcome is the same.
static int might_contain_plugin (const char* path)
{
    const size_t length = strlen (path);

    // The length test keeps the pointer from falling before the start of a path shorter than three
    // characters.
    if (length < 3 || strcasecmp (path + length - 3, ".so") != 0)
        return 0;

    return zav_is_regular_file (path);
}

static void log_line (const char* prefix, const char* text, const char* suffix)
{
    fprintf (stderr, "%s%s%s\n", prefix, text, suffix);
    fflush (stderr);
}

// JUCE's File makes a relative path absolute against the working directory before loading it.
static void set_module_paths (const char* path)
{
    char* slash;
    char* dot;

    // The getcwd call in the condition also fills module_path, which the else branch extends:
    // "/home/u" and "vst/a.so" give "/home/u/vst/a.so".
    if (path[0] == '/' || getcwd (module_path, sizeof (module_path)) == NULL)
        snprintf (module_path, sizeof (module_path), "%s", path);
    else
        snprintf (module_path + strlen (module_path), sizeof (module_path) - strlen (module_path), "/%s",
                  path);

    // The folder ends before the last slash, except that the root keeps its own: "/vst/a.so" gives
    // "/vst", "/a.so" gives "/".
    snprintf (module_directory, sizeof (module_directory), "%s", module_path);
    slash = strrchr (module_directory, '/');
    *(slash == module_directory ? slash + 1 : slash) = '\0';

    snprintf (module_name, sizeof (module_name), "%s", strrchr (module_path, '/') + 1);
    // Just the last extension goes, so "My.Synth.so" becomes "My.Synth".
    dot = strrchr (module_name, '.');

    if (dot != NULL)
        *dot = '\0';
}

static VstIntPtr can_do (const char* text)
{
    static const char* const can_dos[] = {"supplyIdle",      "sendVstEvents",    "sendVstMidiEvent",
                                          "sendVstTimeInfo", "receiveVstEvents", "receiveVstMidiEvent",
                                          "supportShell",    "sizeWindow",       "shellCategory"};

    for (size_t i = 0; i < sizeof (can_dos) / sizeof (can_dos[0]); ++i)
        if (strcmp (can_dos[i], text) == 0)
            return 1;

    return 0;
}

// Answers that need no instance, so they also serve the calls a plug-in makes from its entry
// point, before an effect has been returned. An opcode without a case gets 0.
static VstIntPtr general_callback (int opcode, void* ptr)
{
    switch (opcode)
    {
    case audioMasterCanDo:
        return can_do ((const char*)ptr);
    case audioMasterVersion:
        return 2400;
    // A shell asks this inside its entry point to learn which member to build, so the id must be
    // set before the entry is called.
    case audioMasterCurrentId:
        return shell_uid_to_create;
    case audioMasterGetAutomationState:
        return 1;
    case audioMasterGetVendorVersion:
        return 0x0101;
    case audioMasterGetVendorString:
    case audioMasterGetProductString:
        snprintf ((char*)ptr, kVstMaxVendorStrLen - 1, "%s", host_name);
        return 1;
    case audioMasterGetSampleRate:
        return sample_rate;
    case audioMasterGetBlockSize:
        return block_size;
    default:
        return 0;
    }
}

// JUCE answers these itself once the effect is bound to an instance (resvd2); the rest, and every call
// made before that, get the general answers.
static VstIntPtr host_callback (AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr, float opt)
{
    // resvd2 is the effect's field for the host. It is zero until create_instance stores the
    // instance there, and a call may also come without an effect.
    const struct instance* bound = effect != NULL ? (const struct instance*)effect->resvd2 : NULL;
    (void)opt;

    if (bound == NULL)
        return general_callback (opcode, ptr);

    switch (opcode)
    {
    case audioMasterGetTime:
        return (VstIntPtr)&host_time;
    case audioMasterSizeWindow:
        return 1;
    case audioMasterGetSampleRate:
        return sample_rate;
    case audioMasterGetBlockSize:
        return block_size;
    case audioMasterGetDirectory:
        return (VstIntPtr)module_directory;
    case audioMasterPinConnected:
        // The answer is inverted: 0 means connected. Value 0 asks about inputs, another value
        // about outputs. With two inputs, index 1 gives 0 and index 2 gives 1.
        return index >= 0 && index < (value == 0 ? bound->total_inputs : bound->total_outputs) ? 0 : 1;
    case audioMasterAutomate:
    case audioMasterProcessEvents:
    case audioMasterIdle:
    case audioMasterUpdateDisplay:
    case audioMasterIOChanged:
    case audioMasterNeedIdle:
    case audioMasterWantMidi:
    case audioMasterTempoAt:
    // Must stay in this list: the default branch would pass it to general_callback, which answers
    // 1 instead of 0.
    case audioMasterGetAutomationState:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
    case audioMasterGetCurrentProcessLevel:
    case audioMasterSetTime:
    case audioMasterGetParameterQuantization:
    case audioMasterGetInputLatency:
    case audioMasterGetOutputLatency:
    case audioMasterGetPreviousPlug:
    case audioMasterGetNextPlug:
    case audioMasterWillReplaceOrAccumulate:
    case audioMasterOfflineStart:
    case audioMasterOfflineRead:
    case audioMasterOfflineWrite:
    case audioMasterOfflineGetCurrentPass:
    case audioMasterOfflineGetCurrentMetaPass:
    case audioMasterGetOutputSpeakerArrangement:
    case audioMasterVendorSpecific:
    case audioMasterSetIcon:
    case audioMasterGetLanguage:
    case audioMasterOpenWindow:
    case audioMasterCloseWindow:
        return 0;
    default:
        return general_callback (opcode, ptr);
    }
}

static VstIntPtr dispatch (AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr, float opt)
{
    return effect->dispatcher (effect, opcode, index, value, ptr, opt);
}

static int get_arrangements (AEffect* effect, VstSpeakerArrangement** in, VstSpeakerArrangement** out)
{
    *in = NULL;
    *out = NULL;

    // Old plug-ins crash when asked for an arrangement without inputs, so JUCE does not ask them.
    if (effect->numInputs == 0)
        return 0;

    // The plug-in gets the addresses of both pointers and points them at its own storage, so
    // nothing is freed here. After an answer of 0, whatever it wrote is discarded.
    if (dispatch (effect, effGetSpeakerArrangement, 0, (VstIntPtr)in, out, 0) == 0)
        *in = *out = NULL;

    // Success needs both pointers. When one alone is set it is left in place, and query_buses
    // looks at each direction separately.
    return *in != NULL && *out != NULL;
}

// Tells query_buses whether the plug-in already describes a layout. If not, query_buses proposes
// one built from the pin counts.
static int has_default_layouts (AEffect* effect)
{
    VstSpeakerArrangement* in;
    VstSpeakerArrangement* out;

    if (get_arrangements (effect, &in, &out))
        return 1;

    for (int direction = 0; direction < 2; ++direction)
    {
        const int opcode = direction == 0 ? effGetInputProperties : effGetOutputProperties;
        const int pins = direction == 0 ? effect->numInputs : effect->numOutputs;
        int width = 1;

        for (int pin = 0; pin < pins; pin += width)
        {
            VstPinProperties properties;

            // One refused pin settles the question for both directions.
            if (dispatch (effect, opcode, pin, 0, &properties, 0) == 0)
                return 0;

            if ((properties.flags & kVstPinUseSpeaker) != 0)
                return 1;

            // A stereo pin stands for itself and the next one, so four pins in stereo pairs are
            // asked about at 0 and 2.
            width = (properties.flags & kVstPinIsStereo) != 0 ? 2 : 1;
        }
    }

    return 0;
}

// Room for eight speakers, as JUCE allocates; mono and stereo carry JUCE's speaker types, wider sets
// (which no plug-in here has) a user-defined arrangement.
static void set_canonical_arrangement (void* storage, int channels)
{
    VstSpeakerArrangement* arrangement = storage;

    arrangement->type = channels == 1   ? kSpeakerArrMono
                        : channels == 2 ? kSpeakerArrStereo
                                        : kSpeakerArrUserDefined;
    arrangement->numChannels = channels;

    // The limit of eight matches the storage that query_buses sets aside; a ninth speaker would be
    // written past its end.
    for (int i = 0; i < channels && i < 8; ++i)
    {
        memset (&arrangement->speakers[i], 0, sizeof (arrangement->speakers[i]));
        arrangement->speakers[i].type = channels == 1   ? kSpeakerC
                                        : channels == 2 ? (i == 0 ? kSpeakerL : kSpeakerR)
                                                        : 0;
    }
}

// For mono and stereo the type decides, whatever channel count the plug-in filled in; other types
// use the caller's fallback.
static int arrangement_width (const VstSpeakerArrangement* arrangement, int fallback)
{
    if (arrangement->type == kSpeakerArrMono)
        return 1;

    if (arrangement->type == kSpeakerArrStereo)
        return 2;

    return fallback;
}

// The bus query JUCE makes while it creates the instance; the channel totals are what the scan reports.
static void query_buses (struct instance* instance)
{
    AEffect* effect = instance->effect;
    VstSpeakerArrangement* in;
    VstSpeakerArrangement* out;

    // Without audio pins nothing is asked, and both totals keep the zero that create_instance gave
    // them.
    if (effect->numInputs == 0 && effect->numOutputs == 0)
        return;

    if (! has_default_layouts (effect))
    {
        // The arrangement ends in a variable number of speakers, so a plain char array holds it. A
        // char array has no alignment of its own that would suit the structure, hence _Alignas.
        _Alignas(VstSpeakerArrangement) char
            canonical_in[sizeof (VstSpeakerArrangement) + 8 * sizeof (VstSpeakerProperties)];
        _Alignas(VstSpeakerArrangement) char canonical_out[sizeof (canonical_in)];

        set_canonical_arrangement (canonical_in, effect->numInputs);
        set_canonical_arrangement (canonical_out, effect->numOutputs);
        dispatch (effect, effSetSpeakerArrangement, 0, (VstIntPtr)canonical_in, canonical_out, 0);
    }

    // Asked again because the proposal may have changed the answer. The call also gives both
    // pointers a value, null if there is no arrangement, so the loop can test them.
    get_arrangements (effect, &in, &out);

    for (int direction = 0; direction < 2; ++direction)
    {
        const int opcode = direction == 0 ? effGetInputProperties : effGetOutputProperties;
        const int pins = direction == 0 ? effect->numInputs : effect->numOutputs;
        const VstSpeakerArrangement* arrangement = direction == 0 ? in : out;
        int* total = direction == 0 ? &instance->total_inputs : &instance->total_outputs;
        int bus_added = 0;
        int width = 0;
        VstPinProperties properties;

        // Sums pin widths when no arrangement is known. Every path that does not set width leaves
        // the loop, so the step is never zero.
        for (int pin = 0; pin < pins; pin += width)
        {
            if (dispatch (effect, opcode, pin, 0, &properties, 0) == 0)
                break;

            // fst knows no value for the speaker flag, so with these headers this branch never runs.
            if ((properties.flags & kVstPinUseSpeaker) != 0)
                break;

            // An arrangement covers the whole direction, so the pins are not summed; bus_added
            // stays 0 and the block after the loop adds the width.
            if (arrangement != NULL)
                break;

            // Two pins joined as stereo add 2 in one step; two mono pins add 1 and 1.
            width = (properties.flags & kVstPinIsStereo) != 0 ? 2 : 1;
            *total += width;
            bus_added = 1;
        }

        // Reached when no pin was counted. The arrangement gives the width, or else each pin
        // counts as one channel: six pins that the plug-in will not describe give 6.
        if (! bus_added && pins > 0)
        {
            dispatch (effect, opcode, 0, 0, &properties, 0);
            *total += arrangement != NULL ? arrangement_width (arrangement, arrangement->numChannels) : pins;
        }
    }
}

static int current_program (AEffect* effect)
{
    return (int)dispatch (effect, effGetProgram, 0, 0, NULL, 0);
}

// Asks the plug-in for its current program first and sends nothing if it already matches. Other
// numbers are clamped: with eight programs, 12 selects 7 and -3 selects 0.
static void set_current_program (AEffect* effect, int program)
{
    if (effect->numPrograms > 0 && program != current_program (effect))
    {
        const int last = effect->numPrograms - 1;
        dispatch (effect, effSetProgram, 0, program < 0 ? 0 : program > last ? last : program, NULL, 0);
    }
}

static void trimmed_copy (char* destination, size_t size, const char* source);

static void current_program_name (AEffect* effect, char name[256])
{
    // Zeroed so that a plug-in that writes nothing yields an empty name; the last byte is set
    // again after the call in case it was overwritten.
    char buffer[256] = {0};

    dispatch (effect, effGetProgramName, 0, 0, buffer, 0);
    buffer[sizeof (buffer) - 1] = '\0';
    trimmed_copy (name, 256, buffer);
    // The answer is dropped; the call is made to keep the sequence of questions the same as the
    // host's.
    current_program (effect);
}

// JUCE walks every program when the plug-in cannot name them by index, then puts the name and the
// parameter values back.
static void read_program_names (AEffect* effect)
{
    char name[256] = {0};
    char saved_name[256];
    float* saved_values;
    int old_program;
    int program;

    // A nonzero answer means the plug-in can name programs by index, so the walk and its side
    // effects are skipped.
    if (effect->numPrograms <= 0 || dispatch (effect, effGetProgramNameIndexed, 0, -1, name, 0) != 0)
        return;

    // Program, name and parameters are saved before the walk, because selecting a program can
    // change all three.
    old_program = current_program (effect);
    current_program_name (effect, saved_name);
    saved_name[63] = '\0';
    // Asks for at least one element, so a plug-in without parameters does not lead to a request of
    // size zero.
    saved_values = calloc ((size_t)(effect->numParams > 0 ? effect->numParams : 1), sizeof (float));

    for (int i = 0; i < effect->numParams; ++i)
        saved_values[i] = effect->getParameter (effect, i);

    // The names read here are thrown away; it is the calls that count towards the measured cost.
    for (int i = 0; i < effect->numPrograms; ++i)
    {
        set_current_program (effect, i);
        current_program_name (effect, name);
    }

    set_current_program (effect, old_program);
    program = current_program (effect);

    // The name is compared only if the plug-in reports a valid program and reports the same one
    // twice.
    if (program >= 0 && program == current_program (effect))
    {
        current_program_name (effect, name);

        if (strcmp (name, saved_name) != 0)
        {
            // The name is cut to 24 characters before it is sent back.
            saved_name[24] = '\0';
            dispatch (effect, effSetProgramName, 0, 0, saved_name, 0);
        }
    }

    // Runs after the old program is selected again, and writes just the values that still differ
    // from the saved ones.
    for (int i = 0; i < effect->numParams; ++i)
        if (effect->getParameter (effect, i) != saved_values[i])
            effect->setParameter (effect, i, saved_values[i]);

    free (saved_values);
}

// Turns a packed number into four dotted parts, guessing the packing from its size. An answer of 0
// or -1 falls back to the effect's version field; if that is 0 too, the text is empty.
static void version_text (AEffect* effect, char text[64])
{
    unsigned int v = (unsigned int)dispatch (effect, effGetVendorVersion, 0, 0, NULL, 0);
    unsigned int major = 0, minor = 0, bugfix = 0, build = 0;

    if (v == 0 || (int)v == -1)
        v = (unsigned int)effect->version;

    text[0] = '\0';

    if (v == 0)
        return;

    if (v < 10)
    {
        major = v;
    }
    else if (v < 10000)
    {
        major = v / 1000;
        minor = (v % 1000) / 100;
        bugfix = (v % 100) / 10;
        build = v % 10;
    }
    else if (v < 0x10000)
    {
        major = v / 10000;
        minor = (v % 10000) / 1000;
        bugfix = (v % 1000) / 100;
        build = (v % 100) / 10;
    }
    else if (v < 0x650000)
    {
        major = (v >> 16) & 0xff;
        minor = (v >> 8) & 0xff;
        bugfix = v & 0xff;
    }
    else
    {
        major = v / 10000000;
        minor = (v % 10000000) / 100000;
        bugfix = (v % 100000) / 1000;
        build = v % 1000;
    }

    snprintf (text, 64, "%d.%d.%d.%d", (int)major, (int)minor, (int)bugfix, (int)build);
}

static const char* category_text (int category)
{
    // Indexed by category number, so the order of the names must follow the kPlugCateg constants.
    // Numbers outside the range give an empty text.
    static const char* const names[] = {"Unknown",     "Effect",          "Synth",  "Analysis",
                                        "Mastering",   "Spacial",         "Reverb", "Surround",
                                        "Restoration", "Offline Process", "Shell",  "Tone generation"};

    return category >= 0 && category < kPlugCategMaxCount ? names[category] : "";
}

// The text JUCE trims from a fixed buffer: leading and trailing white space dropped.
static void trimmed_copy (char* destination, size_t size, const char* source)
{
    size_t length;

    // Control characters count as white space too. The unsigned cast keeps UTF-8 bytes of 0x80 and
    // above from comparing as negative and being trimmed.
    while (*source != '\0' && (unsigned char)*source <= ' ')
        ++source;

    // The copy is cut to the destination's size before its end is trimmed, so a cut that falls
    // after a space leaves no trailing space. Text of white space alone becomes empty.
    snprintf (destination, size, "%s", source);
    length = strlen (destination);

    while (length > 0 && (unsigned char)destination[length - 1] <= ' ')
        destination[--length] = '\0';
}

static long long now_milliseconds (void)
{
    struct timespec now;
    clock_gettime (CLOCK_REALTIME, &now);
    // Twelve seconds and 345678901 nanoseconds give 12345.
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// JUCE's String::hashCode over the path, for a plug-in that reports no id of its own.
static int path_hash (const char* path)
{
    // Unsigned, so that a long path wraps round instead of overflowing a signed int. "ab" gives 31
    // * 97 + 98 = 3105.
    unsigned int hash = 0;

    while (*path != '\0')
        hash = 31 * hash + (unsigned char)*path++;

    return (int)hash;
}

// VSTPluginInstance::create and initialiseEffect, in JUCE's order of calls. JUCE runs them with the
// plug-in's folder as working directory and goes back to the previous one afterwards.
static int create_instance (AEffect* (*entry) (audioMasterCallback), struct instance* instance)
{
    AEffect* effect;
    char version[64];
    // Remembered so that the way back is taken only if the folder was really entered.
    const int entered = chdir (module_directory) == 0;

    // Clears the effect pointer first: the return value and close_instance both rely on it being
    // null after a failed creation.
    memset (instance, 0, sizeof (*instance));
    log_line ("Creating VST instance: ", module_name, "");
    effect = entry (host_callback);

    // The magic number is checked before the first dispatch, because until then the returned
    // pointer is not known to lead to a VST effect.
    if (effect != NULL && effect->magic == kEffectMagic)
    {
        instance->effect = effect;
        // Keeps the effect unbound through the first round of calls, so host_callback gives the
        // general answers until the instance is attached further down.
        effect->resvd2 = 0;
        dispatch (effect, effIdentify, 0, 0, NULL, 0);
        dispatch (effect, effSetSampleRate, 0, 0, NULL, (float)sample_rate);
        dispatch (effect, effSetBlockSize, 0, block_size, NULL, 0);
        dispatch (effect, effOpen, 0, 0, NULL, 0);
        query_buses (instance);

        for (int i = 0; i < effect->numParams; ++i)
            dispatch (effect, effCanBeAutomated, i, 0, NULL, 0);

        dispatch (effect, effCanDo, 0, 0, (void*)"bypass", 0);

        // Binds the effect after query_buses has finished, so the pin answers use complete totals.
        // From here on host_callback gives the instance's answers.
        effect->resvd2 = (VstIntPtr)instance;
        version_text (effect, version);
        fprintf (stderr, "Initialising VST: %s (%s)\n", module_name, version);
        fflush (stderr);
        // The second round repeats identify, sample rate, block size and open, now with the effect
        // bound.
        dispatch (effect, effIdentify, 0, 0, NULL, 0);
        dispatch (effect, effSetSampleRate, 0, 0, NULL, (float)sample_rate);
        dispatch (effect, effSetBlockSize, 0, block_size, NULL, 0);
        dispatch (effect, effOpen, 0, 0, NULL, 0);

        // With several programs, set_current_program sends nothing if program 0 is already
        // selected; otherwise the request is sent without asking.
        if (effect->numPrograms > 1)
            set_current_program (effect, 0);
        else
            dispatch (effect, effSetProgram, 0, 0, NULL, 0);

        // Pins are connected from the last to the first: two inputs are sent as 1, then 0.
        for (int i = effect->numInputs; --i >= 0;)
            dispatch (effect, effConnectInput, i, 1, NULL, 0);

        for (int i = effect->numOutputs; --i >= 0;)
            dispatch (effect, effConnectOutput, i, 1, NULL, 0);

        // A shell is a container for other plug-ins, so its programs are not walked.
        if (dispatch (effect, effGetPlugCategory, 0, 0, NULL, 0) != kPlugCategShell)
            read_program_names (effect);

        dispatch (effect, effCanDo, 0, 0, (void*)"receiveVstMidiEvent", 0);
    }

    if (entered && chdir (previous_directory) != 0)
        perror ("chdir");

    return instance->effect != NULL;
}

// fillInPluginDescription's questions, in its order.
static void describe (const struct instance* instance, struct type_result* result)
{
    AEffect* effect = instance->effect;
    char buffer[512] = {0};
    struct stat info;

    memset (result, 0, sizeof (*result));
    // The file's name; for a shell's member, scan replaces it with the name the shell gave.
    snprintf (result->name, sizeof (result->name), "%s", module_name);
    dispatch (effect, effGetEffectName, 0, 0, buffer, 0);
    buffer[sizeof (buffer) - 1] = '\0';
    trimmed_copy (result->descriptive_name, sizeof (result->descriptive_name), buffer);

    // A plug-in that reports no name, or just white space, is described by its file name.
    if (result->descriptive_name[0] == '\0')
        snprintf (result->descriptive_name, sizeof (result->descriptive_name), "%s", module_name);

    result->uid = effect->uniqueID != 0 ? effect->uniqueID : path_hash (module_path);

    // Whole seconds, as JUCE reads the modification time on Linux.
    if (stat (module_path, &info) == 0)
        result->file_time = (long long)info.st_mtime * 1000;

    result->info_time = now_milliseconds();
    result->category = category_text ((int)dispatch (effect, effGetPlugCategory, 0, 0, NULL, 0));
    // Cleared so that the effect's name does not pass for the vendor if the plug-in writes
    // nothing.
    memset (buffer, 0, sizeof (buffer));
    dispatch (effect, effGetVendorString, 0, 0, buffer, 0);
    buffer[sizeof (buffer) - 1] = '\0';
    trimmed_copy (result->vendor, sizeof (result->vendor), buffer);
    version_text (effect, result->version);
    result->inputs = instance->total_inputs;
    result->outputs = instance->total_outputs;
    result->is_instrument = (effect->flags & effFlagsIsSynth) != 0;
}

// effClose makes the plug-in destroy the effect, so the pointer must not be used afterwards. An
// instance whose creation failed has a null effect and is passed over.
static void close_instance (struct instance* instance)
{
    if (instance->effect != NULL)
        dispatch (instance->effect, effClose, 0, 0, NULL, 0);
}

// The id and both times are written in hexadecimal; through the unsigned cast an id of -1 appears
// as ffffffff.
static void print_type (const struct type_result* result)
{
    printf (
        "  <PLUGIN name=\"%s\" descriptiveName=\"%s\" format=\"VST\" category=\"%s\" manufacturer=\"%s\""
        " version=\"%s\" file=\"%s\" uid=\"%x\" isInstrument=\"%d\" fileTime=\"%llx\" infoUpdateTime=\"%llx\""
        " numInputs=\"%d\" numOutputs=\"%d\" isShell=\"%d\"/>\n",
        result->name, result->descriptive_name, result->category, result->vendor, result->version,
        module_path, (unsigned int)result->uid, result->is_instrument, result->file_time, result->info_time,
        result->inputs, result->outputs, result->is_shell);
}

// findAllTypesForFile: one type for an ordinary plug-in, one per member for a shell.
static int scan (struct type_result* results)
{
    AEffect* (*entry) (audioMasterCallback) = NULL;
    struct instance instance;
    int count = 0;
    void* module;

    shell_uid_to_create = 0;
    log_line ("Attempting to load VST: ", module_path, "");
    // RTLD_NOW resolves the functions at load time, so a missing symbol fails here and not in the
    // middle of the scan. On failure entry stays null and the count is 0.
    module = dlopen (module_path, RTLD_LOCAL | RTLD_NOW);

    if (module != NULL)
    {
        // The current entry point's name is tried first, then the older "main".
        entry = (AEffect * (*)(audioMasterCallback)) dlsym (module, "VSTPluginMain");

        if (entry == NULL)
            entry = (AEffect * (*)(audioMasterCallback)) dlsym (module, "main");
    }

    if (entry != NULL && create_instance (entry, &instance))
    {
        // For a shell this entry is provisional: count is still 0, so the first member described
        // overwrites it.
        describe (&instance, &results[0]);

        if (dispatch (instance.effect, effGetPlugCategory, 0, 0, NULL, 0) != kPlugCategShell)
        {
            count = 1;
            dispatch (instance.effect, effOpen, 0, 0, NULL, 0);
        }
        else
        {
            // Ends when the shell returns id 0 or the result array is full.
            while (count < max_types)
            {
                char shell_name[256] = {0};
                struct instance member;
                // The shell keeps its own place in its list: each call moves on to the next member
                // and writes that member's name.
                const int uid = (int)dispatch (instance.effect, effShellGetNextPlugin, 0, 0, shell_name, 0);
                int known = 0;

                if (uid == 0)
                    break;

                shell_uid_to_create = uid;

                if (create_instance (entry, &member))
                {
                    // Written to the first free slot, which is kept only if count then goes up.
                    // Reported ids 5, 7, 5 leave count at 2, and the next member reuses the third
                    // slot.
                    describe (&member, &results[count]);

                    // The member's own id replaces the shell's, and JUCE keeps one type per id.
                    for (int i = 0; i < count; ++i)
                        known = known || results[i].uid == results[count].uid;

                    snprintf (results[count].name, sizeof (results[count].name), "%s", shell_name);
                    results[count].is_shell = 1;
                    count += ! known;
                }

                // Also correct after a failed creation, since the effect is null then. Each member
                // is closed before the next is made, and the shell itself comes last.
                close_instance (&member);
            }
        }

        close_instance (&instance);
    }

    // Unloading comes after the effects are closed, because effClose runs code inside the module.
    if (module != NULL)
        dlclose (module);

    return count;
}

int main (int argc, char** argv)
{
    // Missing arguments become empty strings and so end in the unknown-format or invalid-file
    // answer below, without a usage message.
    const char* format = argc > 1 ? argv[1] : "";
    const char* path = argc > 2 ? argv[2] : "";
    // Static because 256 entries of well over a kilobyte each, more than 300 KB together, would
    // weigh on the stack.
    static struct type_result results[max_types];
    size_t line_size;
    char* line;
    int count;

    if (strcmp (format, "VST") != 0)
    {
        log_line (ZAV_MESSAGE_UNKNOWN_FORMAT, format, "");
        return ZAV_STATUS_UNKNOWN_FORMAT;
    }

    if (! might_contain_plugin (path))
    {
        log_line (ZAV_MESSAGE_INVALID_FILE_OR_IDENTIFIER, path, "");
        return ZAV_STATUS_INVALID_FILE_OR_IDENTIFIER;
    }

    // The first call, with no buffer, just measures the line; the extra byte is for the
    // terminating null. The second call writes it.
    line_size = (size_t)zav_format_begin_scan_line (NULL, 0, format, path) + 1;
    line = malloc (line_size);

    if (line == NULL)
        return 1;

    zav_format_begin_scan_line (line, line_size, format, path);
    printf ("%s\n", line);
    // Flushed before any plug-in code runs, so the line gets out even if loading the plug-in ends
    // the process.
    fflush (stdout);
    free (line);

    // Has to come before scan, which loads module_path and enters module_directory. A relative
    // path is resolved here while the working directory is still the caller's.
    set_module_paths (path);

    if (getcwd (previous_directory, sizeof (previous_directory)) == NULL)
        previous_directory[0] = '\0';

    // The list is printed once the plug-in is closed and unloaded. A file in which no type is
    // found still gives an empty root element and status 0.
    count = scan (results);
    printf ("<" ZAV_ROOT_TAG ">\n");

    for (int i = 0; i < count; ++i)
        print_type (&results[i]);

    printf ("</" ZAV_ROOT_TAG ">\n");
    fflush (stdout);
    return 0;
}
