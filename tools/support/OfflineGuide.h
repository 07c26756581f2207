#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tier::tools
{
/** How the offline tools play a guide: the render rate, the host's tempo and signature, and
    whether the guide reaches the instrument as MIDI. */
struct GuideSettings
{
    double rate = 48000.0;
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;
    bool instrument = false;
};

/** A guide as the host plays it: track audio at the render rate and/or note events at samples. */
struct Guide
{
    juce::AudioBuffer<float> audio; // two channels; empty for a MIDI guide
    std::vector<std::pair<std::int64_t, juce::MidiMessage>> notes; // sorted by sample
    std::int64_t length = 0; // samples
};

/** The guide named by path (relative to the working directory), read as MIDI for .mid, .midi and
    .smf and as audio otherwise; an empty path gives the demo drum loop of `seconds` (8 s when
    unset): kick on beats 1 and 3, snare on 2 and 4, hats on every eighth, as audio for the effect
    and as MIDI notes (36, 38, 42) for the instrument. Throws std::runtime_error with a one-line
    message when a file cannot be read, or when the instrument is given an audio guide (it has no
    track input to hear it through). */
Guide loadGuide (const juce::String& path, const GuideSettings& settings, std::optional<double> seconds);

/** A play head that plays from bar 1 at a fixed tempo and signature; the caller moves position. */
struct RenderPlayHead : juce::AudioPlayHead
{
    double rate = 48000.0, bpm = 120.0;
    int numerator = 4, denominator = 4;
    std::int64_t position = 0; // samples since the start

    explicit RenderPlayHead (const GuideSettings& s)
        : rate (s.rate)
        , bpm (s.bpm)
        , numerator (s.numerator)
        , denominator (s.denominator)
    {
    }

    juce::Optional<PositionInfo> getPosition() const override;
};

/** Copies the guide's audio and notes for the block [pos, pos + n) into buffer and midi, which are
    cleared first; nextNote carries the position in the note list from block to block. */
void feedGuideBlock (const Guide& guide, bool instrument, std::int64_t pos, int n, juce::AudioBuffer<float>& buffer,
                     juce::MidiBuffer& midi, std::size_t& nextNote);
} // namespace tier::tools
