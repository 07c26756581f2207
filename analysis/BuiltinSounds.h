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

/** Renders built-in sound `sound` (0 .. 13) for a session at `rate` Hz into a two-channel buffer
    whose channels hold the same mono signal. `bpm` is clamped to 60 .. 200 and used only by the
    three tempo-synced sounds (11 to 13), whose length is two bars, one bar and two bars of 4/4 at
    that tempo. Each sound is made at 48 kHz, normalised there to its own peak level, and converted
    to `rate` with resampleSinc, so it sounds the same at every rate up to what the rate can hold
    (its peak may move by a fraction of a dB); at 48 kHz it is exactly what was made. The length is
    the sound's duration times `rate`, truncated, and at least 16 samples. Deterministic: the same
    arguments always give the same samples. A sound number outside the table, or a rate that is not
    a positive finite number, gives an empty buffer. Pure; runs on whatever thread asks for a
    built-in source, never the audio thread. */
juce::AudioBuffer<float> synthBuiltin (int sound, double rate, double bpm);

/** The mono samples of the Rim, Shaker and Closed Hat sounds (numbers 1, 3 and 4), exactly as
    synthBuiltin gives them at `rate`. At 48 kHz they are also the parts the Top Loop is assembled
    from. */
std::vector<float> synthRim (double rate);
std::vector<float> synthShaker (double rate);
std::vector<float> synthClosedHat (double rate);
} // namespace tier
