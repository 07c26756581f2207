// The block loop: prepare, the start of a block (tempo, transport history, snapshot changes, the
// transport stop, the guide and the block's derived values), the input stage, the sub-block plan
// and the render stage.
#include "engine/Engine.h"

#include "analysis/MidiClip.h"
#include "engine/EnvelopeWriter.h"
#include "engine/NullTimeStretchUnit.h"
#include "engine/PlaybackRules.h"

#include <algorithm>
#include <cmath>

namespace tier
{
namespace
{
constexpr std::int64_t maxLookahead = std::int64_t (1) << 24;

std::int64_t nextPowerOfTwo (std::int64_t v) noexcept
{
    std::int64_t n = 1;
    while (n < v && n < (std::int64_t (1) << 62))
        n <<= 1;
    return n;
}
} // namespace

Engine::Engine()
    : stretchUnitFactory (makeNullTimeStretchUnit)
{
}

Engine::~Engine() = default;

//==================================================================================================
void Engine::prepare (int, bool instrumentBuild, double newSampleRate) noexcept
{
    rate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 48000.0;
    instrument = instrumentBuild;

    const double boundedRate = std::min (rate, 1.0e12);
    const auto la
        = instrument ? std::int64_t (0) : std::min ((std::int64_t) std::llround (0.08 * boundedRate), maxLookahead);
    lookaheadSamples = (std::int32_t) la;

    // The line holds the look-ahead and, for the ghost voices that replay the past, 40 s of track
    // (20 s above 100 kHz); at the least it holds the look-ahead.
    const double historySeconds = boundedRate <= 100000.0 ? 40.0 : 20.0;
    const std::int64_t wanted = instrument
        ? nextPowerOfTwo (4096 + (std::int64_t) std::trunc (0.2 * boundedRate))
        : nextPowerOfTwo (4 * la + 4096 + (std::int64_t) std::trunc (historySeconds * boundedRate));
    const std::int64_t minimum = nextPowerOfTwo (4 * la + 4096);
    delayedTrack.allocate (wanted, std::min (minimum, wanted));
    delayedTrack.setSilent (instrument);

    guideInput.prepare (rate, instrument, lookaheadSamples);
    tierRows.prepare (rate, stretchUnitFactory);
    ghostVoices.reset (rate);
    fillPath.prepare (rate);
    scheduler.reset (rate);
    learnWindow.reset();
    outputStage.reset();
    events.clear();
    transportHistory.clear();

    clockNow = 0;
    wasPlaying = false;
    lastSnapshot = nullptr;
    trackEnvCell = -1;
    published.reset (instrument ? GuideSource::midiIn : GuideSource::track);
}

void Engine::endLearnTake() noexcept
{
    auto recording = LearnState::recording;
    if (published.learnState.compare_exchange_strong (recording, LearnState::idle))
        published.learnTakeDone.exchange (true);
}

int Engine::songKey (const BlockParams& params) const noexcept
{
    return effectiveKey (params.keyRoot, params.scale, guideInput.detectedKey());
}

//==================================================================================================
void Engine::process (const float* inL, const float* inR, const float* sideL, const float* sideR, float* outL,
                      float* outR, int numSamples, const BlockTransport& transport, const HostMidiEvent* midi,
                      int midiCount, const BlockParams& params, const RenderSnapshot* snapshot,
                      const ClipEventTable* clipTable) noexcept
{
    if (numSamples < 1 || outL == nullptr)
        return;

    if (delayedTrack.empty())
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

    const bool clipPresent = clipTable != nullptr && clipTable->eventCount > 0;
    if (guideInput.autoChoiceChangeWithin (params, midi, midiCount, clipPresent, clockNow, numSamples) <= 0)
    {
        processSpan (inL, inR, sideL, sideR, outL, outR, numSamples, transport, midi, midiCount, params, snapshot,
                     clipTable);
        return;
    }

    // Auto changes between the track and host MIDI inside the block: each part runs as a block of
    // its own, so the track's hits before a first note-on are answered and MIDI is followed from
    // the note on. Events keep their order; a stamp earlier than the one before it counts as that
    // one, as a whole block would take them.
    int at = 0;
    for (int k = 0; k < midiCount; ++k)
    {
        spanMidi[(std::size_t) k] = midi[k];
        at = std::max (at, std::clamp (midi[k].sample, 0, numSamples - 1));
        spanMidi[(std::size_t) k].sample = at;
    }

    BlockTransport part = transport;
    const double quartersPerSample
        = std::isfinite (transport.bpm) && transport.bpm > 0.0 ? songTempoOf (transport.bpm) / (60.0 * rate) : 0.0;
    float peakIn = 0.0f, peakOut = 0.0f;
    int next = 0, done = 0;
    while (done < numSamples)
    {
        const HostMidiEvent* rest = spanMidi.data() + next;
        const int restCount = midiCount - next;
        int n = numSamples - done;
        const int change = guideInput.autoChoiceChangeWithin (params, rest, restCount, clipPresent, clockNow, n);
        if (change > 0)
            n = change;
        int count = 0;
        while (count < restCount && rest[count].sample < n)
            ++count;

        processSpan (inL != nullptr ? inL + done : nullptr, inR != nullptr ? inR + done : nullptr,
                     sideL != nullptr ? sideL + done : nullptr, sideR != nullptr ? sideR + done : nullptr, outL + done,
                     outR != nullptr ? outR + done : nullptr, n, part, rest, count, params, snapshot, clipTable);
        peakIn = std::max (peakIn, published.inputPeak.load (std::memory_order_relaxed));
        peakOut = std::max (peakOut, published.outputPeak.load (std::memory_order_relaxed));

        next += count;
        for (int k = next; k < midiCount; ++k)
            spanMidi[(std::size_t) k].sample -= n;
        done += n;
        if (part.playing)
            part.ppq += n * quartersPerSample;
    }
    published.inputPeak.store (peakIn, std::memory_order_relaxed);
    published.outputPeak.store (peakOut, std::memory_order_relaxed);
}

void Engine::processSpan (const float* inL, const float* inR, const float* sideL, const float* sideR, float* outL,
                          float* outR, int numSamples, const BlockTransport& transport, const HostMidiEvent* midi,
                          int midiCount, const BlockParams& params, const RenderSnapshot* snapshot,
                          const ClipEventTable* clipTable) noexcept
{
    const BlockContext ctx
        = beginBlock (numSamples, transport, midi, midiCount, params, snapshot, clipTable, sideL != nullptr);
    runInputStage (ctx, inL, inR, sideL, sideR, midi, midiCount);
    renderOutput (ctx, outL, outR);

    // Block end: what the editor and the audio callback read.
    int tierVoices = 0, stale = 0;
    tierRows.countVoices (snapshot, tierVoices, stale);
    published.activeVoiceCount.store (ghostVoices.activeCount() + tierVoices, std::memory_order_relaxed);
    published.staleVoiceCount.store (stale, std::memory_order_release);
    published.shownPosition.store (transport.ppq, std::memory_order_relaxed);
    published.shownPlaying.store (ctx.playing, std::memory_order_relaxed);
    published.shownKey.store (ctx.effectiveKey, std::memory_order_relaxed);
    published.guidePitch.store (guideInput.trackerPitch(), std::memory_order_relaxed);
    published.outputPeak.store (blockOutputPeak, std::memory_order_relaxed);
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
    ctx.blockStart = clockNow;
    ctx.numSamples = numSamples;
    ctx.page = pageOf (params, instrument);

    // Tempo, meter and play state. The song position moves at the host's own tempo, as the host's
    // position from block to block does; the window and the message thread take it within the
    // range the sounds are made for.
    ctx.songTempo = songTempoOf (transport.bpm);
    ctx.tempo = std::clamp (ctx.songTempo, 20.0, 400.0);
    published.tempo.store (ctx.tempo, std::memory_order_relaxed);
    ctx.samplesPerBeat = rate * 60.0 / ctx.songTempo;
    ctx.beatsPerBar = (transport.numerator >= 1 && transport.denominator >= 1)
        ? transport.numerator * 4.0 / transport.denominator
        : 4.0;
    ctx.barPhase = barPhaseOf (transport.barPhase, ctx.beatsPerBar);
    published.shownBeatsPerBar.store (ctx.beatsPerBar, std::memory_order_relaxed);
    published.shownBarPhase.store (ctx.barPhase, std::memory_order_relaxed);
    ctx.playing = transport.playing && transport.valid;
    lastTransport = transport;
    const double ppq = std::isfinite (transport.ppq) ? transport.ppq : 0.0;
    transportHistory.record (ctx.blockStart, numSamples, ppq, ctx.samplesPerBeat, ctx.beatsPerBar, ctx.playing);

    // A new snapshot fades out the voices whose sample it no longer holds.
    if (snapshot != lastSnapshot)
    {
        tierRows.fadeVoicesMissingFrom (snapshot);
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

        scheduler.transportStopped();
        learnWindow.transportStopped();
        guideInput.transportStopped();
        endLearnTake();
    }
    wasPlaying = ctx.playing;

    // Guide source.
    const bool clipPresent = clipTable != nullptr && clipTable->eventCount > 0;
    ctx.guide = guideInput.chooseSource (params, midi, midiCount, clipPresent, haveSidechain, ctx.blockStart);
    published.guideMode.store (ctx.guide, std::memory_order_relaxed);
    ctx.midiNotesDrive = ctx.guide == GuideSource::midiIn || ctx.page != Page::tiers
        || (ctx.guide == GuideSource::clip && !ctx.playing);

    guideInput.collectClipHits (ctx, *this);
    fillDerivedValues (ctx);
    return ctx;
}

void Engine::fillDerivedValues (BlockContext& ctx) const noexcept
{
    const BlockParams& params = *ctx.params;
    const RenderSnapshot* snapshot = ctx.snapshot;

    // Step grid and the delays of the gap and roll decisions: each waits until the guide hits that
    // would stop it can be known (its window and the guide's own latency), as far as the
    // look-ahead allows with 8 ms to spare.
    ctx.beatsPerStep = snapshot != nullptr ? 4.0 / std::max (1, snapshot->pattern.stepsPerBar) : 0.25;
    ctx.stepSamples = ctx.samplesPerBeat * ctx.beatsPerStep;
    ctx.hitLatency = guideInput.hitLatency (ctx.guide);
    const double base = lookaheadSamples - 0.008 * rate;
    const double gap = std::min (base, 0.45 * ctx.stepSamples + (double) ctx.hitLatency);
    const double roll = std::min (base, 0.1125 * ctx.samplesPerBeat + (double) ctx.hitLatency);
    ctx.gapDelay = gap > 0.0 ? (std::int64_t) std::trunc (gap) : 0;
    ctx.rollDelay = roll > 0.0 ? (std::int64_t) std::trunc (roll) : 0;

    // How every slot plays in this block.
    if (snapshot != nullptr)
        for (int k = 0; k < slotCount; ++k)
            ctx.modes[(std::size_t) k]
                = resolveSlotModes (params.slots[(std::size_t) k], snapshot->tiers[(std::size_t) k]);

    ctx.gapsNeeded = false;
    if (ctx.page == Page::tiers && snapshot != nullptr)
    {
        for (int k = 0; k < tierCount; ++k)
        {
            const auto& modes = ctx.modes[(std::size_t) k];
            if (params.slots[(std::size_t) k].on
                && ((modes.rhythm == RhythmSource::patternInGaps && modes.kind != TierKind::empty)
                    || (modes.rhythm == RhythmSource::pattern && modes.kind == TierKind::track)))
                ctx.gapsNeeded = true;
        }
    }

    ctx.hopPeriod = guideInput.hopPeriod();
    ctx.chromaDecay = (ctx.guide == GuideSource::track || ctx.guide == GuideSource::sidechain) ? 0.995f : 0.9995f;
    ctx.effectiveKey = songKey (params);
}

BlockContext Engine::contextFor (const BlockParams& params, const RenderSnapshot* snapshot) const noexcept
{
    BlockContext ctx;
    ctx.transport = &lastTransport;
    ctx.params = &params;
    ctx.snapshot = snapshot;
    ctx.blockStart = clockNow;
    ctx.page = pageOf (params, instrument);
    ctx.tempo = published.tempo.load (std::memory_order_relaxed);
    ctx.songTempo = songTempoOf (lastTransport.bpm);
    ctx.samplesPerBeat = rate * 60.0 / ctx.songTempo;
    ctx.beatsPerBar = (lastTransport.numerator >= 1 && lastTransport.denominator >= 1)
        ? lastTransport.numerator * 4.0 / lastTransport.denominator
        : 4.0;
    ctx.barPhase = barPhaseOf (lastTransport.barPhase, ctx.beatsPerBar);
    ctx.playing = wasPlaying;
    ctx.guide = guideInput.currentSource();
    ctx.midiNotesDrive = ctx.guide == GuideSource::midiIn || ctx.page != Page::tiers
        || (ctx.guide == GuideSource::clip && !ctx.playing);
    fillDerivedValues (ctx);
    return ctx;
}

//==================================================================================================
void Engine::runInputStage (const BlockContext& ctx, const float* inL, const float* inR, const float* sideL,
                            const float* sideR, const HostMidiEvent* midi, int midiCount) noexcept
{
    const double ppq = std::isfinite (ctx.transport->ppq) ? ctx.transport->ppq : 0.0;
    // While the song plays, each sample's beat is counted in whole samples from where the block's
    // stretch of even song time began (the transport history has just recorded this block): adding
    // the block's samples to the host's rounded block position instead lands a grid point a rounding
    // step early or late depending on where the blocks happen to start. The render side reads its
    // positions from the same stretches, so both sides count alike.
    const PositionSegment* stretch
        = ctx.playing && transportHistory.size() > 0 ? &transportHistory.newest (0) : nullptr;
    float peakIn = 0.0f;
    EnvelopeWriter envelope (published.trackEnvelope, trackEnvCell);
    guideInput.beginBlock();

    for (int i = 0; i < ctx.numSamples; ++i)
    {
        const std::int64_t c = ctx.blockStart + i;
        // A non-finite input sample would stay in the delay line, the analysers and every voice
        // that replays the track: it enters as silence instead.
        float left = inL != nullptr ? inL[i] : 0.0f;
        float right = inR != nullptr ? inR[i] : left;
        if (!std::isfinite (left))
            left = 0.0f;
        if (!std::isfinite (right))
            right = 0.0f;
        delayedTrack.write (c, left, right);
        const float mono = (left + right) * 0.5f;
        const double beat = stretch != nullptr ? stretch->ppq + (double) (c - stretch->start) / stretch->samplesPerBeat
                                               : ppq + i / ctx.samplesPerBeat;
        const float side = sideL != nullptr ? (sideL[i] + (sideR != nullptr ? sideR[i] : sideL[i])) * 0.5f : 0.0f;

        // The take window moves before this sample's guide hits are heard: a host or clip note that
        // lands nearest the first step of a take belongs to it, also one played a little early or
        // one that a host's loop wrap reports a hair before the loop's start. The arm is honoured
        // where a step begins to be the nearest one, on the TIERS page only, so a take always
        // begins half a step before the pattern's first step. A take that records
        // keeps counting its steps on the other pages too: it still ends one pattern after it began,
        // and a host loop that wraps meanwhile cannot bring its steps round a second time.
        if (ctx.playing && ctx.snapshot != nullptr)
            learnWindow.follow (beat, ctx.beatsPerStep, ctx.params->swing,
                                std::min (ctx.snapshot->pattern.length, maxSteps), published.learnState,
                                published.learnTakeDone, ctx.page == Page::tiers);

        guideInput.processSample (ctx, i, c, beat, mono, side, sideL != nullptr, midi, midiCount, *this);

        if (ctx.playing)
            scheduler.schedule (c, beat, ctx, *this);
        scheduler.resolve (c, ctx, *this);

        const float level = std::abs (mono);
        if (ctx.playing)
            envelope.add (beat, level);
        peakIn = std::max (peakIn, level);
        ++clockNow;
    }
    published.inputPeak.store (peakIn, std::memory_order_relaxed);
}

//==================================================================================================
int Engine::loopBoundaryLimit (const BlockContext& ctx, std::int64_t r, const PositionSegment& seg,
                               int n) const noexcept
{
    // A gated loop that is cut into slices changes slice exactly at the start of a sub-block. Any
    // other gated loop starts each repeat there too (a phrase or a one-shot that does not fill its
    // loop, a loop fitted to its bars): the loop decides once per sub-block, so a repeat due
    // inside one would start at the next, already that many frames into its sound.
    const auto& params = *ctx.params;
    const auto* snapshot = ctx.snapshot;
    const double songPos = seg.positionAt (r);
    for (int k = 0; k < slotCount; ++k)
    {
        const auto& rt = snapshot->tiers[(std::size_t) k];
        const auto& slot = params.slots[(std::size_t) k];
        const auto& modes = ctx.modes[(std::size_t) k];
        if (rt.sample == nullptr || !slot.on)
            continue;

        double boundary = 0.0, p = 0.0;
        if (modes.slicedLoop())
        {
            if (!rt.tempoLoop || rt.sliceCount < 2)
                continue;
            const double loopBeats = std::max (rt.loopBeats, 0.25);
            const double x = slot.start * loopBeats + songPos;
            p = x - std::floor (x / loopBeats) * loopBeats;
            const double span = std::max (1, rt.end - rt.start);
            boundary = loopBeats;
            const int count = std::min (rt.sliceCount, maxSnapshotSlices);
            for (int i = 0; i < count; ++i)
            {
                const double b = (rt.slices[(std::size_t) i] - rt.start) / span * loopBeats;
                if (b > p + 1e-9)
                {
                    boundary = b;
                    break;
                }
            }
        }
        else if (modes.kind == TierKind::sample && modes.play == PlayMode::gate)
        {
            // A loop fitted to its bars turns where its start, moved by Start, comes round again:
            // a resampled one whose ends do not meet plays to its region's end and starts afresh
            // there, and left to the next sub-block it would fall silent for the rest of this one.
            const double loopBeats = std::isfinite (rt.loopBeats) ? std::max (rt.loopBeats, 0.25) : 4.0;
            const double startFraction = rt.tempoLoop && std::isfinite (slot.start) ? (double) slot.start : 0.0;
            const double x = startFraction * loopBeats + songPos;
            p = x - std::floor (x / loopBeats) * loopBeats;
            boundary = loopBeats;
        }
        else
        {
            continue;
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
    const auto lookup = transportHistory.find (r);
    if (lookup.recorded)
    {
        if (lookup.segment == nullptr)
            n = std::min (n, std::max<std::int64_t> (1, lookup.oldestStart - r));
        else
        {
            const PositionSegment& found = *lookup.segment;
            plan.segment = found;
            if (found.start + found.length - r > 0)
                n = std::min (n, found.start + found.length - r);
        }
    }

    if (ctx.snapshot != nullptr && plan.segment.playing && ctx.page == Page::tiers)
        n = loopBoundaryLimit (ctx, r, plan.segment, (int) n);

    plan.frames = (int) std::max<std::int64_t> (1, n);
    return plan;
}

void Engine::renderTier (int row, std::int64_t renderTime, int n, const PositionSegment& segment,
                         const BlockContext& ctx, float* mixL, float* mixR) noexcept
{
    if (tierRows.renderTier (row, renderTime, n, segment, songKey (*ctx.params), ctx, published, mixL, mixR))
        outputStage.noteActivity (renderTime);
}

void Engine::renderGhosts (std::int64_t renderTime, int n, const BlockContext& ctx, float* mixL, float* mixR) noexcept
{
    if (ghostVoices.render (renderTime, n, ctx, delayedTrack, guideInput, mixL, mixR))
        outputStage.noteActivity (renderTime);
}

void Engine::renderOutput (const BlockContext& ctx, float* outL, float* outR) noexcept
{
    const auto levels = OutputStage::levelsFor (*ctx.params, rate);
    const bool fillPage = ctx.page == Page::fill;

    float peakOut = 0.0f;
    int pos = 0;
    while (pos < ctx.numSamples)
    {
        const std::int64_t r = ctx.blockStart + pos - lookaheadSamples;

        // Due events take effect at the first sample of the sub-block.
        while (!events.empty() && events.front().time <= r)
            handleEvent (events.popFront(), r, ctx);

        const auto plan = planSubBlock (ctx, r, ctx.numSamples - pos);
        const int frames = plan.frames;
        const PositionSegment& seg = plan.segment;
        std::fill_n (tierMixL.begin(), frames, 0.0f);
        std::fill_n (tierMixR.begin(), frames, 0.0f);
        std::fill_n (ghostMixL.begin(), frames, 0.0f);
        std::fill_n (ghostMixR.begin(), frames, 0.0f);

        if (ctx.snapshot != nullptr)
            for (int row = 0; row < slotCount; ++row)
                renderTier (row, r, frames, seg, ctx, tierMixL.data(), tierMixR.data());
        renderGhosts (r, frames, ctx, ghostMixL.data(), ghostMixR.data());

        float* blockL = outL + pos;
        float* blockR = outR != nullptr ? outR + pos : nullptr;
        if (fillPage)
        {
            fillPath.render (TrackFxInput { delayedTrack, lookaheadSamples, &fxGuide }, r, frames, fxL.data(),
                             fxR.data());
            outputStage.mixFillPage (delayedTrack, r, frames, levels, fxL.data(), fxR.data(), blockL, blockR);
        }
        else
        {
            outputStage.mixTiersAndTrack (delayedTrack, r, frames, levels, tierMixL.data(), tierMixR.data(),
                                          ghostMixL.data(), ghostMixR.data(), blockL, blockR);
        }

        peakOut = std::max (peakOut, outputStage.trackOutputEnvelope (seg, r, frames, blockL, blockR, published));
        pos += frames;
    }
    blockOutputPeak = peakOut;
}
} // namespace tier
