#pragma once

#include "engine/BlockRecords.h"
#include "engine/RenderSnapshotData.h"

#include <cstdint>

// Small rules of playback shared by the hit scheduling, the event dispatch and the tier render:
// pan law, key matching, octave folding, the pattern step nearest a hit, the interval between a
// tier's hits, the resolved play and warp modes, the velocity-to-level curve and the Chop slice
// choice. Pure functions, callable from any thread; allocation- and lock-free.
namespace tier
{
/** Gains of a pan position: p = clamp(pan, -1, 1), left sqrt(1 - p), right sqrt(1 + p); the centre
    gives 1 and 1, a hard pan sqrt(2) and 0. */
void panGains (float pan, float& left, float& right) noexcept;

/** Effective song key for key matching: the detected key when keyRoot is automatic (-1); else
    keyRoot in major for scale 2 (Major) or for scale 0 (Auto) with a detected major key, and
    keyRoot + 12 (minor) otherwise. Keys 0..11 major, 12..23 minor, -1 none. */
int effectiveKey (int keyRoot, int scale, int detectedKey) noexcept;

/** Semitones that move a sample in sampleKey to songKey by the shorter way (-5..+6), both reduced
    to the tonic of their major; 0 when either key is unknown. */
int keyShift (int songKey, int sampleKey) noexcept;

/** An interval brought within half an octave either way: d - 12 q, q = d/12 rounded half away from 0. */
float foldOctaves (float d) noexcept;

/** Pattern step index (0..length-1) nearest a song beat, odd steps sitting `swing` steps late; the
    earlier step wins a tie and a beat before the pattern start counts from its end. */
int nearestStepIndex (double beat, double stepBeats, double swing, int length) noexcept;

/** Gap to the tier's previous hit used for gate lengths, in samples: the gap itself within
    [0.02 s, 2 s] when the previous hit lies within 4 s, else one step. */
double hitInterval (std::int64_t sinceLastHit, double sampleRate, double samplesPerStep) noexcept;

/** A hit's level from its velocity: clamp(v, 0, 1) x 0.65 + 0.35. */
float velocityToLevel (float velocity) noexcept;

/** Whether a sample carries any pre-shifted copy. */
bool hasShiftBank (const SampleData& sample) noexcept;

/** Play mode of a sample slot: the slot's choice, or the sample's automatic one when it is 0. */
int resolvedPlay (const SlotParams& slot, const SampleData& sample) noexcept;

/** Warp a sample slot's hits play with: 1 Repitch, 2 Beats, 3 Tones, 4 Complex, 5 Slice, after the
    fall-backs (reverse plays Repitch; Beats needs a gated tempo loop of 2 or more slices; Slice
    needs a shift bank and, gated, a sliced tempo loop, else Tones for a tonal sample and Complex
    otherwise; Tones needs 4 pitch marks, else Repitch). */
int resolvedHitWarp (const SlotParams& slot, const RenderTier& tier, const SampleData& sample, int play) noexcept;

/** Slice count of a tier bounded to its table (at least 1). */
int boundedSliceCount (const RenderTier& tier) noexcept;

/** The slice a Chop hit plays. order: 0 in order (and any unknown value), 1 by song position,
    2 by note, 3 random. hitsBefore: the tier's hit count before this hit; phase: position in the
    loop, 0..1; startFrame/frames: the tier's region. */
int chopSliceIndex (int order, const RenderTier& tier, int hitsBefore, int note, double phase, int startFrame,
                    int frames, std::int32_t seed, int tierIndex) noexcept;
} // namespace tier
