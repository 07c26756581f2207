#pragma once

#include "engine/BlockContext.h"
#include "engine/EngineRecords.h"
#include "engine/EventQueue.h"
#include "engine/TimeStretchUnit.h"
#include "engine/Voice.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace tier
{
struct EngineTelemetry;

/** Makes one time-stretch unit for COMPLEX voices (called in prepare, never on the audio thread). */
using StretchUnitFactory = std::function<std::unique_ptr<TimeStretchUnit>()>;

/** What a sample tier's hit needs from outside its row: the note it follows (-1 none), the song
    position of its render time (unknown without transport history; the row's free-running beat
    while the transport stands) and the song key key matching moves towards (-1 none). */
struct TierHitContext
{
    int note = -1;
    bool positionKnown = false;
    bool playing = false;
    double songBeat = 0.0; // quarter notes, when playing
    int songKey = -1;
};

/** The voice rows of the five slots (the four tiers and the guide clip), each with eight voices,
    and what the voices play through: two TONES engines and two time-stretch units per row.

    The rows render one sub-block at a time into the tier mix (renderTier), start voices for tier
    hits (handleTierHit), and release or fade them on note-offs, hit ends, stops and snapshot
    changes. prepare() runs on the preparing thread and may allocate; everything else runs on the
    audio thread without allocating or locking. Times are engine clock samples of the render side. */
class TierRows
{
public:
    TierRows();
    ~TierRows();
    TierRows (const TierRows&) = delete;
    TierRows& operator= (const TierRows&) = delete;

    /** Sets the rate, replaces the ten stretch units with fresh ones from makeUnit (prepared for
        the rate; a unit that cannot be made stays missing and its voices play resampled) and resets
        every row. [preparing thread] */
    void prepare (double sampleRate, const StretchUnitFactory& makeUnit) noexcept;

    /** Every voice and row back to idle. */
    void reset() noexcept;

    /** Renders one sub-block of n <= 256 frames of slot `row` at render time renderTime (in the
        transport segment of that time, with songKey the key a key-matched loop moves towards) into
        mixL/mixR and publishes the slot's display values; true when the slot sounded. */
    bool renderTier (int row, std::int64_t renderTime, int n, const PositionSegment& segment, int songKey,
                     const BlockContext& ctx, EngineTelemetry& telemetry, float* mixL, float* mixR) noexcept;

    /** A tier hit of a live sample slot: Chop starts the slice it picks, Gate opens the row's loop
        and sets its pitch, Hit (and anything else) starts the region. Returns false when the slot
        cannot play it (not a live sample slot on the TIERS page, or a region under 16 frames). */
    bool handleTierHit (const EngineEvent& e, const BlockContext& ctx, const TierHitContext& hit,
                        EngineTelemetry& telemetry) noexcept;

    /** Releases the hit voices of a row carrying id and drops id from the row's held ids. */
    void releaseById (int row, std::int32_t id) noexcept;

    /** The transport stopped: every voice fades out, a looping one at the level its gate had, and
        the rows' loop state is reset. */
    void stopAll() noexcept;

    /** Starts the fade-out of every active voice whose sample the snapshot does not hold (every
        active voice when it is null). */
    void fadeVoicesMissingFrom (const RenderSnapshot* snapshot) noexcept;

    /** Active voices, and those of them whose sample the snapshot does not hold. */
    void countVoices (const RenderSnapshot* snapshot, int& active, int& stale) const noexcept;

    /** The interval to the row's previous hit (for gate lengths; see hitInterval) and now time as
        the row's latest hit. */
    double takeHitInterval (int row, std::int64_t time, double samplesPerStep) noexcept;
    void noteHitTime (int row, std::int64_t time) noexcept;

    const TierVoices& row (int k) const noexcept { return rows[(std::size_t) k]; }

    /** Voice operations of one row (the row index is clamped to 0..4). */
    Voice& allocVoice (int row, VoiceKind kind) noexcept;
    void releaseVoices (int row, bool looping) noexcept;
    Voice* startVoice (int row, const SampleData* sample, const SlotParams& slot, WarpMode warp, int start,
                       float semitones, float targetNote, float gain, double stretch, int end, int noteId, bool looping,
                       int slice, const LoopPlacement* placement = nullptr) noexcept;
    void renderVoice (int row, std::int64_t renderTime, Voice& voice, int frames, float* left, float* right, float tune,
                      float formant) noexcept;

    /** The TONES engines and stretch units a row's voices use. */
    VoiceEngines voiceEngines (int row) noexcept;

    double sampleRate() const noexcept { return rate; }

private:
    static constexpr int unitsPerRow = 2;

    std::array<TierVoices, slotCount> rows {};
    std::unique_ptr<ToneVoice[]> toneVoices { new ToneVoice[unitsPerRow * slotCount] };
    std::array<std::unique_ptr<TimeStretchUnit>, unitsPerRow * slotCount> stretchUnits;
    double rate = 48000.0;
};
} // namespace tier
