// Hit scheduling: every guide hit (audio, host MIDI or clip) is recorded for the editor, LEARN and
// note following, and each tier's answer is queued as time-stamped events that the block loop
// dispatches when they fall due. Audio thread only; nothing here locks or allocates.
#include "engine/Engine.h"

#include "engine/PlaybackRules.h"

#include <algorithm>
#include <cmath>

namespace tier
{
namespace
{
std::int64_t samplesOf (double seconds, double rate) noexcept
{
    return (std::int64_t) std::trunc (seconds * rate);
}

std::uint8_t signedByte (int v) noexcept
{
    return (std::uint8_t) (std::int8_t) std::clamp (v, -127, 127);
}

/** The hit kinds of the editor's hit list (TrackHit::hitKind). */
constexpr std::uint8_t guideHitKind = 0;
constexpr std::uint8_t tierTriggerKind = 1;
} // namespace

void Engine::queueTierNoteOff (std::int64_t time, int tier, std::int32_t id) noexcept
{
    EngineEvent off;
    off.time = time;
    off.kind = EventKind::tierNoteOff;
    off.tier = (std::uint8_t) tier;
    off.id = id;
    insertEvent (off);
}

void Engine::publishHit (const TrackHit& hit) noexcept
{
    // Most hosts do not split a block at their loop's end: the block that crosses it carries the
    // song on past the end, and what sounds there on time (the loop's first step, a hit on its
    // downbeat, a roll ghost or a fill decided a little later) has a beat the song never reaches.
    // The list shows it where the loop plays it. A song the host lets run on past its loop (it
    // started after the loop's end) keeps its beats.
    TrackHit shown = hit;
    const BlockTransport& t = lastTransport;
    const double loopBeats = t.loopEnd - t.loopStart;
    if (t.loopKnown && t.looping && loopBeats > 0.0 && std::isfinite (loopBeats) && t.ppq < t.loopEnd
        && shown.beat >= t.loopEnd && std::isfinite (shown.beat))
        shown.beat = t.loopStart + std::fmod (shown.beat - t.loopStart, loopBeats);
    published.hitFifo.push (shown);
}

//==================================================================================================
void Engine::onGuideHit (std::int64_t time, int note, int band, int hitId, int fromMidi, float strength, double beat,
                         const BlockContext& ctx, bool withHat, float level) noexcept
{
    if (note > 127)
        note = -1;

    guideInput.recordGuideHit (time, note, strength);
    publishHit (TrackHit { beat, guideHitKind, (std::uint8_t) std::max (band, 0),
                           (std::uint8_t) (note >= 0 ? note : 255), strength });

    const RenderSnapshot* snapshot = ctx.snapshot;
    if (snapshot == nullptr)
        return;
    const auto& pattern = snapshot->pattern;
    const double stepBeats = 4.0 / std::max (1, pattern.stepsPerBar);
    const int length = std::min (pattern.length, maxSteps);

    // A LEARN take records every guide hit on the step it lands nearest. Only the TIERS page
    // follows the guide the musician chose; the other pages follow the track, whose hits do not
    // belong in the take.
    if (ctx.page == Page::tiers && published.learnState.load (std::memory_order_acquire) == LearnState::recording)
    {
        const int step = learnTakeStep (beat, stepBeats, ctx.params->swing, learnWindow.place(), length);
        if (step >= 0)
            published.learnFifo.push (LearnCapture { (std::int32_t) step, strength, (float) note,
                                                     (std::uint8_t) (fromMidi != 0),
                                                     std::isfinite (level) ? std::max (level, 0.0f) : 0.0f });
    }

    answerTiers (time, note, band, hitId, strength, beat, ctx, withHat ? AnswerScope::alsoHat : AnswerScope::none);
}

void Engine::onJoinedBand (std::int64_t time, int band, int hitId, float strength, double beat,
                           const BlockContext& ctx) noexcept
{
    answerTiers (time, -1, band, hitId, strength, beat, ctx, AnswerScope::bandOnly);
}

void Engine::answerTiers (std::int64_t time, int note, int band, int hitId, float strength, double beat,
                          const BlockContext& ctx, AnswerScope scope) noexcept
{
    // Tier answers, on the TIERS page only.
    const RenderSnapshot* snapshot = ctx.snapshot;
    if (snapshot == nullptr || ctx.page != Page::tiers)
        return;
    const BlockParams& params = *ctx.params;
    const auto& pattern = snapshot->pattern;
    const double stepBeats = 4.0 / std::max (1, pattern.stepsPerBar);
    const int length = std::min (pattern.length, maxSteps);
    if (length <= 0)
        return;

    const std::int64_t songStep = nearestSongStep (beat, stepBeats, params.swing);
    const int stepIndex = (int) (((songStep % length) + length) % length);
    // Ratchets and gates divide the song's steps, at the tempo the song moves at, as swing has
    // shortened or lengthened the step the hit stands for.
    const GridStep grid { stepBeats * rate * 60.0 / ctx.songTempo, songStep, (double) params.swing };

    for (int k = 0; k < tierCount; ++k)
    {
        const RenderTier& rt = snapshot->tiers[(std::size_t) k];
        const SlotParams& slot = params.slots[(std::size_t) k];
        const SlotModes& modes = ctx.modes[(std::size_t) k];
        if (modes.kind == TierKind::empty || !slot.on)
            continue;
        // A hat struck with a kick or snare reaches the high-band tiers as well; a tier that takes
        // any band answers the hit once, so a band heard after the hit was answered leaves it alone.
        const bool hears = scope == AnswerScope::bandOnly
                             ? slot.band == band
                             : (slot.band == 0 || slot.band == band || band < 0 || (scope == AnswerScope::alsoHat && slot.band == 3));
        if (!hears)
            continue;

        const Step* step = nullptr;
        switch (modes.rhythm)
        {
        case RhythmSource::free:
            // A free tier that is the track itself follows the guide's notes; it is not listed as a
            // tier trigger.
            if (modes.kind == TierKind::track && slot.notes && !instrument && note >= 0)
            {
                answerWithTrackGhost (k, time, hitId, note, slot);
                tierRows.noteHitTime (k, time);
            }
            // A free gated loop that follows notes moves to each note the guide plays; the
            // transport alone holds it open, so the retune holds nothing. A loop cut at its slices
            // keeps its pitch: it is a drum loop running in time, not a voice.
            else if (modes.kind == TierKind::sample && slot.notes && note >= 0 && modes.play == PlayMode::gate
                     && !modes.slicedLoop())
            {
                retuneFreeLoop (k, time, note, strength);
            }
            continue;
        case RhythmSource::guide:
            break;
        case RhythmSource::pattern:
            if (modes.kind != TierKind::track)
                continue;
            [[fallthrough]];
        case RhythmSource::patternOnHits:
            if (!wasPlaying || rt.steps[(std::size_t) stepIndex].on == 0)
                continue;
            step = &rt.steps[(std::size_t) stepIndex];
            break;
        default:
            continue;
        }

        scheduleTierHit (k, time, hitId, note, step, strength, grid, true, ctx);
        publishHit (TrackHit { beat, tierTriggerKind, (std::uint8_t) k,
                               signedByte (step != nullptr ? step->semitones : 0), strength });
    }
}

void Engine::retuneFreeLoop (int tier, std::int64_t time, int note, float strength) noexcept
{
    EngineEvent e;
    e.time = time;
    e.kind = EventKind::tierHit;
    e.tier = (std::uint8_t) tier;
    e.id = -1; // holds nothing open
    e.note = note;
    e.velocity = strength;
    insertEvent (e);
}

void Engine::answerWithTrackGhost (int tier, std::int64_t time, int hitId, int note, const SlotParams& slot) noexcept
{
    // One held ghost per tier follows the notes: a running (or queued) one is retuned, else one starts.
    const std::int32_t ghostId = -7 - tier;
    bool running = ghostVoices.heldRunning (ghostId);
    for (int q = 0; q < events.size() && !running; ++q)
        running = events[q].kind == EventKind::ghostStart && events[q].voiceId == ghostId;

    EngineEvent e;
    e.time = time;
    e.holdId = hitId;
    if (running)
    {
        e.kind = EventKind::tierHit;
        e.tier = (std::uint8_t) tier;
        e.id = ghostId;
        e.note = note;
    }
    else
    {
        e.kind = EventKind::ghostStart;
        e.source = time;
        e.pitch = 0.0f;
        e.gain = slot.gain;
        panGains (slot.pan, e.gainL, e.gainR);
        e.cutoff = 20000.0f;
        e.attack = 0.005f;
        e.hold = -1.0f;
        e.release = 0.05f;
        e.voiceId = ghostId;
        e.followNotes = 1;
        e.gated = 1;
        e.ghostTier = (std::uint8_t) tier;
        e.targetNote = slot.pitch + (float) note;
    }
    insertEvent (e);
}

//==================================================================================================
void Engine::scheduleTierHit (int tier, std::int64_t time, int hitId, int note, const Step* step, float strength,
                              const GridStep& grid, bool fromHit, const BlockContext& ctx) noexcept
{
    if (tier < 0 || tier >= tierCount || ctx.snapshot == nullptr)
        return;
    const int ratchets = std::max (1, step != nullptr ? (int) step->ratchets : 1);
    const int steps = std::max (1, step != nullptr ? (int) step->length : 1);
    const int semitones = step != nullptr ? (int) step->semitones : 0;
    const float velocity = step != nullptr ? step->velocity : 1.0f;
    double samplesPerStep = grid.samples;
    if (!(samplesPerStep > 0.0) || !std::isfinite (samplesPerStep))
        samplesPerStep = 0.25 * rate * 60.0 / 120.0;
    // The plain steps the note lasts: under swing a lone odd step is cut short by the late start it
    // waits for and an even one holds on into the odd step after it, so its repeats and gates share
    // that span and never run into the next step. A hit without a step is off the pattern's grid.
    const double span = step != nullptr ? grid.spanSteps (steps) : (double) steps;

    const double interval = tierRows.takeHitInterval (tier, time, samplesPerStep);

    const RenderTier& rt = ctx.snapshot->tiers[(std::size_t) tier];
    const SlotParams& slot = ctx.params->slots[(std::size_t) tier];
    const SlotModes& modes = ctx.modes[(std::size_t) tier];
    const double minGate = 0.004 * rate;

    if (modes.kind == TierKind::sample && rt.sample != nullptr)
    {
        const bool wholeHit = modes.play == PlayMode::hit && slot.length >= 0.999f;
        const double spacing = span * samplesPerStep / ratchets;

        for (int r = 0; r < ratchets; ++r)
        {
            const bool gatedByHit = r == 0 && fromHit && ratchets == 1;
            const std::int32_t id = wholeHit ? -1 : gatedByHit ? hitId : takeSerial();
            const std::int64_t at = time + (std::int64_t) std::trunc (r * samplesPerStep * span / ratchets);
            if (at < 0)
                continue;

            EngineEvent e;
            e.time = at;
            e.kind = EventKind::tierHit;
            e.tier = (std::uint8_t) tier;
            e.semitones = (std::int8_t) std::clamp (semitones, -127, 127);
            e.id = id;
            e.note = note;
            e.velocity = (r == 0 ? 1.0f : 0.8f) * velocity * strength;
            insertEvent (e);

            if (wholeHit || (gatedByHit && slot.length >= 0.999f))
                continue;
            const double gate = gatedByHit ? slot.length * interval : slot.length * spacing;
            queueTierNoteOff (at + (std::int64_t) std::trunc (std::max (gate, minGate)), tier, id);
        }
        return;
    }

    if (modes.kind != TierKind::track || instrument)
        return;

    // A tier that is the track itself: ghost voices of the delayed track.
    const float cutoff
        = slot.tone < 0.0f ? 180.0f * std::pow (110.0f, std::clamp (slot.tone + 1.0f, 0.0f, 1.0f)) : 20000.0f;

    if (modes.play == PlayMode::gate || modes.play == PlayMode::chop)
    {
        // Gate replays the track from the hit itself, Chop from the latest guide hit before it.
        std::int64_t source = time;
        if (modes.play == PlayMode::chop)
        {
            std::int64_t h = 0;
            if (guideInput.latestHitWithin (time + samplesOf (0.004, rate), samplesOf (2.0, rate), h))
                source = h;
        }
        EngineEvent e;
        e.time = time;
        e.kind = EventKind::ghostStart;
        e.source = source;
        e.pitch = slot.pitch;
        e.gain = (0.6f + 0.4f * strength) * slot.gain * velocity;
        panGains (slot.pan, e.gainL, e.gainR);
        e.cutoff = cutoff;
        e.attack = slot.attack;
        e.hold = -1.0f;
        e.release = std::max (slot.release, 0.004f);
        e.voiceId = hitId;
        e.followNotes = (note >= 0 && slot.notes) ? 1 : 0;
        e.gated = 1;
        e.ghostTier = (std::uint8_t) tier;
        e.targetNote = (float) note + slot.pitch;
        insertEvent (e);

        // A held ghost needs something to end it: its length, or, for a hit that has no end of its
        // own (a pattern step), the step's length.
        double gate = -1.0;
        if (slot.length < 0.999f)
            gate = slot.length * interval;
        else if (!fromHit)
            gate = slot.length * (float) span * samplesPerStep;
        if (gate >= 0.0)
            queueTierNoteOff (time + (std::int64_t) std::trunc (std::max (gate, minGate)), tier, hitId);
        return;
    }

    // Hit: short ghost notes of the track, ratcheted.
    const float p = std::clamp ((ctx.params->width * 1.2f + 0.4f) * slot.pan, -1.0f, 1.0f);
    const double stepSeconds = samplesPerStep / rate;
    const double duration = (0.85 * slot.length + 0.15) * span * stepSeconds;
    const double each = ratchets >= 2 ? duration / ratchets : duration;
    const float base = velocity * slot.gain;
    const bool resample = modes.warp == WarpMode::repitch;
    const float pitch = slot.pitch + (float) semitones;

    if (fromHit)
    {
        for (int r = 0; r < ratchets; ++r)
        {
            EngineEvent e;
            e.time = time + (std::int64_t) std::trunc (stepSeconds * r * span * rate / ratchets);
            e.kind = EventKind::ghostStart;
            e.source = time;
            e.resample = resample ? 1 : 0;
            // Reversed, the ghost plays the stretch since the latest guide hit backwards.
            std::int64_t h = 0;
            if (slot.reverse && guideInput.latestHitWithin (time - samplesOf (0.02, rate), samplesOf (4.0, rate), h))
            {
                e.source = h;
                e.reverse = 1;
                e.resample = 1;
                e.length = (std::int32_t) std::trunc (
                    std::min (std::pow (2.0, pitch / 12.0) * rate * each, (double) (time - h)));
            }
            e.pitch = pitch;
            e.gain = (r == 0 ? 1.0f : 0.8f) * base;
            panGains (p, e.gainL, e.gainR);
            e.cutoff = cutoff;
            e.attack = 0.0008f;
            e.hold = (float) (0.6 * each);
            e.release = (float) std::max (0.4 * each, 0.008);
            e.voiceId = -1;
            e.ghostTier = (std::uint8_t) tier;
            insertEvent (e);
        }
        return;
    }

    std::int64_t h = 0;
    if (!guideInput.latestHitWithin (time - samplesOf (0.012, rate), samplesOf (8.0, rate), h))
        return;
    for (int r = 0; r < ratchets; ++r)
        pushEvent (tier, time + (std::int64_t) std::trunc (r * duration * rate / ratchets), h, slot.reverse, resample,
                   pitch, r == 0 ? base : 0.8f * base, p, cutoff, (float) each);
}

//==================================================================================================
void Engine::pushEvent (int tier, std::int64_t time, std::int64_t source, bool reverse, bool resample, float semitones,
                        float gain, float pan, float cutoff, float duration) noexcept
{
    if (events.full())
        return;
    const double ratio = std::pow (2.0, (double) semitones / 12.0);
    EngineEvent e;
    e.time = time;
    e.kind = EventKind::ghostStart;
    e.source = source;
    e.pitch = semitones;
    e.gain = gain;
    panGains (pan, e.gainL, e.gainR);
    e.cutoff = cutoff;
    e.attack = 0.001f;
    e.hold = 0.55f * duration;
    e.release = std::max (0.45f * duration, 0.01f);
    e.length = (std::int32_t) std::clamp (std::trunc ((double) duration * rate * ratio), 0.0, 2147483647.0);
    e.voiceId = -1;
    e.reverse = reverse ? 1 : 0;
    e.resample = (reverse || resample) ? 1 : 0;
    e.ghostTier = (std::uint8_t) std::clamp (tier, 0, slotCount - 1);
    e.targetNote = 60.0f;
    insertEvent (e);
}
} // namespace tier
