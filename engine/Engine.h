#pragma once

#include "engine/BandMeter.h"
#include "engine/BlockRecords.h"
#include "engine/EngineRecords.h"
#include "engine/EventQueue.h"
#include "engine/GhostVoice.h"
#include "engine/OnsetDetector.h"
#include "engine/PitchTracker.h"
#include "engine/RenderSnapshotData.h"
#include "engine/TrackHit.h"
#include "engine/Voice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tier
{
struct ClipEventTable;

/** Values of one host block, worked out once at its start and handed to the per-sample and
    per-sub-block work of the block. Times are engine clock samples. */
struct BlockContext
{
    const BlockTransport* transport = nullptr;
    const BlockParams* params = nullptr;
    const RenderSnapshot* snapshot = nullptr;   // may be null
    const ClipEventTable* clipTable = nullptr;  // may be null
    std::int64_t blockStart = 0;                // engine clock of the block's first input sample
    std::int32_t numSamples = 0;
    double tempo = 120.0;                       // BPM, clamped to 20..400
    double samplesPerBeat = 24000.0;
    double beatsPerBar = 4.0;
    bool playing = false;
    std::int32_t guideMode = guideTrack;        // GuideMode of the block
    bool midiNotesDrive = false;                // host note-ons drive the tiers in this block
    double beatsPerStep = 0.25;
    double stepSamples = 6000.0;
    std::int64_t gapDelay = 0;
    std::int64_t rollDelay = 0;
    bool gapsNeeded = false;
    std::int32_t hopPeriod = 512;               // input samples between two song-key updates
    float chromaDecay = 0.995f;
    std::int32_t effectiveKey = -1;             // 0..23, -1 none
};

/** The whole state of the real-time path: one plain record, held by value inside the processor for
    the life of the plug-in instance and never copied.

    Threads: constructed, prepared and destroyed on the message thread or the host's preparing
    thread, never while process() runs; process() and everything it calls run on the audio thread
    only and neither lock nor allocate. Other threads read only the atomic fields marked below
    (LEARN hand-over, the two FIFOs' consumer sides, the display envelopes and the block status).

    Time bases: the engine clock counts input samples since the last prepare; every event is
    scheduled on it. The output is rendered `lookahead` samples behind the input (the render
    position), so the tiers line up with the delayed track. Song positions are quarter notes.

    The record's fields follow the order below; each group says which part of the engine owns it.
    Members of the voices, event dispatch and track effects are added in their groups. */
struct Engine
{
    static constexpr int subBlockSize = 256;
    static constexpr int envelopeCells = 768; // 1/48 beat each, over 16 beats

    Engine();
    ~Engine();
    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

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

    /** Queues an event in time order (behind events of equal time); a full queue drops it. */
    bool insertEvent (const EngineEvent& e) noexcept { return events.insert (e); }
    /** Queues the note-off that ends the voices a tier hit started. */
    void queueTierNoteOff (std::int64_t time, int tier, std::int32_t id) noexcept
    {
        EngineEvent off;
        off.time = time;
        off.kind = EventKind::tierNoteOff;
        off.tier = (std::uint8_t) tier;
        off.id = id;
        insertEvent (off);
    }

    /** Takes the next hit id: 1, 2, ... 1000000000, then 1 again. */
    std::int32_t takeSerial() noexcept
    {
        const auto s = nextSerial;
        nextSerial = s >= 1000000000 ? 1 : s + 1;
        return s;
    }

    /** Frames held by the delay line (0 when it could not be allocated). */
    std::int64_t delayFrames() const noexcept { return (std::int64_t) delayL.size(); }

    /** The delayed track at engine clock t (0 before the first sample and in the instrument). */
    float trackAt (const std::vector<float>& channel, std::int64_t t) const noexcept
    {
        return (t >= 0 && ! instrument) ? channel[(std::size_t) (t & delayMask)] : 0.0f;
    }

    //==============================================================================================
    // 1. LEARN hand-over (audio thread writes; LEARN and the service on the message thread read).
    std::atomic<std::int32_t> learnState { 0 }; // 0 idle, 1 armed, 2 recording
    std::atomic<bool> learnTakeDone { false };
    LearnFifo learnFifo;

    //==============================================================================================
    // 2. Editor hand-over: the hit FIFO, display envelopes and the published block status.
    HitFifo hitFifo;
    std::array<std::atomic<float>, envelopeCells> trackEnvelope;
    std::array<std::atomic<float>, envelopeCells> outputEnvelope;
    std::atomic<double> shownPosition { 0.0 }; // quarter notes at the block start
    std::atomic<double> tempo { 120.0 };       // clamped host tempo, BPM
    std::atomic<bool> shownPlaying { false };
    std::atomic<std::int32_t> shownKey { -1 };
    std::atomic<std::int32_t> activeVoiceCount { 0 };
    std::atomic<std::int32_t> guideMode { guideTrack };
    std::atomic<float> guidePitch { -1.0f };
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };
    std::array<std::atomic<float>, slotCount> tierDisplayPosition; // -1 while the row is silent
    std::array<std::atomic<float>, slotCount> tierDisplayLevel;
    std::array<std::atomic<float>, slotCount> tierDisplayPeak;
    std::array<std::atomic<std::int32_t>, slotCount> currentSlice; // -1 none

    //==============================================================================================
    // 3. Configuration and the look-ahead delay line of the track.
    double sampleRate = 48000.0;
    std::int32_t lookahead = 3840; // samples; 0 in the instrument
    bool instrument = false;
    std::vector<float> delayL, delayR; // power-of-two ring; sample of clock c at c & delayMask
    std::int64_t delayMask = 0;
    std::int64_t clock = 0; // samples processed since the last prepare

    //==============================================================================================
    // 4. Transport history: song position of past engine clock ranges.
    std::array<PositionSegment, positionHistorySize> positionHistory {};
    std::int32_t historyWrite = 0; // next slot, mod 64
    std::int32_t historyCount = 0; // at most 64

    //==============================================================================================
    // 5. Event queue, sorted by time; the sub-block loop pops due events from its front.
    EventQueue events;

    //==============================================================================================
    // 6. Live analysers: index 0 the main input, 1 the sidechain.
    std::array<OnsetDetector, 2> onsetDetectors;
    std::array<PitchTracker, 2> pitchTrackers;
    std::array<BandMeter, 2> bandMeters;
    std::array<PendingHit, maxPendingHits> pendingHits {};
    std::int32_t pendingHitCount = 0;
    std::array<OpenHit, 2> openHit {};

    //==============================================================================================
    // 7. Note input and step scheduling.
    std::array<HeldNote, maxHeldNotes> midiHeld {};
    std::array<HeldNote, maxHeldNotes> clipHeld {};
    std::int32_t nextSerial = 1;
    std::array<HitTime, hitHistorySize> hitTimes {};
    std::int32_t hitTimeCount = 0;
    std::int32_t hitTimeWrite = 0;
    std::array<NoteHit, hitHistorySize> noteHits {};
    std::int32_t noteHitCount = 0;
    std::int64_t lastMidiNoteOn = longAgo;
    std::int64_t lastGuideHitTime = longAgo;
    std::int32_t guideModeInternal = guideTrack;
    std::int64_t lastStep = -1;
    std::int64_t lastRollStep = -1;
    std::array<StepCandidate, maxStepCandidates> candidates {};
    std::int32_t candidateCount = 0;
    bool wasPlaying = false;
    std::int64_t learnStartStep = -1;

    //==============================================================================================
    // 8. Ghost voices and the guide-note median.
    std::array<GhostVoice, ghostVoiceCount> ghosts {};
    std::int32_t guideNote = 60;
    std::array<float, 64> pitchRing {};
    std::int32_t pitchRingCount = 0;
    std::int32_t pitchRingPos = 0;
    std::int32_t hopSampleCounter = 0;
    std::int32_t chromaUpdates = 0;

    //==============================================================================================
    // 9. Tier voices: five rows of eight voices, their TONES and COMPLEX units.
    // Rows 0..3 are the tiers, 4 the guide clip. The ten TONES engines (two per row, each with two
    // 16384-frame rings) live in one allocation made at construction; the read filters are built
    // then too, never on the audio thread. The COMPLEX units arrive with the spectral engine.
    std::array<TierVoices, slotCount> rows {};
    std::unique_ptr<ToneVoice[]> toneVoices { new ToneVoice[2 * slotCount] };
    const SincKernelSet* readFilters = &sharedReadFilters();

    //==============================================================================================
    // 10. Snapshot tracking, track effect, key and output smoothing.
    const RenderSnapshot* lastSnapshot = nullptr; // the previous block's snapshot; not owned
    std::atomic<std::int32_t> staleVoiceCount { 0 };
    TrackFxState fx, previousFx;
    std::int32_t fxFadeRemaining = 0;
    std::int32_t fxFadeLength = 240;
    std::int64_t lastFillId = -1;
    std::int32_t detectedKey = -1;
    std::array<float, 12> keyChroma {};
    float mixSmoothed = 1.0f;
    float dryGainSmoothed = 1.0f;
    float trackPeak = 0.0f;
    float ghostGain = 1.0f;
    std::int64_t lastTierActivity = longAgo;
    std::int32_t trackEnvCell = -1;
    std::int32_t outputEnvCell = -1;
    std::array<float, subBlockSize> tierMixL {}, tierMixR {}, ghostMixL {}, ghostMixR {};

    //==============================================================================================
    // Work of the voices, hit detection, event dispatch, scheduling and track effects, called from
    // the block loop. Each is defined with the code that owns it; until that code exists a silent
    // stand-in is defined in engine/EngineStandIns.cpp (and leaves that file when it lands).

    /** Resets every voice, row, ghost and per-row state to idle (prepare, after the rate is set). */
    void resetVoices() noexcept;

    /** Counts, at the end of a block: active ghost voices, active tier voice slots, and active tier
        voice slots whose sample the snapshot does not hold (every active slot without one). */
    void countVoices (const RenderSnapshot* snapshot, int& activeGhosts, int& activeTierSlots,
                      int& staleTierSlots) const noexcept;

    /** On a snapshot change: every active tier voice whose sample is null or not held by the new
        snapshot (every one when it is null) starts its short fade-out unless already fading. */
    void fadeVoicesMissingFrom (const RenderSnapshot* snapshot) noexcept;

    /** One input sample of guide audio (instance 0 main input, 1 sidechain) at engine clock
        position, song beat and tempo; finds live hits and hands them to onGuideHit. */
    void detectLiveHits (std::int64_t position, int instance, const BlockParams& params,
                         const RenderSnapshot* snapshot, float sample, double beat, double samplesPerBeat) noexcept;

    /** One guide hit, from audio, host MIDI (fromMidi 1) or the clip: note -1 without pitch, band -1
        without band. withHat: a live low or mid hit with a hat in it, which the high-band tiers
        answer too. */
    void onGuideHit (std::int64_t time, int note, int band, int hitId, int fromMidi, float strength, double beat,
                     const BlockParams& params, const RenderSnapshot* snapshot, bool withHat = false) noexcept;

    /** A queued event fell due at the start of the sub-block at render time renderTime. */
    void handleEvent (const EngineEvent& e, std::int64_t renderTime, const BlockParams& params,
                      const RenderSnapshot* snapshot) noexcept;

    /** Adds one sub-block of n <= 256 frames of row `row` at render time renderTime into mixL/mixR. */
    void renderTier (int row, std::int64_t renderTime, int n, const PositionSegment& segment,
                     const BlockParams& params, const RenderSnapshot& snapshot, float* mixL, float* mixR) noexcept;

    /** Adds one sub-block of the ghost voices into mixL/mixR. */
    void renderGhosts (std::int64_t renderTime, int n, const BlockParams& params, float* mixL, float* mixR) noexcept;

    /** While the transport plays, once per input sample at clock c and song beat: pattern steps and
        the LEARN take, roll candidates and fill segments, as the page asks. */
    void scheduleSongGrid (std::int64_t c, double beat, const BlockContext& ctx) noexcept;

    /** Once per input sample: resolves gap and roll candidates that are due at clock c. */
    void resolveCandidates (std::int64_t c, const BlockContext& ctx) noexcept;

    //----------------------------------------------------------------------------------------------
    // Playback: hit scheduling, voices, event dispatch, ghost voices and the track readers
    // (engine/EngineHits.cpp, EngineVoices.cpp, EngineDispatch.cpp, EngineTierRender.cpp).

    /** One tier's answer to a hit or a pattern step: ratchets, note-offs, ghost notes of the track. */
    void scheduleTierHit (int tier, std::int64_t time, int hitId, int note, const Step* step, float strength,
                          double samplesPerStep, bool fromHit, const BlockParams& params,
                          const RenderSnapshot& snapshot) noexcept;

    /** Queues a ghost note of the delayed track (seconds for duration, Hz for cutoff). */
    void pushEvent (int tier, std::int64_t time, std::int64_t source, bool reverse, bool resample, float semitones,
                    float gain, float pan, float cutoff, float duration) noexcept;

    Voice& allocVoice (int tier, VoiceKind kind) noexcept;
    void releaseVoices (int tier, bool looping) noexcept;
    Voice* startVoice (int tier, const SampleData* sample, const SlotParams& slot, int warp, int start, float semitones,
                       float targetNote, float gain, double stretch, int end, int noteId, bool looping,
                       int slice) noexcept;
    void renderVoice (int tier, Voice& voice, int frames, float* left, float* right, float tune, float formant) noexcept;
    VoiceEngines voiceEngines (int tier) noexcept;

    /** Catmull-Rom read of the delay line at a fractional engine clock position. */
    void readTrackDelay (double position, float& left, float& right) const noexcept;

    /** Two-head delay-line pitch shifter: reads the track at position shifted by ratio; phase is
        the caller's state in [0, 1), window the head sweep in samples. */
    void readTrackShifted (double& phase, int window, float& left, float& right, double position,
                           double ratio) const noexcept;

    /** Guide pitch of the main tracker at an input position, else the guide note. */
    float guidePitchAt (std::int64_t position) const noexcept;

    void handleTierHit (const EngineEvent& e, std::int64_t renderTime, const BlockParams& params,
                        const RenderSnapshot& snapshot) noexcept;
    void releaseById (int row, std::int32_t id) noexcept;
    void stopEverything (const EngineEvent& stop) noexcept;
    void startGhost (const EngineEvent& e, std::int64_t renderTime) noexcept;

    /** The delayed track at render time t with the effect of state applied (FILL page). */
    void processTrackFx (TrackFxState& state, std::int64_t t, float& left, float& right) noexcept;

    /** How far the sub-block that starts at render time r may run (at most `remaining` and 256
        frames, at least 1): up to the next queued event, the end of r's transport segment (or the
        start of the recorded history) and, for gated sliced loops, the next slice boundary. */
    struct SubBlockPlan
    {
        int frames = 1;
        PositionSegment segment;
    };
    SubBlockPlan planSubBlock (const BlockContext& ctx, std::int64_t r, int remaining) const noexcept;

private:
    BlockContext beginBlock (int numSamples, const BlockTransport& transport, const HostMidiEvent* midi,
                             int midiCount, const BlockParams& params, const RenderSnapshot* snapshot,
                             const ClipEventTable* clipTable, bool haveSidechain) noexcept;
    void runInputStage (const BlockContext& ctx, const float* inL, const float* inR, const float* sideL,
                        const float* sideR, const HostMidiEvent* midi, int midiCount) noexcept;
    void songKeyUpdate (const BlockContext& ctx) noexcept;
    void renderOutput (const BlockContext& ctx, float* outL, float* outR) noexcept;
    void mixTiersAndTrack (std::int64_t r, int frames, float mixTarget, float dryLevel, float smoothK, float peakDecay,
                           float recoverK, std::int64_t dryHold, float outputGain, float* outL, float* outR) noexcept;
    void mixFillPage (std::int64_t r, int frames, float mixTarget, float smoothK, float outputGain, float* outL,
                      float* outR) noexcept;
    float trackOutputEnvelope (const PositionSegment& seg, std::int64_t r, int frames, const float* outL,
                               const float* outR) noexcept;
    int sliceBoundaryLimit (const BlockContext& ctx, std::int64_t r, const PositionSegment& seg, int n) const noexcept;
    void resetPlayingState() noexcept;
    void resetPublishedValues() noexcept;
    bool allocateDelay (std::int64_t wantedFrames, std::int64_t minimumFrames) noexcept;

    // Guide notes of host MIDI and the clip: collected at block start, consumed per input sample.
    struct ClipHit
    {
        std::int32_t offset = 0;
        std::int32_t note = 0;
        float velocity = 0.0f;
        bool noteOn = false;
    };
    static constexpr int maxClipHits = 128;
    std::array<ClipHit, maxClipHits> clipHits {};
    std::int32_t clipHitCount = 0;
    void collectClipHits (const BlockContext& ctx) noexcept;
    void consumeGuideNotes (const BlockContext& ctx, int i, std::int64_t c, double beat, const HostMidiEvent* midi,
                            int midiCount, int& nextMidi, int& nextClipHit) noexcept;

    float blockOutputPeak = 0.0f;
};
} // namespace tier
