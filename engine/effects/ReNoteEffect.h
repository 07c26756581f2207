#pragma once

#include "engine/effects/TrackEffectBase.h"

namespace tier
{
/** RE-NOTE: each eighth note of the track moved to a note of the song's scale: the heard pitch
    plus an offset from pattern a, snapped to the nearest degree of the scale on tonic b (b of
    1..12; otherwise the detected key's tonic). */
class ReNoteEffect final : public TrackEffectBase
{
public:
    void process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                  float* right) noexcept override;

    /** The semitone move from pitch class c (0..11, counted from the tonic) to the nearest degree
        of the scale; the upward move wins a tie. */
    static int nearestDegreeMove (int pitchClass, bool major) noexcept;

    /** Semitones from the heard pitch to its eighth note's target: the heard note plus offset,
        snapped to the scale on tonic (0..11). */
    static double shiftFor (int offset, float pitch, int tonic, bool major) noexcept;
};
} // namespace tier
