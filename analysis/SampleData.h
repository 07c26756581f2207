#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tier
{
/** One imported, analysed sample: the audio converted to the engine rate plus everything derived
    from it once, off the audio thread.

    Built by analyseSample and completed by its caller on that same thread; once published it is
    never modified and is shared by std::shared_ptr between the model, render snapshots, undo
    steps, the editor and pending loads (the sample cache holds weak references only). The audio
    thread never drops the last reference.

    Frame numbers and lengths count frames at `rate`; pitches are fractional MIDI notes (69 = A4). */
struct SampleData
{
    static constexpr int overviewColumns = 1400;
    static constexpr int shiftBankSize = 15; // index s holds a copy shifted by s - 7 semitones
    // The most a stored copy is scaled down by (+96 dB): a float source louder than that is absurd,
    // and a stored gain beyond it is not trusted.
    static constexpr float maxFlacGain = 65536.0f;

    juce::String name;
    juce::String path;
    juce::String hash;
    juce::MemoryBlock flacData; // 24-bit FLAC copy of the source at sourceRate (files up to 30 s)
    // The copy's samples times this give the source's: a float source that peaks above full scale
    // is stored scaled down to peak 1, since 24-bit integers end there. 1 to maxFlacGain.
    float flacGain = 1.0f;

    double sourceRate = 48000.0;
    double rate = 48000.0;
    std::int32_t numFrames = 0;
    std::vector<float> left;
    std::vector<float> right;
    bool monoChannels = false; // right holds exactly left: readers may read one channel for both

    std::vector<std::int32_t> onsets;
    std::vector<float> onsetStrength;
    std::vector<std::int32_t> hitEnds;

    std::int32_t pitchHop = 240;
    std::vector<float> framePitch; // -1 = unvoiced
    std::vector<std::int32_t> pitchMarks;
    std::vector<std::uint8_t> markVoiced;

    float rootNote = -1.0f;
    std::int32_t key = -1; // 0..11 major, 12..23 minor, -1 none
    float keyScore = 0.0f;
    float voicedFraction = 0.0f;

    double bpm = 0.0;
    double bars = 0.0;
    bool oneShot = false;
    bool drumLike = false;
    // A one-shot that sounds like a drum hit: mostly unpitched, or its pitch falls at the attack
    // (a kick, a tom, an 808). Its pitch is its own, not a note to follow.
    bool drumHit = false;
    bool tonal = false;
    // Tonal, and moving its pitch with its spectral envelope held in place keeps its level: a
    // voice or a sound with dense partials under its formants. COMPLEX voices and the shift bank
    // keep the formants of such samples only; on a near-pure tone the envelope is little more
    // than the partials themselves, and holding it in place leaves the moved partials outside.
    bool keepsFormants = false;
    bool builtIn = false;
    std::int32_t autoWarp = 1; // warp choice index: 1 Repitch .. 5 Slice
    std::int32_t autoPlay = 3; // play choice index: 1 Gate, 3 Hit
    float peak = 0.0f;

    std::array<std::vector<std::int16_t>, shiftBankSize> shiftBank {};
    float bankScale = 1.0f;
    bool bankStereo = false;

    std::vector<float> overviewMin;
    std::vector<float> overviewMax;
};

using SamplePtr = std::shared_ptr<const SampleData>;
} // namespace tier
