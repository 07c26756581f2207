#pragma once

#include "engine/BlockContext.h"
#include "engine/BlockRecords.h"
#include "engine/DelayedTrack.h"
#include "engine/EngineRecords.h"
#include "engine/EngineSink.h"
#include "engine/EngineTelemetry.h"
#include "engine/EventQueue.h"
#include "engine/FillEffectPlayer.h"
#include "engine/GhostVoices.h"
#include "engine/GuideInput.h"
#include "engine/LearnTake.h"
#include "engine/OutputStage.h"
#include "engine/RenderSnapshotData.h"
#include "engine/SongGridScheduler.h"
#include "engine/TierRows.h"
#include "engine/TransportHistory.h"

#include <array>
#include <cstdint>

namespace tier
{
struct ClipEventTable;

/** The real-time path: the block loop over the engine's parts, held by the processor for the life
    of the plug-in instance and never copied.

    Each host block runs in two stages. The input stage takes every input sample into the delayed
    track and the guide input (which finds hits and hands them back as guide hits, answered by the
    tiers with queued events) and lets the song grid schedule. The render stage runs `lookahead`
    samples behind the input (the render position), in sub-blocks that end at the next queued
    event, transport segment, slice boundary or start of a loop's repeat: due events are dispatched
    at a sub-block's start, then the tier rows and the ghost voices render and the output stage
    mixes them over the delayed track.

    Threads: constructed, prepared and destroyed on the message thread or the host's preparing
    thread, never while process() runs; process() and everything it calls run on the audio thread
    only and neither lock nor allocate. Other threads touch only the telemetry (atomics and the
    consumer sides of its FIFOs).

    Time bases: the engine clock counts input samples since the last prepare; every event is
    scheduled on it. Song positions are quarter notes. */
class Engine : private EngineSink
{
public:
    static constexpr int subBlockSize = maxSubBlockFrames;

    Engine();
    ~Engine();
    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    /** The factory the next prepare() makes the ten stretch units with (two per slot); the default
        makes units that cannot stretch. [message thread, before prepare] */
    void setStretchUnitFactory (StretchUnitFactory factory) { stretchUnitFactory = std::move (factory); }

    /** Sets the rate and build, sizes the look-ahead delay line and resets the playing state.
        maxBlockSize is unused: rendering runs in sub-blocks of at most 256 samples whatever the
        host block size. Never throws: when the delay line cannot be allocated, the previous one is
        kept (or a shorter one holding at least the look-ahead is used), and when nothing can be
        had the engine renders silence. [message thread / preparing thread] */
    void prepare (int maxBlockSize, bool instrumentBuild, double newSampleRate) noexcept;

    /** Renders one host block. Input pointers may be null (a missing right channel reads as the
        left one, a missing left channel as silence); outL must be valid, outR may be null. In the
        effect build the input and output pointers may be the same buffers: the whole input is
        consumed before any output sample is written. The snapshot and the table may be null and
        are only read. [audio thread] */
    void process (const float* inL, const float* inR, const float* sideL, const float* sideR, float* outL, float* outR,
                  int numSamples, const BlockTransport& transport, const HostMidiEvent* midi, int midiCount,
                  const BlockParams& params, const RenderSnapshot* snapshot, const ClipEventTable* clipTable) noexcept;

    //==============================================================================================
    double sampleRate() const noexcept { return rate; }
    /** Samples the output runs behind the input; 0 in the instrument. */
    std::int32_t lookahead() const noexcept { return lookaheadSamples; }
    bool isInstrument() const noexcept { return instrument; }
    /** Input samples processed since the last prepare. */
    std::int64_t clock() const noexcept { return clockNow; }

    /** What the audio thread publishes; other threads read it and drain its FIFOs. */
    EngineTelemetry& telemetry() noexcept { return published; }
    const EngineTelemetry& telemetry() const noexcept { return published; }

    // The parts, for reading (the audio thread owns them).
    const DelayedTrack& track() const noexcept { return delayedTrack; }
    const TransportHistory& history() const noexcept { return transportHistory; }
    const EventQueue& queue() const noexcept { return events; }
    const GuideInput& guide() const noexcept { return guideInput; }
    const TierRows& tiers() const noexcept { return tierRows; }
    const GhostVoices& ghosts() const noexcept { return ghostVoices; }
    const SongGridScheduler& songGrid() const noexcept { return scheduler; }
    const LearnTakeWindow& learnTake() const noexcept { return learnWindow; }
    const OutputStage& output() const noexcept { return outputStage; }
    const FillEffectPlayer& fill() const noexcept { return fillPath; }
    const HitSerials& serials() const noexcept { return serialIds; }
    /** The snapshot the latest block played from (not owned; may be null). */
    const RenderSnapshot* snapshotInUse() const noexcept { return lastSnapshot; }

    //==============================================================================================
    // The work of the block loop, callable on its own on the audio thread (tools and tests drive
    // single steps with a context from contextFor).

    /** The context a block with these parameters and snapshot would have now, without recording
        anything: the transport as last seen, the guide last followed, the slot modes resolved. */
    BlockContext contextFor (const BlockParams& params, const RenderSnapshot* snapshot) const noexcept;

    bool insertEvent (const EngineEvent& e) noexcept override { return events.insert (e); }
    std::int32_t takeSerial() noexcept override { return serialIds.take(); }
    /** Adds the hit to the editor's hit list at the beat the song plays it on: inside a host loop, a
        beat the block carried past the loop's end is shown that much after the loop's start. */
    void publishHit (const TrackHit& hit) noexcept override;
    void onGuideHit (std::int64_t time, int note, int band, int hitId, int fromMidi, float strength, double beat,
                     const BlockContext& ctx, bool withHat = false, float level = 0.0f) noexcept override;
    void onJoinedBand (std::int64_t time, int band, int hitId, float strength, double beat,
                       const BlockContext& ctx) noexcept override;
    void scheduleTierHit (int tier, std::int64_t time, int hitId, int note, const Step* step, float strength,
                          const GridStep& grid, bool fromHit, const BlockContext& ctx) noexcept override;
    void pushEvent (int tier, std::int64_t time, std::int64_t source, bool reverse, bool resample, float semitones,
                    float gain, float pan, float cutoff, float duration) noexcept override;
    bool latestGuideHitWithin (std::int64_t reference, std::int64_t maxAge, HitTime& found) const noexcept override
    {
        return guideInput.latestHitWithin (reference, maxAge, found);
    }
    bool guideHitBetween (std::int64_t from, std::int64_t to) const noexcept override
    {
        return guideInput.hitBetween (from, to);
    }

    /** Queues the note-off that ends the voices a tier hit started. */
    void queueTierNoteOff (std::int64_t time, int tier, std::int32_t id) noexcept;

    /** Dispatches an event that fell due at the start of the sub-block at render time renderTime. */
    void handleEvent (const EngineEvent& e, std::int64_t renderTime, const BlockContext& ctx) noexcept;

    /** How far the sub-block that starts at render time r may run (at most `remaining` and 256
        frames, at least 1): up to the next queued event, the end of r's transport segment (or the
        start of the recorded history) and, for gated loops, the next slice boundary or repeat. */
    struct SubBlockPlan
    {
        int frames = 1;
        PositionSegment segment;
    };
    SubBlockPlan planSubBlock (const BlockContext& ctx, std::int64_t r, int remaining) const noexcept;

    /** One sub-block of n frames of slot `row` at render time renderTime into mixL/mixR. */
    void renderTier (int row, std::int64_t renderTime, int n, const PositionSegment& segment, const BlockContext& ctx,
                     float* mixL, float* mixR) noexcept;

    /** One sub-block of the ghost voices into mixL/mixR. */
    void renderGhosts (std::int64_t renderTime, int n, const BlockContext& ctx, float* mixL, float* mixR) noexcept;

    /** The song key a key-matched tier moves towards now: the key parameters over the detected key. */
    int songKey (const BlockParams& params) const noexcept;

private:
    /** A take still recording when the transport stops ends there and is handed over as done. */
    void endLearnTake() noexcept;
    /** process() on a part of a host block during which the guide stays the same (the block itself
        unless Auto changes its choice inside it); midi offsets are from the part's start. */
    void processSpan (const float* inL, const float* inR, const float* sideL, const float* sideR, float* outL,
                      float* outR, int numSamples, const BlockTransport& transport, const HostMidiEvent* midi,
                      int midiCount, const BlockParams& params, const RenderSnapshot* snapshot,
                      const ClipEventTable* clipTable) noexcept;
    BlockContext beginBlock (int numSamples, const BlockTransport& transport, const HostMidiEvent* midi, int midiCount,
                             const BlockParams& params, const RenderSnapshot* snapshot, const ClipEventTable* clipTable,
                             bool haveSidechain) noexcept;
    void fillDerivedValues (BlockContext& ctx) const noexcept;
    void runInputStage (const BlockContext& ctx, const float* inL, const float* inR, const float* sideL,
                        const float* sideR, const HostMidiEvent* midi, int midiCount) noexcept;
    void renderOutput (const BlockContext& ctx, float* outL, float* outR) noexcept;
    /** How far the sub-block at render time r may run (at most n) before a gated loop starts a
        slice or a repeat. */
    int loopBoundaryLimit (const BlockContext& ctx, std::int64_t r, const PositionSegment& seg, int n) const noexcept;
    void handleTierHit (const EngineEvent& e, std::int64_t renderTime, const BlockContext& ctx) noexcept;
    void stopEverything (const EngineEvent& stop) noexcept;
    enum class AnswerScope
    {
        none,
        alsoHat, // a low or mid hit with a hat in it: the high-band tiers answer too
        bandOnly // a band joining a hit already answered: only that band's tiers answer
    };
    void answerTiers (std::int64_t time, int note, int band, int hitId, float strength, double beat,
                      const BlockContext& ctx, AnswerScope scope) noexcept;
    void answerWithTrackGhost (int tier, std::int64_t time, int hitId, int note, const SlotParams& slot) noexcept;
    void retuneFreeLoop (int tier, std::int64_t time, int note, float strength) noexcept;

    // Configuration.
    double rate = 48000.0;
    std::int32_t lookaheadSamples = 3840; // 0 in the instrument
    bool instrument = false;
    std::int64_t clockNow = 0;
    StretchUnitFactory stretchUnitFactory;

    // The parts.
    EngineTelemetry published;
    DelayedTrack delayedTrack;
    TransportHistory transportHistory;
    EventQueue events;
    GuideInput guideInput;
    SongGridScheduler scheduler;
    LearnTakeWindow learnWindow;
    TierRows tierRows;
    GhostVoices ghostVoices;
    FillEffectPlayer fillPath;
    GuideInputForEffects fxGuide { guideInput };
    OutputStage outputStage;

    // Block-to-block state of the loop itself.
    HitSerials serialIds;
    bool wasPlaying = false;
    const RenderSnapshot* lastSnapshot = nullptr; // the previous block's snapshot; not owned
    std::int32_t trackEnvCell = -1;
    float blockOutputPeak = 0.0f;
    BlockTransport lastTransport;

    // The host's MIDI of a block that is split where Auto's choice changes.
    std::array<HostMidiEvent, maxHostMidiEvents> spanMidi {};

    // Scratch of one sub-block.
    std::array<float, subBlockSize> tierMixL {}, tierMixR {}, ghostMixL {}, ghostMixR {}, fxL {}, fxR {};
};
} // namespace tier
