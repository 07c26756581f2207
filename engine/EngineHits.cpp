// Hit detection and scheduling: live audio hits are found here, every guide hit (audio, host MIDI
// or clip) is recorded for the editor, LEARN and the roll logic, and each tier's answer is queued
// as time-stamped events that the block loop hands to the event dispatch when they fall due.
// Audio thread only; nothing here locks or allocates.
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

void decideBand (PendingHit& h, const BandMeter& meter, std::int64_t position) noexcept
{
    const BandDecision decision = classifyHit (meter, position - h.onset);
    h.band = decision.band;
    h.withHat = decision.withHat ? 1 : 0;
}
} // namespace

//==================================================================================================
void Engine::detectLiveHits (std::int64_t position, int instance, const BlockParams& params,
                             const RenderSnapshot* snapshot, float sample, double beat, double samplesPerBeat) noexcept
{
    const int inst = instance != 0 ? 1 : 0;
    OnsetDetector& detector = onsetDetectors[(std::size_t) inst];
    BandMeter& meter = bandMeters[(std::size_t) inst];
    OpenHit& open = openHit[(std::size_t) inst];
    const double rate = sampleRate;

    updateBands (meter, sample);

    std::int64_t onset = 0;
    float strength = 0.0f;
    if (detectOnset (detector, position, onset, strength, sample, params.sense))
    {
        if (open.open != 0)
        {
            EngineEvent end;
            end.time = std::max (open.onset + 1, onset);
            end.kind = EventKind::hitEnd;
            end.id = open.hitId;
            insertEvent (end);
        }

        const std::int32_t id = takeSerial();
        if (pendingHitCount < maxPendingHits)
        {
            PendingHit& h = pendingHits[(std::size_t) pendingHitCount++];
            h.onset = onset;
            h.bandDue = onset + samplesOf (0.014, rate);
            h.dispatchDue
                = onset
                + std::max<std::int64_t> (
                      0, std::min<std::int64_t> (lookahead - samplesOf (0.012, rate), samplesOf (0.05, rate)));
            h.strength = strength;
            h.hitId = id;
            h.band = -1;
            h.instance = (std::uint8_t) inst;
        }
        open.open = 1;
        open.hitId = id;
        open.onset = onset;
        open.peak = detector.envelope;
    }
    else if (open.open != 0)
    {
        open.peak = std::max (open.peak, detector.envelope);
    }

    if (open.open != 0 && position - open.onset > samplesOf (0.02, rate) && detector.envelope < 0.22f * open.peak)
    {
        EngineEvent end;
        end.time = position;
        end.kind = EventKind::hitEnd;
        end.id = open.hitId;
        insertEvent (end);
        open.open = 0;
    }

    int i = 0;
    while (i < pendingHitCount)
    {
        PendingHit& h = pendingHits[(std::size_t) i];
        if (h.instance != inst)
        {
            ++i;
            continue;
        }
        if (h.band < 0 && h.bandDue <= position)
            decideBand (h, meter, position);
        if (h.dispatchDue > position)
        {
            ++i;
            continue;
        }

        if (h.band < 0)
            decideBand (h, meter, position);
        const PendingHit hit = h;
        for (int k = i + 1; k < pendingHitCount; ++k)
            pendingHits[(std::size_t) k - 1] = pendingHits[(std::size_t) k];
        --pendingHitCount;

        const float pitch = pitchAt (pitchTrackers[(std::size_t) inst], hit.onset + samplesOf (0.018, rate));
        const int note = pitch < 0.0f ? -1 : (int) std::lround (pitch);
        const double spb = samplesPerBeat > 0.0 ? samplesPerBeat : 24000.0;
        onGuideHit (hit.onset, note, hit.band, hit.hitId, 0, hit.strength, beat - (double) (position - hit.onset) / spb,
                    params, snapshot, hit.withHat != 0);
    }
}

//==================================================================================================
void Engine::onGuideHit (std::int64_t time, int note, int band, int hitId, int fromMidi, float strength, double beat,
                         const BlockParams& params, const RenderSnapshot* snapshot, bool withHat) noexcept
{
    if (note > 127)
        note = -1;

    // 1, 2. Histories for the gap and roll decisions and for note following.
    lastGuideHitTime = time;
    hitTimes[(std::size_t) hitTimeWrite] = HitTime { time, strength };
    hitTimeWrite = (hitTimeWrite + 1) % hitHistorySize;
    hitTimeCount = std::min (hitTimeCount + 1, hitHistorySize);

    if (note >= 0)
    {
        if (noteHitCount >= hitHistorySize)
        {
            for (int k = 1; k < noteHitCount; ++k)
                noteHits[(std::size_t) k - 1] = noteHits[(std::size_t) k];
            noteHitCount = hitHistorySize - 1;
        }
        int at = noteHitCount;
        while (at > 0 && noteHits[(std::size_t) at - 1].time > time)
        {
            noteHits[(std::size_t) at] = noteHits[(std::size_t) at - 1];
            --at;
        }
        noteHits[(std::size_t) at] = NoteHit { time, note };
        ++noteHitCount;

        if (guideModeInternal == guideMidiIn || guideModeInternal == guideClip)
            keyChroma[(std::size_t) (note % 12)] += strength + 0.5f;
    }

    // 3. The editor's hit list.
    hitFifo.push (
        TrackHit { beat, 0, (std::uint8_t) std::max (band, 0), (std::uint8_t) (note >= 0 ? note : 255), strength });

    // 4, 5. LEARN capture.
    if (snapshot == nullptr)
        return;
    const auto& pattern = snapshot->pattern;
    const double stepBeats = 4.0 / std::max (1, pattern.stepsPerBar);
    const int length = std::min (pattern.length, maxSteps);

    if (learnState.load (std::memory_order_acquire) == 2 && std::isfinite (beat))
    {
        const auto step = (std::int64_t) std::llround (beat / stepBeats) - learnStartStep;
        if (step >= 0 && step < length)
            learnFifo.push (
                LearnCapture { (std::int32_t) step, strength, (float) note, (std::uint8_t) (fromMidi != 0), 1.0f });
    }

    // 6, 7. Tier answers, on the TIERS page only.
    if (params.mode != 0 || length <= 0)
        return;

    const int stepIndex = nearestStepIndex (beat, stepBeats, params.swing, length);
    const double currentTempo = std::max (tempo.load (std::memory_order_relaxed), 20.0);
    const double samplesPerStep = stepBeats * sampleRate * 60.0 / currentTempo;

    for (int k = 0; k < 4; ++k)
    {
        const RenderTier& rt = snapshot->tiers[(std::size_t) k];
        const SlotParams& slot = params.slots[(std::size_t) k];
        if (rt.kind == 0 || !slot.on)
            continue;
        // A hat struck with a kick or snare reaches the high-band tiers as well; a tier that takes
        // any band answers the hit once.
        if (!(slot.band == 0 || slot.band == band || band < 0 || (withHat && slot.band == 3)))
            continue;

        const Step* step = nullptr;
        switch (slot.trig)
        {
        case 0: // Free: a tier that is the track itself follows the guide's notes
        {
            if (rt.kind != 2 || !slot.notes || instrument || note < 0)
                break;
            const std::int32_t ghostId = -7 - k;
            bool running = false;
            for (const GhostVoice& g : ghosts)
                running = running || (g.active && g.voiceId == ghostId && g.hold < 0.0f && !g.releasing);
            for (int q = 0; q < events.size() && !running; ++q)
                running = events[q].kind == EventKind::ghostStart && events[q].voiceId == ghostId;

            EngineEvent e;
            e.time = time;
            e.holdId = hitId;
            if (running)
            {
                e.kind = EventKind::tierHit;
                e.tier = (std::uint8_t) k;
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
                e.ghostTier = (std::uint8_t) k;
                e.targetNote = slot.pitch + (float) note;
            }
            insertEvent (e);
            rows[(std::size_t) k].lastHitTime = time;
            continue; // a Free answer is not listed as a tier trigger
        }
        case 1:
            break;
        case 2:
            if (rt.kind != 2)
                continue;
            [[fallthrough]];
        case 3:
            if (!wasPlaying || rt.steps[(std::size_t) stepIndex].on == 0)
                continue;
            step = &rt.steps[(std::size_t) stepIndex];
            break;
        default:
            continue;
        }
        if (slot.trig == 0)
            continue;

        scheduleTierHit (k, time, hitId, note, step, strength, samplesPerStep, true, params, *snapshot);
        hitFifo.push (
            TrackHit { beat, 1, (std::uint8_t) k, signedByte (step != nullptr ? step->semitones : 0), strength });
    }
}

//==================================================================================================
void Engine::scheduleTierHit (int tier, std::int64_t time, int hitId, int note, const Step* step, float strength,
                              double samplesPerStep, bool fromHit, const BlockParams& params,
                              const RenderSnapshot& snapshot) noexcept
{
    if (tier < 0 || tier >= 4)
        return;
    const double rate = sampleRate;
    const int ratchets = std::max (1, step != nullptr ? (int) step->ratchets : 1);
    const int steps = std::max (1, step != nullptr ? (int) step->length : 1);
    const int semitones = step != nullptr ? (int) step->semitones : 0;
    const float velocity = step != nullptr ? step->velocity : 1.0f;
    if (!(samplesPerStep > 0.0) || !std::isfinite (samplesPerStep))
        samplesPerStep = 0.25 * rate * 60.0 / 120.0;

    TierVoices& row = rows[(std::size_t) tier];
    const double interval = hitInterval (time - row.lastHitTime, rate, samplesPerStep);
    row.lastHitTime = time;

    const RenderTier& rt = snapshot.tiers[(std::size_t) tier];
    const SlotParams& slot = params.slots[(std::size_t) tier];
    const double minGate = 0.004 * rate;

    if (rt.kind == 1 && rt.sample != nullptr)
    {
        const int play = resolvedPlay (slot, *rt.sample);
        const bool wholeHit = play == 3 && slot.length >= 0.999f;
        const double spacing = steps * samplesPerStep / ratchets;

        for (int r = 0; r < ratchets; ++r)
        {
            const bool gatedByHit = r == 0 && fromHit && ratchets == 1;
            const std::int32_t id = wholeHit ? -1 : gatedByHit ? hitId : takeSerial();
            const std::int64_t at = time + (std::int64_t) std::trunc (r * samplesPerStep * steps / ratchets);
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

    if (rt.kind != 2 || instrument)
        return;

    // A tier that is the track itself: ghost voices of the delayed track.
    const int play = slot.play == 0 ? 3 : slot.play;
    const float cutoff
        = slot.tone < 0.0f ? 180.0f * std::pow (110.0f, std::clamp (slot.tone + 1.0f, 0.0f, 1.0f)) : 20000.0f;

    auto latestHitWithin = [this] (std::int64_t reference, std::int64_t maxAge, std::int64_t& found)
    {
        bool any = false;
        for (int q = 0; q < hitTimeCount; ++q)
        {
            const std::int64_t h = hitTimes[(std::size_t) q].time;
            const std::int64_t age = reference - h;
            if (age >= 0 && age <= maxAge && (!any || h > found))
            {
                found = h;
                any = true;
            }
        }
        return any;
    };

    if (play == 1 || play == 2)
    {
        std::int64_t source = time;
        if (play == 2)
        {
            std::int64_t h = 0;
            if (latestHitWithin (time + samplesOf (0.004, rate), samplesOf (2.0, rate), h))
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
            gate = slot.length * steps * samplesPerStep;
        if (gate >= 0.0)
        {
            queueTierNoteOff (time + (std::int64_t) std::trunc (std::max (gate, minGate)), tier, hitId);
        }
        return;
    }

    // Hit: short ghost notes of the track, ratcheted.
    const float p = std::clamp ((params.width * 1.2f + 0.4f) * slot.pan, -1.0f, 1.0f);
    const double stepSeconds = samplesPerStep / rate;
    const double duration = (0.85 * slot.length + 0.15) * steps * stepSeconds;
    const double each = ratchets >= 2 ? duration / ratchets : duration;
    const float base = velocity * slot.gain;
    const bool resample = slot.warp == 1;
    const float pitch = slot.pitch + (float) semitones;

    if (fromHit)
    {
        for (int r = 0; r < ratchets; ++r)
        {
            EngineEvent e;
            e.time = time + (std::int64_t) std::trunc (stepSeconds * r * steps * rate / ratchets);
            e.kind = EventKind::ghostStart;
            e.source = time;
            e.resample = resample ? 1 : 0;
            std::int64_t h = 0;
            if (slot.reverse && latestHitWithin (time - samplesOf (0.02, rate), samplesOf (4.0, rate), h))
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
    if (!latestHitWithin (time - samplesOf (0.012, rate), samplesOf (8.0, rate), h))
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
    e.length = (std::int32_t) std::clamp (std::trunc ((double) duration * sampleRate * ratio), 0.0, 2147483647.0);
    e.voiceId = -1;
    e.reverse = reverse ? 1 : 0;
    e.resample = (reverse || resample) ? 1 : 0;
    e.ghostTier = (std::uint8_t) std::clamp (tier, 0, 4);
    e.targetNote = 60.0f;
    insertEvent (e);
}
} // namespace tier
