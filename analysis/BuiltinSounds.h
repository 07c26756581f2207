#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace tier
{
/** One row of the built-in sound table: the name shown in menus (and given to the analysed sample),
    the menu section it is listed under, and whether its length follows the song tempo (its
    identity then carries the tempo). */
struct BuiltinSound
{
    const char* name;
    const char* category;
    bool tempoSynced;
};

constexpr int numBuiltinSounds = 14;

/** The 14 sounds the plug-in synthesises itself; the index is the sound number. Constant, shared by
    the tier source menu, the sample cache and the synthesis. */
inline constexpr std::array<BuiltinSound, numBuiltinSounds> builtinSounds { {
    { "Click Perc", "PERC", false },
    { "Rim", "PERC", false },
    { "Clap", "PERC", false },
    { "Shaker", "PERC", false },
    { "Closed Hat", "PERC", false },
    { "Sub Hit C1", "TONAL", false },
    { "Pluck C2", "TONAL", false },
    { "Stab Cm", "TONAL", false },
    { "Bell C3", "TONAL", false },
    { "Bass C1", "TONAL", false },
    { "Vox Ah C2", "VOICE", false },
    { "Pad Cm (2 bars)", "LOOPS", true },
    { "Top Loop (1 bar)", "LOOPS", true },
    { "Vox Phrase (2 bars)", "VOICE", true },
} };

/** Renders built-in sound `sound` (0 .. 13) at `rate` Hz into a two-channel buffer whose channels
    hold the same mono signal. `bpm` is clamped to 60 .. 200 and used only by the three tempo-synced
    sounds (11 to 13), whose length is two bars, one bar and two bars of 4/4 at that tempo.
    Deterministic: the same arguments always give the same samples. Every sound is normalised to its
    own peak level and holds at least 16 samples. A sound number outside the table gives an empty
    buffer. Pure; runs on whatever thread asks for a built-in source, never the audio thread. */
juce::AudioBuffer<float> synthBuiltin (int sound, double rate, double bpm);

/** The mono samples of the Rim, Shaker and Closed Hat sounds (numbers 1, 3 and 4), normalised and
    faded as synthBuiltin gives them; also the parts the Top Loop is assembled from. */
std::vector<float> synthRim (double rate);
std::vector<float> synthShaker (double rate);
std::vector<float> synthClosedHat (double rate);
} // namespace tier
