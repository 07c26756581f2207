#pragma once

#include "analysis/SampleData.h"

#include <cstdint>

namespace tier
{
/** The TONES engine: pitch-synchronous overlap-add (PSOLA) over a sample's pitch marks.

    Each grain is two periods of the source centred on a pitch mark, shaped by a raised-cosine
    window and written into an overlap-add ring. Grain spacing sets the pitch (period / ratio),
    the rate at which a grain's content is read sets the formants, and the source position
    advancing by `stretch` per output frame sets the duration, so pitch and time are independent.
    Voiced grains can be pulled toward a target note using the sample's pitch track.

    Grains keep the source's spectral envelope, which is what a formant-keeping shift wants for a
    rich sound but loses a pure or nearly pure tone: its single partial lies outside the envelope
    once moved (an octave up it sits in the grain window's first spectral null). So while the pitch
    is moved, each voiced grain's partial at the source pitch is fitted, taken out of the grain and
    carried on its own as a sinusoid at the shifted pitch, overlap-added one grain later so that
    its window never reaches back before the current output frame.

    Audio thread only, allocation-free; the engine owns two per tier row (they are large: two
    16384-frame rings). The sample pointer does not own: the render snapshot keeps the sample alive.
    Positions are source frames at the sample's rate; counts are output frames. */
struct ToneVoice
{
    static constexpr int ringSize = 16384; // power of two; holds every pending grain
    static constexpr int ringMask = ringSize - 1;
    static constexpr int grainCapacity = 8192; // frames of one grain: two half-periods of at most 3600

    float ringLeft[ringSize] {};
    float ringRight[ringSize] {};
    float grainCos[grainCapacity] {}; // the fitted partial's basis under the grain being written
    float grainSin[grainCapacity] {};
    const SampleData* sample = nullptr;
    double sourcePos = 0.0; // source position of the current output frame
    double nextGrain = 0.0; // output frames until the centre of the next grain
    double lastWritten = 0.0; // output frame at which the last written grain ends
    std::int64_t outCount = 0;
    std::int32_t markIndex = 1; // search start for the next mark choice
    std::int32_t lastMark = -1; // mark of the previous grain
    std::int32_t lockedMark = 0; // mark chosen for the pending grain
    std::int32_t end = 0; // source frame at which grains stop
    std::uint8_t flip = 0; // the next repeated unvoiced grain reads backwards
    std::uint8_t markLocked = 0;
    std::uint8_t done = 1; // no more grains
};

/** The grain window table: 2049 values, 0.5 (1 + cos(pi i / 2048)) falling from 1 to 0 (last 0). */
const float* grainFadeTable() noexcept;

/** Resets the engine on a sample at a source position. end: source frame where grains stop
    (INT32_MAX for a looping voice). With fewer than 4 pitch marks (or no sample) it stays done. */
void startToneVoice (ToneVoice& voice, const SampleData* sample, int end, double position, double stretch) noexcept;

/** Writes (does not add) frames output frames. semitones: pitch shift; targetNote and tune: the
    pull toward a note (tune 0..1, off below 0.001 or without a target); formant: semitones, -12..12. */
void renderToneVoice (ToneVoice& voice, float* left, float* right, int frames, double stretch, float semitones,
                      float targetNote, float tune, float formant) noexcept;

/** Moves the source position of a running engine (a looping voice kept in step with the song);
    a jump of more than 1.5 frames drops the pending grain's mark choice. */
void moveToneVoice (ToneVoice& voice, double position) noexcept;

/** True once grains have stopped at the end and the ring has played out the last grain. An engine
    on a sample without enough pitch marks never finishes by itself (it is silent until released). */
bool toneVoiceFinished (const ToneVoice& voice) noexcept;
} // namespace tier
