#pragma once

#include "engine/EngineRecords.h"

#include <cstdint>
#include <memory>

namespace tier
{
class DelayedTrack;

/** What the guide tells the effects that move the track to notes of the song. */
class TrackFxGuide
{
public:
    virtual ~TrackFxGuide() = default;

    /** The pitch (fractional MIDI note) heard in the input at engine clock position, or the guide
        note when none was heard there. */
    virtual float pitchAt (std::int64_t position) const noexcept = 0;

    /** The song key found in the guide as it stood at engine clock position: 0..11 major, 12..23
        minor, -1 none yet. */
    virtual int detectedKeyAt (std::int64_t position) const noexcept = 0;
};

/** What an effect reads from: the delayed track, how far it is written beyond the render time
    (the look-ahead) and the guide (null: no pitch heard, no key found). */
struct TrackFxInput
{
    const DelayedTrack& track;
    std::int64_t lookahead = 0;
    const TrackFxGuide* guide = nullptr;
};

/** One effect of the FILL page on the delayed track.

    An effect keeps no per-segment state of its own: what a segment needs between spans (filter
    memories, a gate level, a shifter phase) lives in the segment's TrackFxState, so one instance
    can play the segment fading out and the one fading in. prepare() runs on the preparing thread
    and may allocate; the rest runs on the audio thread without allocating or locking. Times are
    render-side engine clock samples.

    An effect never reads the track beyond what is written by the time it plays: at render time t
    that is t plus the look-ahead, whatever the host's block size. */
class TrackEffect
{
public:
    virtual ~TrackEffect() = default;

    /** Sizes the effect for the engine rate. [preparing thread] */
    virtual void prepare (double sampleRate) = 0;

    /** A new segment starts with this state (its settings and start are filled in). */
    virtual void reset (TrackFxState& state) noexcept = 0;

    /** Writes `frames` frames of the effect from render time `start` into left/right. */
    virtual void process (const TrackFxInput& input, TrackFxState& state, std::int64_t start, int frames, float* left,
                          float* right) noexcept = 0;

    /** Samples the effect goes on sounding after its segment ends (0: it stops with the segment). */
    virtual std::int64_t ringOutFrames() const noexcept = 0;
};

/** The number of effect operations a fill segment can name: 0 plays the dry track, 1..11 the
    track effects. */
constexpr int trackEffectOps = 12;

/** The effect of fill operation `op` (0..11); an unknown op plays the dry track. [preparing thread] */
std::unique_ptr<TrackEffect> makeTrackEffect (int op);
} // namespace tier
