// The song grid: pattern steps, steps in the guide's gaps, roll sixteenths, fill segments and the
// window of a LEARN take, all on the song's own grid while the transport plays.
#include "engine/SongGridScheduler.h"

#include "dsp/MixHash.h"
#include "engine/EngineSink.h"
#include "engine/PlaybackModes.h"

#include <algorithm>
#include <cmath>

namespace tier
{
namespace
{
constexpr float rollWeights[3][16] = {
    { 0.0f, 0.75f, 0.45f, 0.9f, 0.0f, 0.7f, 0.5f, 0.85f, 0.0f, 0.75f, 0.45f, 0.9f, 0.0f, 0.8f, 0.55f, 0.95f },
    { 0.0f, 0.8f, 0.35f, 0.9f, 0.0f, 0.75f, 0.4f, 0.95f, 0.0f, 0.8f, 0.35f, 0.9f, 0.0f, 0.85f, 0.45f, 1.0f },
    { 0.0f, 0.2f, 0.4f, 0.9f, 0.1f, 0.3f, 0.85f, 0.2f, 0.4f, 0.9f, 0.2f, 0.3f, 0.85f, 0.25f, 0.5f, 0.6f },
};

// How late odd sixteenths start in each roll style, as a fraction of a sixteenth.
constexpr double rollSwing[3] = { 0.0, 0.22, 0.08 };

// The hit kinds of the editor's hit list (TrackHit::hitKind).
constexpr std::uint8_t tierTriggerKind = 1;
constexpr std::uint8_t gapOrRollKind = 2;
constexpr std::uint8_t fillSegmentKind = 4;

// Beyond this many steps from the song's start the grid stops: a step number must fit an int64.
constexpr double gridLimit = 1.0e15;

// How far a fill segment's end may drift from the song's end of it, as the tempo changes, before
// the segment is queued again at the new tempo.
constexpr double retimeMs = 5.0;

constexpr bool isOdd (std::int64_t s) noexcept
{
    return (s & 1) != 0;
}

std::uint8_t signedByte (int v) noexcept
{
    return (std::uint8_t) (std::int8_t) std::clamp (v, -127, 127);
}

int rollStyleOf (const BlockParams& params) noexcept
{
    return std::clamp ((int) params.rollStyle, 0, 2);
}

std::int64_t truncated (double v) noexcept
{
    return (std::int64_t) std::trunc (v);
}

/** Whether any guide hit is known in [stepTime - window, stepTime + window], looking only as far as
    hits can be known at clock c: a hit of the followed guide is known hitLatency after its onset. */
bool guideHitNear (std::int64_t stepTime, std::int64_t window, std::int64_t c, const BlockContext& ctx,
                   const EngineSink& sink) noexcept
{
    const std::int64_t known = c - ctx.hitLatency;
    return sink.guideHitBetween (stepTime - window, std::min (stepTime + window, known));
}
} // namespace

float rollWeight (int style, int sixteenth) noexcept
{
    return rollWeights[std::clamp (style, 0, 2)][((sixteenth % 16) + 16) % 16];
}

FillLayout fillLayoutOf (double beatsPerBar, const BlockParams& params, const FillProgram& program) noexcept
{
    FillLayout layout;
    layout.count = std::clamp ((int) program.count, 1, maxFillSegments);
    const double cycleBeats = std::max (1, (int) params.fillBars) * beatsPerBar;
    if (!(cycleBeats > 0.0) || !std::isfinite (cycleBeats))
        return layout;
    const double wanted = params.fillLengthBars > 0 ? params.fillLengthBars * beatsPerBar : (double) params.fillBeats;
    const double fillLen = wanted < 0.25 ? 0.25 : std::min (cycleBeats, wanted);
    layout.cycleBeats = cycleBeats;
    layout.fillStart = cycleBeats - fillLen;
    layout.segmentBeats = fillLen / layout.count;
    return layout;
}

double barPhaseOf (double barStart, double beatsPerBar) noexcept
{
    if (!std::isfinite (barStart) || !(beatsPerBar > 0.0) || !std::isfinite (beatsPerBar))
        return 0.0;
    double phase = std::fmod (barStart, beatsPerBar);
    if (phase < 0.0)
        phase += beatsPerBar;
    constexpr double hair = 1.0e-6;
    return phase < hair || phase > beatsPerBar - hair ? 0.0 : phase;
}

FillPosition fillPositionAt (double beat, double beatsPerBar, const BlockParams& params, const FillProgram& program,
                             double barPhase) noexcept
{
    FillPosition at;
    const FillLayout layout = fillLayoutOf (beatsPerBar, params, program);
    const double cycleBeats = layout.cycleBeats;
    if (!(cycleBeats > 0.0) || !std::isfinite (beat) || std::abs (beat / cycleBeats) > gridLimit)
        return at;
    // Cycles are counted from a bar line of the host's, so that a fill ends on one after a meter
    // change as well; from the song's start that is beat 0.
    const double origin = std::isfinite (barPhase) ? barPhase : 0.0;
    const double cycle = std::floor ((beat - origin) / cycleBeats);
    const double p = beat - origin - cycle * cycleBeats;
    const auto cyc = (std::int64_t) cycle;
    const int count = layout.count;

    if (params.fillAll)
    {
        // Every beat of the cycle is a candidate; the cycle and the seed decide which get a segment.
        const auto b = (std::int64_t) std::trunc (p);
        at.id = cyc * 1000 + b;
        at.lengthBeats = 1.0;
        at.startBeat = origin + cycle * cycleBeats + (double) b;
        at.amount = 1.0f;
        const auto seed = (std::uint32_t) params.seed;
        const double u = hashUnit (mixHash ((std::uint32_t) cyc, seed, (std::uint32_t) b, 0x4823032Du));
        if (params.fillAmount > u)
        {
            const std::uint32_t h = hashFold (mixHashFinish (mixHashStart ((std::uint32_t) cyc, seed) ^ 0x206B2352u));
            at.index = (int) (((std::int64_t) (h % 7u) + b) % count);
            at.segment = program.segments[(std::size_t) at.index];
        }
        return at;
    }

    at.amount = params.fillAmount;
    const double start = layout.fillStart;
    if (p < start)
        return at; // outside the fill: dry, id -2

    const double segLen = layout.segmentBeats;
    at.index = std::min (count - 1, (int) std::trunc ((p - start) / segLen));
    at.id = cyc * 1000 + at.index;
    at.segment = program.segments[(std::size_t) at.index];
    at.lengthBeats = segLen;
    at.startBeat = origin + cycle * cycleBeats + start + at.index * segLen;
    return at;
}

//==================================================================================================
void SongGridScheduler::reset (double sampleRate) noexcept
{
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    transportStopped();
}

void SongGridScheduler::transportStopped() noexcept
{
    candidates.clear();
    echoes.clear();
    lastFillId = -1;
    lastFillClock = none;
    lastStep = none;
    lastStepSpan = {};
    lastRollStep = none;
    lastRollSwing = 0.0;
}

void SongGridScheduler::schedule (std::int64_t c, double beat, const BlockContext& ctx, EngineSink& sink) noexcept
{
    if (!std::isfinite (beat))
        return;
    switch (ctx.page)
    {
    case Page::tiers:
        schedulePatternStep (c, beat, ctx, sink);
        break;
    case Page::roll:
        scheduleRollSixteenth (c, beat, ctx);
        break;
    case Page::fill:
        scheduleFill (c, beat, ctx, sink);
        break;
    default:
        break;
    }
}

void SongGridScheduler::schedulePatternStep (std::int64_t c, double beat, const BlockContext& ctx,
                                             EngineSink& sink) noexcept
{
    const RenderSnapshot* snapshot = ctx.snapshot;
    if (snapshot == nullptr || !(ctx.beatsPerStep > 0.0))
        return;
    const int n = std::min ((int) snapshot->pattern.length, maxSteps);
    const double x = beat / ctx.beatsPerStep;
    if (n < 1 || std::abs (x) > gridLimit)
        return;

    // Odd steps start `swing` of a step late: until then the even step before goes on.
    const double swing = std::clamp ((double) ctx.params->swing, 0.0, 0.99);
    if (lastStep != none && lastStepSpan.holds (x, swing))
        return;
    const std::int64_t s = swungStepAt (beat, ctx.beatsPerStep, swing);
    // The Swing turned up inside an odd step that sounded: it keeps sounding, nothing plays again.
    if (lastStep != none && swingGrewUnder (lastStep, lastStepSpan.swing, s, x, swing))
        return;
    lastStepSpan = SwungStepSpan::of (s, swing);
    if (s == lastStep)
        return;
    const bool first = lastStep == none;
    const int index = (int) (((s % n) + n) % n);
    // A transport that starts inside a step (measured from where that step really starts, swing
    // included) does not play it: it would sound late.
    const double intoStep = x - ((double) s + (isOdd (s) ? swing : 0.0));
    // Most hosts do not split a block at a loop's end: the block that crosses it carries the song on
    // past the end, so a step sounds there on time, and the next block lands back inside the loop's
    // first step, less than a step later and some way into it. A tier that sounded there is not
    // played again (it would flam on every pass); one that had nothing to play plays the landing
    // step, late but once. A landing on a step's first sample (a host that splits its block at the
    // loop's end) is on time and plays.
    const bool landedAgain = !first && s != lastStep + 1 && (double) (c - lastStepAt) < ctx.stepSamples
        && intoStep * ctx.stepSamples >= 1.0;
    const bool sameIndexAgain = landedAgain && index == (int) (((lastStep % n) + n) % n);
    lastStep = s;
    lastStepAt = c;
    std::array<bool, tierCount> sounded {};
    if (!(first && intoStep > 0.02))
    {
        const BlockParams& params = *ctx.params;
        for (int k = 0; k < tierCount; ++k)
        {
            const RenderTier& rt = snapshot->tiers[(std::size_t) k];
            const SlotModes& modes = ctx.modes[(std::size_t) k];
            const Step& step = rt.steps[(std::size_t) index];
            if (!params.slots[(std::size_t) k].on || modes.rhythm != RhythmSource::pattern
                || modes.kind != TierKind::sample || rt.sample == nullptr || step.on == 0)
                continue;
            sounded[(std::size_t) k] = true;
            if (landedAgain && soundedAtLastStep[(std::size_t) k])
                continue;
            sink.scheduleTierHit (k, c, sink.takeSerial(), -1, &step, 1.0f, GridStep { ctx.stepSamples, s, swing },
                                  false, ctx);
            sink.publishHit (
                TrackHit { beat, tierTriggerKind, (std::uint8_t) k, signedByte (step.semitones), step.velocity });
        }

        // A gap step is decided for every tier at once: the crossing block's candidate stands for
        // the landing only where it was the same step.
        if (ctx.gapsNeeded && !sameIndexAgain)
            candidates.push (StepCandidate { c, c + ctx.gapDelay, index, CandidateKind::gapStep, beat, s });
    }
    soundedAtLastStep = sounded;
}

void SongGridScheduler::scheduleRollSixteenth (std::int64_t c, double beat, const BlockContext& ctx) noexcept
{
    const double x = beat * 4.0;
    if (std::abs (x) > gridLimit)
        return;
    const double swing = rollSwing[rollStyleOf (*ctx.params)];
    auto q = (std::int64_t) std::floor (x);
    if (isOdd (q) && x - (double) q < swing)
        --q;
    // A style with more swing chosen inside an odd sixteenth that was taken keeps that sixteenth.
    if (lastRollStep != none && swingGrewUnder (lastRollStep, lastRollSwing, q, x, swing))
        return;
    lastRollSwing = swing;
    if (q == lastRollStep)
        return;
    const bool first = lastRollStep == none;
    // Ghosts differ only by their weight: after a loop's wrap the one its crossing block played
    // stands for the sixteenth the host lands in some way into, whichever it is.
    const double sixteenth = 0.25 * ctx.samplesPerBeat;
    const double intoSixteenth = x - (double) q - (isOdd (q) ? swing : 0.0);
    const bool replay = !first && q != lastRollStep + 1 && (double) (c - lastRollStepAt) < sixteenth
        && intoSixteenth * sixteenth >= 1.0;
    lastRollStep = q;
    lastRollStepAt = c;
    // The first sixteenth after a start may be well under way: it is left out.
    if (first || replay)
        return;
    candidates.push (
        StepCandidate { c, c + ctx.rollDelay, (int) (((q % 16) + 16) % 16), CandidateKind::rollSixteenth, beat, q });
}

void SongGridScheduler::scheduleFill (std::int64_t c, double beat, const BlockContext& ctx, EngineSink& sink) noexcept
{
    if (ctx.snapshot == nullptr)
        return;
    const FillPosition at
        = fillPositionAt (beat, ctx.beatsPerBar, *ctx.params, ctx.snapshot->fillProgram, ctx.barPhase);

    // A host loop's wrap, a locate or a return to the page lands where the song does not carry on
    // from the previous sample: a segment there starts again, so each pass over a fill sounds alike.
    // Up to a millisecond of difference counts as carrying on, so a host's rounding of its position
    // never restarts a segment.
    const bool carriesOn = lastFillClock != none && c == lastFillClock + 1
        && std::abs (beat - (lastFillBeat + lastFillBeatStep)) * ctx.samplesPerBeat <= 0.001 * rate;
    // Carrying on a hair behind where the song had got to (a host's rounding, or a ritardando it
    // works out inside its blocks) may step back across the segment boundary just crossed: the
    // song crosses it again within that hair, so the segment it left is not queued again.
    fillReachedBeat = carriesOn ? std::max (fillReachedBeat, beat) : beat;
    const bool steppedBack = beat < fillReachedBeat;
    lastFillClock = c;
    lastFillBeat = beat;
    lastFillBeatStep = 1.0 / ctx.samplesPerBeat;
    if (steppedBack && at.id != lastFillId)
        return;
    const bool landedInSegment = !carriesOn && at.segment.op != 0;
    // The effects count their segment in samples: when the tempo has moved so far that the segment
    // as queued would end more than a few ms off the song's end of it, it is queued again at the
    // new tempo from its place, so that it neither runs out early nor plays on late and its steps
    // follow the host's beats. Within that the effect plays on untouched, so a slow ramp restarts
    // it now and then, not every block.
    const bool retimed = carriesOn && at.id == lastFillId && fillPlaying && ctx.samplesPerBeat != fillSamplesPerBeat
        && std::abs ((double) (c - fillPlannedEnd) + (fillEndBeat - beat) * ctx.samplesPerBeat)
            > retimeMs * 0.001 * rate;
    if (at.id == lastFillId && !landedInSegment && !retimed)
        return;
    lastFillId = at.id;

    // One event per segment, and one for the return to dry; a segment the song lands inside starts
    // as far into it as the landing lies, so that it plays as it does there when the song runs
    // through.
    EngineEvent e;
    e.time = c;
    e.kind = EventKind::trackFx;
    e.fxOp = at.segment.op;
    e.fxA = at.segment.a;
    e.fxB = at.segment.b;
    e.fxLength = truncated (at.lengthBeats * ctx.samplesPerBeat);
    if (landedInSegment || retimed)
        e.fxOffset = std::clamp<std::int64_t> (truncated ((beat - at.startBeat) * ctx.samplesPerBeat), 0,
                                               std::max<std::int64_t> (0, e.fxLength - 1));
    e.fxResume = retimed ? 1 : 0;
    e.fillId = at.id;
    e.fxAmount = at.amount;
    e.samplesPerBeat = ctx.samplesPerBeat;
    e.samplesPerBar = ctx.samplesPerBeat * ctx.beatsPerBar;
    sink.insertEvent (e);

    fillPlaying = at.segment.op != 0;
    fillPlannedEnd = c - e.fxOffset + e.fxLength;
    fillEndBeat = at.startBeat + at.lengthBeats;
    fillSamplesPerBeat = ctx.samplesPerBeat;
    if (retimed)
        return; // the page already shows this segment

    if (at.segment.op != 0)
        sink.publishHit (TrackHit { beat, fillSegmentKind, at.segment.op, signedByte (at.index), 1.0f });
}

//==================================================================================================
void SongGridScheduler::resolve (std::int64_t c, const BlockContext& ctx, EngineSink& sink) noexcept
{
    StepCandidate next;
    while (candidates.popDue (c, next))
    {
        if (next.kind == CandidateKind::gapStep)
            decideGapStep (next, c, ctx, sink);
        else
            decideRollSixteenth (next, c, ctx, sink);
    }
    RollEcho echo;
    while (echoes.popDue (c, echo))
        decideEcho (echo, c, ctx, sink);
}

void SongGridScheduler::decideEcho (const RollEcho& echo, std::int64_t c, const BlockContext& ctx,
                                    EngineSink& sink) noexcept
{
    // An echo fills an empty place as its ghost does: it would flam against a real hit there.
    if (guideHitNear (echo.time, truncated (0.4 * 0.25 * ctx.samplesPerBeat), c, ctx, sink))
        return;
    sink.pushEvent (0, echo.time, echo.source, false, true, echo.pitch, echo.gain, echo.pan, echo.cutoff,
                    echo.duration);
}

void SongGridScheduler::decideGapStep (const StepCandidate& gap, std::int64_t c, const BlockContext& ctx,
                                       EngineSink& sink) noexcept
{
    const RenderSnapshot* snapshot = ctx.snapshot;
    if (snapshot == nullptr)
        return;
    const double stepSamples = ctx.samplesPerBeat * 4.0 / std::max (1, (int) snapshot->pattern.stepsPerBar);
    if (guideHitNear (gap.stepTime, truncated (0.45 * stepSamples), c, ctx, sink))
        return;

    const BlockParams& params = *ctx.params;
    const GridStep grid { stepSamples, gap.gridStep, std::clamp ((double) params.swing, 0.0, 0.99) };
    for (int k = 0; k < tierCount; ++k)
    {
        const SlotModes& modes = ctx.modes[(std::size_t) k];
        const Step& step = snapshot->tiers[(std::size_t) k].steps[(std::size_t) gap.index];
        const bool inGaps = modes.rhythm == RhythmSource::patternInGaps
            || (modes.rhythm == RhythmSource::pattern && modes.kind == TierKind::track);
        if (!params.slots[(std::size_t) k].on || modes.kind == TierKind::empty || !inGaps || step.on == 0)
            continue;
        sink.scheduleTierHit (k, gap.stepTime, sink.takeSerial(), -1, &step, 1.0f, grid, false, ctx);
        sink.publishHit (
            TrackHit { gap.beat, gapOrRollKind, (std::uint8_t) k, signedByte (step.semitones), step.velocity });
    }
}

void SongGridScheduler::decideRollSixteenth (const StepCandidate& roll, std::int64_t c, const BlockContext& ctx,
                                             EngineSink& sink) noexcept
{
    const BlockParams& params = *ctx.params;
    const int style = rollStyleOf (params);
    const float weight = rollWeight (style, roll.index);
    if (weight <= 0.0f || weight < 1.0f - params.roll)
        return;

    const double spb = ctx.samplesPerBeat;
    const double sixteenth = spb * 0.25;
    if (guideHitNear (roll.stepTime, truncated (0.4 * sixteenth), c, ctx, sink))
        return; // a real hit is already there

    // The ghost replays the latest guide hit before the sixteenth.
    HitTime source;
    if (!sink.latestGuideHitWithin (roll.stepTime - truncated (0.012 * rate), truncated (8.0 * spb), source))
        return;

    // Humanised by the sixteenth's place in the song, so every pass over the same bars sounds alike.
    const double j = (hashUnit (mixHash ((std::uint32_t) roll.gridStep, (std::uint32_t) params.seed)) - 0.5) * 2.0
        * params.humanize;
    const float gain = (float) ((0.5 + 0.5 * source.strength) * (1.0 + 0.3 * j) * (0.55 + 0.45 * weight)
                                * (0.14 + 0.3 * params.roll));
    const std::int64_t time = roll.stepTime + std::max<std::int64_t> (0, truncated (0.004 * j * rate));
    const float cutoff = (float) (std::pow (110.0, std::clamp ((double) params.rollTone, 0.0, 1.0)) * 180.0
                                  * (style == 2 ? 0.7 : 1.0));
    const float pan = (roll.index % 2 == 0 ? -0.35f : 0.35f) * params.width;
    const float pitch = params.rollPitch - (style == 1 && roll.index % 4 == 3 ? 1.0f : 0.0f);
    const auto duration = (float) (sixteenth / rate * (1.3 * params.rollDecay + 0.35));

    sink.pushEvent (0, time, source.time, false, true, pitch, gain, pan, cutoff, duration);
    // Hypnotic answers a strong ghost with a softer, darker echo on the other side, three
    // sixteenths on: where the guide hits then is not known yet, so the echo waits for it.
    if (style == 2 && weight > 0.6f)
    {
        const std::int64_t echoTime = roll.stepTime + truncated (3.0 * sixteenth);
        echoes.push (RollEcho { echoTime, echoTime + ctx.rollDelay, source.time, pitch, gain * 0.45f, -pan,
                                cutoff * 0.6f, duration * 1.4f });
    }
    sink.publishHit (TrackHit { roll.beat, gapOrRollKind, 0, signedByte ((int) std::trunc (pitch)), gain });
}
} // namespace tier
