#pragma once

#include "engine/EngineRecords.h"
#include "engine/EventQueue.h"
#include "engine/PlaybackModes.h"
#include "engine/SwungStep.h"
#include "engine/TrackHit.h"

#include <cstdint>

namespace tier
{
struct BlockContext;
struct Step;

/** What the engine's parts that find and schedule hits (the guide input, the song-grid scheduler)
    may do to the engine that owns them: queue events, answer a hit with a tier's events, publish to
    the editor's hit list and take hit ids. Implemented by tier::Engine; audio thread only, and
    nothing here allocates or locks. Times are engine clock samples. */
class EngineSink
{
public:
    /** Queues an event in time order (behind events of equal time); false when the full queue
        dropped it. */
    virtual bool insertEvent (const EngineEvent& e) noexcept = 0;

    /** Takes the next hit id: 1, 2, ... 1000000000, then 1 again. */
    virtual std::int32_t takeSerial() noexcept = 0;

    /** Adds an entry to the editor's hit list (dropped when the list is full). */
    virtual void publishHit (const TrackHit& hit) noexcept = 0;

    /** One guide hit, from audio, host MIDI (fromMidi 1) or the clip: note -1 without pitch, band
        -1 without band; beat is its song position. withHat: a live low or mid hit with a hat in it,
        which the high-band tiers answer too. level: an audio hit's own peak (1 = full scale), 0 for
        a note or where it was not heard. */
    virtual void onGuideHit (std::int64_t time, int note, int band, int hitId, int fromMidi, float strength,
                             double beat, const BlockContext& ctx, bool withHat = false,
                             float level = 0.0f) noexcept = 0;

    /** A band heard in a hit only after that hit was answered (no look-ahead to wait for it): a hat
        a few ms behind its kick or snare, or a kick or snare a few ms behind the hat the hit was
        answered as. The tiers of that band (1 low, 2 mid, 3 high) answer it now, under the hit's id;
        a tier that takes any band has answered already. beat is the hit's song position. */
    virtual void onJoinedBand (std::int64_t time, int band, int hitId, float strength, double beat,
                               const BlockContext& ctx) noexcept = 0;

    /** One tier's answer to a hit or a pattern step: ratchets, note-offs, ghost notes of the track.
        grid is the song step the step plays on: its repeats and gates divide the swung span of the
        steps it covers, from `time` on. */
    virtual void scheduleTierHit (int tier, std::int64_t time, int hitId, int note, const Step* step, float strength,
                                  const GridStep& grid, bool fromHit, const BlockContext& ctx) noexcept = 0;

    /** Queues a ghost note of the delayed track (seconds for duration, Hz for cutoff). */
    virtual void pushEvent (int tier, std::int64_t time, std::int64_t source, bool reverse, bool resample,
                            float semitones, float gain, float pan, float cutoff, float duration) noexcept = 0;

    /** The latest guide hit handed over at most maxAge before reference (and not after it), in
        found; false when there is none. */
    virtual bool latestGuideHitWithin (std::int64_t reference, std::int64_t maxAge, HitTime& found) const noexcept = 0;

    /** Whether a guide hit with its onset in [from, to] is known: handed over, or found and still
        waiting for its band and pitch. */
    virtual bool guideHitBetween (std::int64_t from, std::int64_t to) const noexcept = 0;

protected:
    ~EngineSink() = default;
};
} // namespace tier
