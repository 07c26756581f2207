#include "engine/Engine.h"

#include "analysis/MidiClip.h"
#include "dsp/KeyEstimate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace tier
{
namespace
{
// Largest delay line tried, per channel (512 MiB of floats): far above what any real rate needs
// (4194304 frames at 192 kHz), and a guard against absurd rates asking for the impossible.
constexpr std::int64_t maxDelayFrames = std::int64_t (1) << 27;
constexpr std::int64_t maxLookahead = std::int64_t (1) << 24;

std::int64_t nextPowerOfTwo (std::int64_t v) noexcept
{
    std::int64_t n = 1;
    while (n < v && n < (std::int64_t (1) << 62))
        n <<= 1;
    return n;
}

bool hasShiftBank (const SampleData& s) noexcept
{
    for (const auto& b : s.shiftBank)
        if (!b.empty())
            return true;
    return false;
}

float softClip (float x) noexcept
{
    const float a = std::abs (x);
    if (!(a > 0.7f))
        return x;
    const float shaped = (float) (0.7 + 0.3 * std::tanh (((double) a - 0.7) / 0.3));
    return x < 0.0f ? -shaped : shaped;
}

/** Writes one output frame: an untouched track passes unaltered; anything else is soft-clipped
    above 0.7. */
inline void writeOutputFrame (float* outL, float* outR, int j, float left, float right, float dryL,
                              float dryR) noexcept
{
    if (!(left == dryL && right == dryR))
    {
        left = softClip (left);
        right = softClip (right);
    }
    outL[j] = left;
    if (outR != nullptr)
        outR[j] = right;
}

/** Display cell (0..767) of the 1/48-beat step f = floor(beat x 48). */
int envelopeCellOfStep (double f) noexcept
{
    if (!(std::abs (f) < 9.0e18))
        return 0;
    auto cell = (std::int64_t) f % Engine::envelopeCells;
    if (cell < 0)
        cell += Engine::envelopeCells;
    return (int) cell;
}

/** Writes one display envelope: one cell per 1/48 beat over 16 beats, holding the largest level
    since the song position entered it (entering a cell clears it). The cell index is worked out
    only when the position crosses into another step, and a cell is stored when it is left and at
    the end of the run. */
class EnvelopeWriter
{
public:
    EnvelopeWriter (std::array<std::atomic<float>, Engine::envelopeCells>& cellsToWrite,
                    std::int32_t& currentCell) noexcept
        : cells (cellsToWrite)
        , current (currentCell)
    {
        if (current >= 0)
            cellMax = cells[(size_t) current].load (std::memory_order_relaxed);
    }

    ~EnvelopeWriter() { store(); }

    void add (double beat, float level) noexcept
    {
        const double x = beat * 48.0;
        if (!(x >= lastStep && x < lastStep + 1.0))
        {
            lastStep = std::floor (x);
            const int c = envelopeCellOfStep (lastStep);
            if (c != current)
            {
                store();
                current = c;
                cellMax = 0.0f;
            }
        }
        cellMax = std::max (cellMax, level);
    }

private:
    void store() noexcept
    {
        if (current >= 0)
            cells[(size_t) current].store (cellMax, std::memory_order_relaxed);
    }

    std::array<std::atomic<float>, Engine::envelopeCells>& cells;
    std::int32_t& current;
    float cellMax = 0.0f;
    double lastStep = std::numeric_limits<double>::quiet_NaN();
};
} // namespace

Engine::Engine()
{
    resetPublishedValues();
}

Engine::~Engine() = default;

//==================================================================================================
bool Engine::allocateDelay (std::int64_t wantedFrames, std::int64_t minimumFrames) noexcept
{
    // Each attempt builds both channels before anything is replaced, so a failure leaves the
    // current line intact; the largest line that can be had wins.
    for (std::int64_t frames = wantedFrames; frames >= minimumFrames; frames >>= 1)
    {
        if (frames <= maxDelayFrames)
        {
            if ((std::int64_t) delayL.size() == frames)
            {
                std::fill (delayL.begin(), delayL.end(), 0.0f);
                std::fill (delayR.begin(), delayR.end(), 0.0f);
                delayMask = frames - 1;
                return true;
            }
            try
            {
                std::vector<float> left ((size_t) frames, 0.0f);
                std::vector<float> right ((size_t) frames, 0.0f);
                delayL.swap (left);
                delayR.swap (right);
                delayMask = frames - 1;
                return true;
            }
            catch (const std::exception&)
            {
            }
        }

        // The wanted length cannot be had: a previous line that still holds the look-ahead beats
        // a shorter new one.
        if (frames == wantedFrames && (std::int64_t) delayL.size() >= minimumFrames)
        {
            std::fill (delayL.begin(), delayL.end(), 0.0f);
            std::fill (delayR.begin(), delayR.end(), 0.0f);
            delayMask = (std::int64_t) delayL.size() - 1;
            return true;
        }
    }

    // Nothing fits: no delay line, and process() renders silence until a prepare succeeds.
    std::vector<float>().swap (delayL);
    std::vector<float>().swap (delayR);
    delayMask = 0;
    return false;
}

void Engine::prepare (int, bool instrumentBuild, double newSampleRate) noexcept
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 48000.0;
    instrument = instrumentBuild;

    const auto la = instrument
        ? std::int64_t (0)
        : std::min ((std::int64_t) std::llround (0.08 * std::min (sampleRate, 1.0e12)), maxLookahead);
    lookahead = (std::int32_t) la;

    const double rate = std::min (sampleRate, 1.0e12);
    const double historySeconds = rate <= 100000.0 ? 40.0 : 20.0;
    const std::int64_t wanted = instrument
        ? nextPowerOfTwo (4096 + (std::int64_t) std::trunc (0.2 * rate))
        : nextPowerOfTwo (4 * la + 4096 + (std::int64_t) std::trunc (historySeconds * rate));
    const std::int64_t minimum = nextPowerOfTwo (4 * la + 4096);
    allocateDelay (wanted, std::min (minimum, wanted));

    for (int k = 0; k < 2; ++k)
    {
        prepareOnsetDetector (onsetDetectors[(size_t) k], sampleRate);
        preparePitchTracker (pitchTrackers[(size_t) k], sampleRate);
        prepareBandMeter (bandMeters[(size_t) k], sampleRate);
    }

    fxFadeLength = std::max (16, (std::int32_t) std::min (std::trunc (0.005 * rate), 1.0e9));

    resetPlayingState();
    resetPublishedValues();
}

void Engine::resetPlayingState() noexcept
{
    clock = 0;
    events.clear();
    candidateCount = 0;
    historyWrite = 0;
    historyCount = 0;
    pendingHitCount = 0;
    hitTimeCount = 0;
    hitTimeWrite = 0;
    noteHitCount = 0;
    for (auto& h : openHit)
        h = OpenHit {};
    resetVoices();
    fx = TrackFxState {};
    previousFx = TrackFxState {};
    fxFadeRemaining = 0;
    lastFillId = -1;
    lastStep = -1;
    lastRollStep = -1;
    wasPlaying = false;
    learnStartStep = -1;
    midiHeld.fill (HeldNote {});
    clipHeld.fill (HeldNote {});
    keyChroma.fill (0.0f);
    detectedKey = -1;
    pitchRingCount = 0;
    pitchRingPos = 0;
    hopSampleCounter = 0;
    chromaUpdates = 0;
    guideNote = 60;
}

void Engine::resetPublishedValues() noexcept
{
    for (auto& c : trackEnvelope)
        c.store (0.0f, std::memory_order_relaxed);
    for (auto& c : outputEnvelope)
        c.store (0.0f, std::memory_order_relaxed);
    for (int k = 0; k < slotCount; ++k)
    {
        tierDisplayPosition[(size_t) k].store (-1.0f, std::memory_order_relaxed);
        tierDisplayLevel[(size_t) k].store (0.0f, std::memory_order_relaxed);
        tierDisplayPeak[(size_t) k].store (0.0f, std::memory_order_relaxed);
        currentSlice[(size_t) k].store (-1, std::memory_order_relaxed);
    }
    trackEnvCell = -1;
    outputEnvCell = -1;
    lastMidiNoteOn = longAgo;
    lastGuideHitTime = longAgo;
    lastTierActivity = longAgo;
    mixSmoothed = 1.0f;
    dryGainSmoothed = 1.0f;
    ghostGain = 1.0f;
    trackPeak = 0.0f;
    lastSnapshot = nullptr;
    staleVoiceCount.store (0, std::memory_order_relaxed);
    guideMode.store (instrument ? guideMidiIn : guideTrack, std::memory_order_relaxed);
    guideModeInternal = instrument ? guideMidiIn : guideTrack;
}

//==================================================================================================
void Engine::process (const float* inL, const float* inR, const float* sideL, const float* sideR, float* outL,
                      float* outR, int numSamples, const BlockTransport& transport, const HostMidiEvent* midi,
                      int midiCount, const BlockParams& params, const RenderSnapshot* snapshot,
                      const ClipEventTable* clipTable) noexcept
{
    if (numSamples < 1 || outL == nullptr)
        return;

    if (delayL.empty())
    {
        // Never prepared, or no delay line could be had: silence rather than the undelayed input.
        std::fill (outL, outL + numSamples, 0.0f);
        if (outR != nullptr)
            std::fill (outR, outR + numSamples, 0.0f);
        return;
    }

    if (midi == nullptr)
        midiCount = 0;
    midiCount = std::clamp (midiCount, 0, maxHostMidiEvents);

    const BlockContext ctx
        = beginBlock (numSamples, transport, midi, midiCount, params, snapshot, clipTable, sideL != nullptr);
    runInputStage (ctx, inL, inR, sideL, sideR, midi, midiCount);
    renderOutput (ctx, outL, outR);

    // Block end: what the editor and the audio callback read.
    int ghostsActive = 0, tierSlotsActive = 0, stale = 0;
    countVoices (snapshot, ghostsActive, tierSlotsActive, stale);
    activeVoiceCount.store (ghostsActive + tierSlotsActive, std::memory_order_relaxed);
    staleVoiceCount.store (stale, std::memory_order_release);
    shownPosition.store (transport.ppq, std::memory_order_relaxed);
    shownPlaying.store (ctx.playing, std::memory_order_relaxed);
    shownKey.store (ctx.effectiveKey, std::memory_order_relaxed);
    guidePitch.store (pitchTrackers[0].pitch, std::memory_order_relaxed);
    outputPeak.store (blockOutputPeak, std::memory_order_relaxed);
}

BlockContext Engine::beginBlock (int numSamples, const BlockTransport& transport, const HostMidiEvent* midi,
                                 int midiCount, const BlockParams& params, const RenderSnapshot* snapshot,
                                 const ClipEventTable* clipTable, bool haveSidechain) noexcept
{
    BlockContext ctx;
    ctx.transport = &transport;
    ctx.params = &params;
    ctx.snapshot = snapshot;
    ctx.clipTable = clipTable;
    ctx.blockStart = clock;
    ctx.numSamples = numSamples;

    // Tempo, meter and play state.
    double bpm = std::isfinite (transport.bpm) ? transport.bpm : 120.0;
    bpm = std::clamp (bpm, 20.0, 400.0);
    ctx.tempo = bpm;
    tempo.store (bpm, std::memory_order_relaxed);
    ctx.samplesPerBeat = sampleRate * 60.0 / bpm;
    ctx.beatsPerBar = (transport.numerator >= 1 && transport.denominator >= 1)
        ? transport.numerator * 4.0 / transport.denominator
        : 4.0;
    ctx.playing = transport.playing && transport.valid;
    const double ppq = std::isfinite (transport.ppq) ? transport.ppq : 0.0;

    // Transport history: a block that continues the newest segment extends it, anything else
    // (a loop, a locate, a tempo change, start or stop) opens a new one.
    {
        bool continues = false;
        if (historyCount > 0)
        {
            auto& last = positionHistory[(size_t) ((historyWrite + positionHistorySize - 1) % positionHistorySize)];
            if (last.start + last.length == ctx.blockStart && last.playing == ctx.playing
                && std::abs (last.samplesPerBeat - ctx.samplesPerBeat) < 1e-9)
            {
                continues
                    = !ctx.playing || std::abs ((double) last.length / last.samplesPerBeat + last.ppq - ppq) < 1e-6;
            }
            if (continues)
                last.length += numSamples;
        }
        if (!continues)
        {
            positionHistory[(size_t) historyWrite]
                = PositionSegment { ctx.blockStart, numSamples, ppq, ctx.samplesPerBeat, ctx.beatsPerBar, ctx.playing };
            historyWrite = (historyWrite + 1) % positionHistorySize;
            historyCount = std::min (historyCount + 1, positionHistorySize);
        }
    }

    // A new snapshot fades out the voices whose sample it no longer holds.
    if (snapshot != lastSnapshot)
    {
        fadeVoicesMissingFrom (snapshot);
        lastSnapshot = snapshot;
    }

    // Transport stop: everything stops when the delayed track reaches the stop.
    if (wasPlaying && !ctx.playing)
    {
        EngineEvent stop;
        stop.time = ctx.blockStart;
        stop.kind = EventKind::stopAll;
        insertEvent (stop);

        EngineEvent dry;
        dry.time = ctx.blockStart;
        dry.kind = EventKind::trackFx;
        dry.fxOp = 0;
        dry.fxAmount = 1.0f;
        dry.fxLength = 0;
        dry.fillId = 0;
        dry.samplesPerBeat = ctx.samplesPerBeat;
        dry.samplesPerBar = ctx.samplesPerBeat * ctx.beatsPerBar;
        insertEvent (dry);

        candidateCount = 0;
        lastFillId = -1;
        clipHeld.fill (HeldNote {});
        lastStep = -1;
        lastRollStep = -1;
        int recording = 2;
        if (learnState.compare_exchange_strong (recording, 0))
            learnTakeDone.exchange (true);
    }
    wasPlaying = ctx.playing;

    // Guide source.
    const bool clipPresent = clipTable != nullptr && clipTable->eventCount > 0;
    int g = params.mode != 0 ? (int) guideTrack : params.guide;
    if (g == 0)
    {
        // A note-on arriving in this very block counts as recent MIDI, so the first note after a
        // silence is followed where it arrives instead of being judged against the old state.
        bool noteOnInBlock = false;
        for (int k = 0; k < midiCount && !noteOnInBlock; ++k)
            noteOnInBlock = midi[k].noteOn;

        if (clipPresent)
            g = guideClip;
        else if (instrument)
            g = guideMidiIn;
        else if (noteOnInBlock || ctx.blockStart - lastMidiNoteOn < (std::int64_t) std::trunc (4.0 * sampleRate))
            g = guideMidiIn;
        else
            g = guideTrack;
    }
    if (g == guideSidechain && !haveSidechain)
        g = guideTrack;
    if (g == guideClip && !clipPresent)
        g = guideTrack;
    if (g == guideTrack && instrument)
        g = guideMidiIn;
    if (g < guideTrack || g > guideSidechain)
        g = instrument ? guideMidiIn : guideTrack;
    ctx.guideMode = g;
    guideModeInternal = g;
    guideMode.store (g, std::memory_order_relaxed);

    ctx.midiNotesDrive = g == guideMidiIn || params.mode != 0 || (g == guideClip && !ctx.playing);

    collectClipHits (ctx);

    // Step grid and the delays of the gap and roll decisions.
    ctx.beatsPerStep = snapshot != nullptr ? 4.0 / std::max (1, snapshot->pattern.stepsPerBar) : 0.25;
    ctx.stepSamples = ctx.samplesPerBeat * ctx.beatsPerStep;
    const double base = lookahead - 0.008 * sampleRate;
    const double gap = std::min (base, 0.45 * ctx.stepSamples);
    const double roll = std::min (base, 0.1125 * ctx.samplesPerBeat);
    ctx.gapDelay = gap > 0.0 ? (std::int64_t) std::trunc (gap) : 0;
    ctx.rollDelay = roll > 0.0 ? (std::int64_t) std::trunc (roll) : 0;

    ctx.gapsNeeded = false;
    if (params.mode == 0 && snapshot != nullptr)
    {
        for (int k = 0; k < 4; ++k)
        {
            const auto& slot = params.slots[(size_t) k];
            const int kind = snapshot->tiers[(size_t) k].kind;
            if (slot.on && ((slot.trig == 4 && kind != 0) || (slot.trig == 2 && kind == 2)))
                ctx.gapsNeeded = true;
        }
    }

    ctx.hopPeriod = std::max (64, pitchTrackers[0].decimation * pitchTrackers[0].hop);
    ctx.chromaDecay = (g == guideTrack || g == guideSidechain) ? 0.995f : 0.9995f;

    if (params.keyRoot < 0)
        ctx.effectiveKey = detectedKey;
    else
    {
        const bool major = params.scale == 2 || (params.scale == 0 && detectedKey >= 0 && detectedKey < 12);
        ctx.effectiveKey = params.keyRoot + (major ? 0 : 12);
    }
    return ctx;
}

//==================================================================================================
void Engine::runInputStage (const BlockContext& ctx, const float* inL, const float* inR, const float* sideL,
                            const float* sideR, const HostMidiEvent* midi, int midiCount) noexcept
{
    const auto& params = *ctx.params;
    const double ppq = std::isfinite (ctx.transport->ppq) ? ctx.transport->ppq : 0.0;
    const bool liveTrack = ctx.guideMode == guideTrack && !instrument;
    const bool liveSidechain = ctx.guideMode == guideSidechain && sideL != nullptr;
    int nextMidi = 0;
    int nextClipHit = 0;
    float peakIn = 0.0f;
    EnvelopeWriter envelope (trackEnvelope, trackEnvCell);

    for (int i = 0; i < ctx.numSamples; ++i)
    {
        const std::int64_t c = ctx.blockStart + i;
        // A non-finite input sample would stay in the delay line, the analysers and every voice
        // that replays the track: it enters as silence instead.
        float left = inL != nullptr ? inL[i] : 0.0f;
        float right = inR != nullptr ? inR[i] : left;
        if (! std::isfinite (left))
            left = 0.0f;
        if (! std::isfinite (right))
            right = 0.0f;
        const auto index = (size_t) (c & delayMask);
        delayL[index] = left;
        delayR[index] = right;
        const float mono = (left + right) * 0.5f;
        const double beat = ppq + i / ctx.samplesPerBeat;

        if (!instrument)
            pushPitchSample (pitchTrackers[0], mono, c);

        if (++hopSampleCounter >= ctx.hopPeriod)
        {
            hopSampleCounter = 0;
            songKeyUpdate (ctx);
        }

        if (liveTrack)
            detectLiveHits (c, 0, params, ctx.snapshot, mono, beat, ctx.samplesPerBeat);

        if (nextMidi < midiCount || nextClipHit < clipHitCount)
            consumeGuideNotes (ctx, i, c, beat, midi, midiCount, nextMidi, nextClipHit);

        if (liveSidechain)
        {
            const float s = (sideL[i] + (sideR != nullptr ? sideR[i] : sideL[i])) * 0.5f;
            pushPitchSample (pitchTrackers[1], s, c);
            detectLiveHits (c, 1, params, ctx.snapshot, s, beat, ctx.samplesPerBeat);
        }

        if (ctx.playing)
            scheduleSongGrid (c, beat, ctx);
        resolveCandidates (c, ctx);

        const float level = std::abs (mono);
        if (ctx.playing)
            envelope.add (beat, level);
        peakIn = std::max (peakIn, level);
        ++clock;
    }
    inputPeak.store (peakIn, std::memory_order_relaxed);
}

void Engine::songKeyUpdate (const BlockContext& ctx) noexcept
{
    // Guide note: the median of the main tracker's confident pitches.
    if (!instrument)
    {
        const auto& main = pitchTrackers[0];
        if (main.pitch >= 0.0f && main.confidence > 0.8f)
        {
            const int countBefore = pitchRingCount;
            pitchRing[(size_t) pitchRingPos] = main.pitch;
            pitchRingPos = (pitchRingPos + 1) % (int) pitchRing.size();
            pitchRingCount = std::min (pitchRingCount + 1, (int) pitchRing.size());
            if (countBefore >= 7 && pitchRingPos % 8 == 0)
            {
                std::array<float, 64> sorted = pitchRing;
                const auto mid = sorted.begin() + pitchRingCount / 2;
                std::nth_element (sorted.begin(), mid, sorted.begin() + pitchRingCount);
                guideNote = (std::int32_t) std::lroundf (*mid);
            }
        }
    }

    // Song key: a decaying histogram of the guide's pitch classes.
    const float* heard = ctx.guideMode == guideTrack ? pitchTrackers[0].chroma
        : ctx.guideMode == guideSidechain            ? pitchTrackers[1].chroma
                                                     : nullptr;
    for (int b = 0; b < 12; ++b)
        keyChroma[(size_t) b] = keyChroma[(size_t) b] * ctx.chromaDecay + (heard != nullptr ? heard[b] : 0.0f);
    for (auto& t : pitchTrackers)
        std::fill (std::begin (t.chroma), std::end (t.chroma), 0.0f);

    const int before = chromaUpdates++;
    if (before >= 31)
    {
        chromaUpdates = 0;
        float sum = 0.0f;
        for (float v : keyChroma)
            sum += v;
        if (sum > 0.5f)
        {
            const int k = estimateKey (keyChroma.data(), nullptr);
            if (k >= 0)
                detectedKey = k;
        }
    }
}

//==================================================================================================
int Engine::sliceBoundaryLimit (const BlockContext& ctx, std::int64_t r, const PositionSegment& seg,
                                int n) const noexcept
{
    // A gated loop that is cut into slices changes slice exactly at the start of a sub-block.
    const auto& params = *ctx.params;
    const auto* snapshot = ctx.snapshot;
    const double songPos = seg.positionAt (r);
    for (int k = 0; k < slotCount; ++k)
    {
        const auto& rt = snapshot->tiers[(size_t) k];
        const auto& slot = params.slots[(size_t) k];
        if (rt.kind != 1 || rt.sample == nullptr || !slot.on)
            continue;
        const auto& s = *rt.sample;
        const int play = slot.play != 0 ? slot.play : s.autoPlay;
        int warp = slot.warp != 0 ? slot.warp : s.autoWarp;
        if (slot.reverse)
            warp = 1;
        if (warp == 5 && !hasShiftBank (s))
            warp = s.tonal ? 3 : 4;
        if (warp == 3 && s.pitchMarks.size() < 4)
            warp = 1;
        if (play != 1 || (warp != 2 && warp != 5) || !rt.tempoLoop || rt.sliceCount < 2)
            continue;

        const double loopBeats = std::max (rt.loopBeats, 0.25);
        const double x = slot.start * loopBeats + songPos;
        const double p = x - std::floor (x / loopBeats) * loopBeats;
        const double span = std::max (1, rt.end - rt.start);
        double boundary = loopBeats;
        const int count = std::min (rt.sliceCount, maxSnapshotSlices);
        for (int i = 0; i < count; ++i)
        {
            const double b = (rt.slices[(size_t) i] - rt.start) / span * loopBeats;
            if (b > p + 1e-9)
            {
                boundary = b;
                break;
            }
        }
        const double frames = std::ceil ((boundary - p) * seg.samplesPerBeat - 1e-6);
        const int limit = std::isfinite (frames) ? (int) std::clamp (frames, 1.0, (double) subBlockSize) : 1;
        n = std::min (n, limit);
    }
    return n;
}

Engine::SubBlockPlan Engine::planSubBlock (const BlockContext& ctx, std::int64_t r, int remaining) const noexcept
{
    SubBlockPlan plan;
    std::int64_t n = std::min (remaining, subBlockSize);

    // A queued event ends the sub-block where it falls due.
    if (!events.empty())
        n = std::min (n, std::max<std::int64_t> (1, events.front().time - r));

    // The transport segment of render time r; before the recorded history begins, a default,
    // non-playing segment that ends where the history starts.
    plan.segment = PositionSegment { r, 0, 0.0, ctx.samplesPerBeat, 4.0, false };
    if (historyCount > 0)
    {
        const PositionSegment* found = nullptr;
        const PositionSegment* oldest = nullptr;
        for (int k = 0; k < historyCount; ++k)
        {
            const auto& s
                = positionHistory[(size_t) ((historyWrite - 1 - k + 2 * positionHistorySize) % positionHistorySize)];
            oldest = &s;
            if (s.start <= r)
            {
                found = &s;
                break;
            }
        }
        if (found == nullptr)
            n = std::min (n, std::max<std::int64_t> (1, oldest->start - r));
        else
        {
            plan.segment = *found;
            if (found->start + found->length - r > 0)
                n = std::min (n, found->start + found->length - r);
        }
    }

    if (ctx.snapshot != nullptr && plan.segment.playing && ctx.params->mode == 0)
        n = sliceBoundaryLimit (ctx, r, plan.segment, (int) n);

    plan.frames = (int) std::max<std::int64_t> (1, n);
    return plan;
}

void Engine::renderOutput (const BlockContext& ctx, float* outL, float* outR) noexcept
{
    const auto& params = *ctx.params;
    const auto* snapshot = ctx.snapshot;
    const float outputGain = (float) std::pow (10.0, params.outputDb / 20.0);
    const float mixTarget = std::clamp (params.mix, 0.0f, 1.0f);
    const float dryLevel = std::clamp (params.dry, 0.0f, 1.0f);
    const float smoothK = (float) (1.0 - std::exp (-1.0 / (0.01 * sampleRate)));
    const float peakDecay = (float) std::exp (-1.0 / (0.08 * sampleRate));
    const float recoverK = (float) (1.0 - std::exp (-1.0 / (0.06 * sampleRate)));
    const auto dryHold = (std::int64_t) std::min (std::trunc (4.0 * sampleRate), 4.0e18);
    const bool fillPage = params.mode == 2;

    float peakOut = 0.0f;
    int pos = 0;
    while (pos < ctx.numSamples)
    {
        const std::int64_t r = ctx.blockStart + pos - lookahead;

        // Due events take effect at the first sample of the sub-block.
        while (!events.empty() && events.front().time <= r)
            handleEvent (events.popFront(), r, params, snapshot);

        const auto plan = planSubBlock (ctx, r, ctx.numSamples - pos);
        const int frames = plan.frames;
        const PositionSegment& seg = plan.segment;
        std::fill_n (tierMixL.begin(), frames, 0.0f);
        std::fill_n (tierMixR.begin(), frames, 0.0f);
        std::fill_n (ghostMixL.begin(), frames, 0.0f);
        std::fill_n (ghostMixR.begin(), frames, 0.0f);

        if (snapshot != nullptr)
            for (int row = 0; row < slotCount; ++row)
                renderTier (row, r, frames, seg, params, *snapshot, tierMixL.data(), tierMixR.data());
        renderGhosts (r, frames, params, ghostMixL.data(), ghostMixR.data());

        if (fillPage)
            mixFillPage (r, frames, mixTarget, smoothK, outputGain, outL + pos, outR != nullptr ? outR + pos : nullptr);
        else
            mixTiersAndTrack (r, frames, mixTarget, dryLevel, smoothK, peakDecay, recoverK, dryHold, outputGain,
                              outL + pos, outR != nullptr ? outR + pos : nullptr);

        peakOut = std::max (peakOut,
                            trackOutputEnvelope (seg, r, frames, outL + pos, outR != nullptr ? outR + pos : nullptr));
        pos += frames;
    }
    blockOutputPeak = peakOut;
}
//==================================================================================================
// The output samples of one sub-block. State that persists across sub-blocks is copied into locals
// for the loop, so the compiler keeps it in registers instead of reloading it after every store to
// the output buffers.

void Engine::mixTiersAndTrack (std::int64_t r, int frames, float mixTarget, float dryLevel, float smoothK,
                               float peakDecay, float recoverK, std::int64_t dryHold, float outputGain, float* outL,
                               float* outR) noexcept
{
    float mix = mixSmoothed;
    float dryGain = dryGainSmoothed;
    float peakHold = trackPeak;
    float limiter = ghostGain;
    const std::int64_t lastActivity = lastTierActivity;
    const float* lineL = delayL.data();
    const float* lineR = delayR.data();
    const std::int64_t mask = delayMask;
    const bool hasDry = !instrument;

    for (int j = 0; j < frames; ++j)
    {
        const std::int64_t t = r + j;
        float dryL = 0.0f, dryR = 0.0f;
        if (hasDry && t >= 0)
        {
            const auto index = (size_t) (t & mask);
            dryL = lineL[index];
            dryR = lineR[index];
        }

        mix += (mixTarget - mix) * smoothK;
        if (std::abs (mixTarget - mix) < 1e-6f)
            mix = mixTarget;

        const float peak = std::max (std::abs (dryL), std::abs (dryR));
        peakHold = peak > peakHold ? peak : peakHold * peakDecay;

        // The Track level applies only while a tier or ghost sounded within dryHold.
        const float dryTarget = (t - lastActivity < dryHold) ? dryLevel : 1.0f;
        dryGain += (dryTarget - dryGain) * smoothK;
        if (std::abs (dryTarget - dryGain) < 1e-6f)
            dryGain = dryTarget;

        // Ghost notes stay under 1.41 times the track's recent peak while the track is heard.
        const float ghostL = ghostMixL[(size_t) j];
        const float ghostR = ghostMixR[(size_t) j];
        const float cap = std::max (1.41f * peakHold, 0.02f);
        const float g = std::max (std::abs (ghostL), std::abs (ghostR)) * mix;
        if (dryGain > 0.5f && g > 1e-9f && g * limiter + peak > cap)
            limiter = std::max (0.0f, (cap - peak) / g);
        else
            limiter += (1.0f - limiter) * recoverK;

        const float left = (mix * (tierMixL[(size_t) j] + limiter * ghostL) + dryGain * dryL) * outputGain;
        const float right = (mix * (tierMixR[(size_t) j] + limiter * ghostR) + dryGain * dryR) * outputGain;

        writeOutputFrame (outL, outR, j, left, right, dryL, dryR);
    }

    mixSmoothed = mix;
    dryGainSmoothed = dryGain;
    trackPeak = peakHold;
    ghostGain = limiter;
}

void Engine::mixFillPage (std::int64_t r, int frames, float mixTarget, float smoothK, float outputGain, float* outL,
                          float* outR) noexcept
{
    // Only the delayed track and its effect are heard on this page.
    for (int j = 0; j < frames; ++j)
    {
        const std::int64_t t = r + j;
        const float dryL = trackAt (delayL, t);
        const float dryR = trackAt (delayR, t);

        mixSmoothed += (mixTarget - mixSmoothed) * smoothK;
        if (std::abs (mixTarget - mixSmoothed) < 1e-6f)
            mixSmoothed = mixTarget;

        // An inactive effect weighs 0: the dry track.
        float yL = dryL, yR = dryR;
        if (fx.active)
        {
            float fxL, fxR;
            processTrackFx (fx, t, fxL, fxR);
            yL = dryL + (fxL - dryL) * fx.amount;
            yR = dryR + (fxR - dryR) * fx.amount;
        }
        if (fxFadeRemaining > 0)
        {
            float zL = dryL, zR = dryR;
            if (previousFx.active)
            {
                float pL, pR;
                processTrackFx (previousFx, t, pL, pR);
                zL = dryL + (pL - dryL) * previousFx.amount;
                zR = dryR + (pR - dryR) * previousFx.amount;
            }
            const float f = (float) fxFadeRemaining / (float) std::max (1, fxFadeLength);
            yL = yL * (1.0f - f) + zL * f;
            yR = yR * (1.0f - f) + zR * f;
            --fxFadeRemaining;
        }

        const float left = (dryL + (yL - dryL) * mixSmoothed) * outputGain;
        const float right = (dryR + (yR - dryR) * mixSmoothed) * outputGain;
        writeOutputFrame (outL, outR, j, left, right, dryL, dryR);
    }
}

float Engine::trackOutputEnvelope (const PositionSegment& seg, std::int64_t r, int frames, const float* outL,
                                   const float* outR) noexcept
{
    float peak = 0.0f;
    if (!seg.playing)
    {
        for (int j = 0; j < frames; ++j)
            peak = std::max ({ peak, std::abs (outL[j]), outR != nullptr ? std::abs (outR[j]) : 0.0f });
        return peak;
    }

    EnvelopeWriter envelope (outputEnvelope, outputEnvCell);
    for (int j = 0; j < frames; ++j)
    {
        const float l = std::abs (outL[j]);
        const float rr = outR != nullptr ? std::abs (outR[j]) : l;
        peak = std::max ({ peak, l, rr });
        envelope.add (seg.positionAt (r + j), (l + rr) * 0.5f);
    }
    return peak;
}
} // namespace tier
