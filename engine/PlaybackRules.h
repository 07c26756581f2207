#pragma once

#include "engine/BlockRecords.h"
#include "engine/LearnTake.h"
#include "engine/PlaybackModes.h"
#include "engine/RenderSnapshotData.h"

#include <cstdint>

// Small rules of playback shared by the hit scheduling, the event dispatch and the tier render:
// pan law, key matching, the pattern step nearest a hit, the interval between a tier's hits, the
// velocity-to-level curve and the Chop slice choice. Pure functions, callable from any thread;
// allocation- and lock-free.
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

/** The song step, counted from beat 0, that sounds nearest a song beat, odd steps sitting `swing`
    steps late; the earlier step wins a tie. 0 for a beat that is not finite. */
std::int64_t nearestSongStep (double beat, double stepBeats, double swing) noexcept;

/** Pattern step index (0..length-1) nearest a song beat, odd steps sitting `swing` steps late; the
    earlier step wins a tie and a beat before the pattern start counts from its end. */
int nearestStepIndex (double beat, double stepBeats, double swing, int length) noexcept;

/** The pattern step (0..length-1) a guide hit at song beat lands on in a LEARN take standing at
    `take`: the nearest step where the steps sound, odd steps `swing` of a step late (the later one
    where two are as near), counted from the step the take started at and wrapped into the pattern;
    -1 when the hit falls before the take's first step or after its `length` steps played, or beat
    is not finite. The hit is taken to lie near the step the take has reached. */
int learnTakeStep (double beat, double stepBeats, double swing, const LearnTakePlace& take, int length) noexcept;

/** Gap to the tier's previous hit used for gate lengths, in samples: the gap itself within
    [0.02 s, 2 s] when the previous hit lies within 4 s, else one step. */
double hitInterval (std::int64_t sinceLastHit, double sampleRate, double samplesPerStep) noexcept;

/** A hit's level from its velocity: clamp(v, 0, 1) x 0.65 + 0.35. */
float velocityToLevel (float velocity) noexcept;

/** Slice count of a tier bounded to its table (at least 1). */
int boundedSliceCount (const RenderTier& tier) noexcept;

/** The slice a Chop hit plays (an unknown order plays in order). hitsBefore: the tier's hit count before this hit;
   phase: position in the loop, 0..1; startFrame/frames: the tier's region. */
int chopSliceIndex (ChopOrder order, const RenderTier& tier, int hitsBefore, int note, double phase, int startFrame,
                    int frames, std::int32_t seed, int tierIndex) noexcept;
} // namespace tier
