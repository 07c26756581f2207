// Event dispatch and ghost voices: what each queued event does when the render position reaches
// it (tier hits become voice starts or gate and pitch changes, note-offs and hit ends release what
// carries their id, a track-effect event switches the fill effect, a stop releases everything),
// and the ghost voices that replay the delayed track. Audio thread only; no locks, no allocation.
#include "engine/Engine.h"

#include "engine/PlaybackRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tier
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;

/** Catmull-Rom interpolation of four neighbours at fraction t between p1 and p2. */
inline float catmullRom (float p0, float p1, float p2, float p3, float t) noexcept
{
    return p1
        + t
        * (0.5f * (p2 - p0) + t * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3 + t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
}

inline double frac (double x) noexcept
{
    return x - std::floor (x);
}
} // namespace

//==================================================================================================
void Engine::readTrackDelay (double position, float& left, float& right) const noexcept
{
    left = right = 0.0f;
    if (delayL.empty() || !std::isfinite (position))
        return;
    const double fl = std::floor (position);
    const auto i = (std::int64_t) std::clamp (fl, -4.0e18, 4.0e18);
    const auto t = (float) (position - fl);
    const auto at = [this] (std::int64_t k) { return (std::size_t) (k & delayMask); };
    const std::size_t a = at (i - 1), b = at (i), c = at (i + 1), d = at (i + 2);
    left = catmullRom (delayL[a], delayL[b], delayL[c], delayL[d], t);
    right = catmullRom (delayR[a], delayR[b], delayR[c], delayR[d], t);
}

void Engine::readTrackShifted (double& phase, int window, float& left, float& right, double position,
                               double ratio) const noexcept
{
    if (!std::isfinite (ratio) || std::abs (ratio - 1.0) < 0.000001)
    {
        readTrackDelay (position, left, right);
        phase = 0.0;
        return;
    }
    const double w = (double) std::max (1, window);
    const double d = std::abs (ratio - 1.0);
    const double base = position + std::max (0.0, std::min (0.3 * w * d, (double) (clock - 3) - position));
    left = right = 0.0f;
    for (int head = 0; head < 2; ++head)
    {
        const double f = frac (phase + (head == 0 ? 0.0 : 0.5));
        const double u = ratio > 1.0 ? 1.0 - f : f;
        const double s = std::sin (3.14159265358979323846 * f);
        const auto weight = (float) (s * s);
        float l, r;
        readTrackDelay (base - u * w * d, l, r);
        left += l * weight;
        right += r * weight;
    }
    phase = frac (phase + 1.0 / w);
}

float Engine::guidePitchAt (std::int64_t position) const noexcept
{
    const PitchTracker& tracker = pitchTrackers[0];
    const std::int64_t newest = tracker.historyPos;
    const std::int64_t perHop = std::max<std::int64_t> (1, (std::int64_t) tracker.decimation * tracker.hop);
    if (position >= 0 && newest >= 0)
    {
        const std::int64_t h = std::min (position / perHop, newest);
        if (newest - h <= 4000)
        {
            const float p = tracker.history[(std::size_t) (h & (PitchTracker::historySize - 1))];
            if (p >= 0.0f)
                return p;
        }
    }
    return (float) guideNote;
}

//==================================================================================================
void Engine::handleEvent (const EngineEvent& e, std::int64_t renderTime, const BlockParams& params,
                          const RenderSnapshot* snapshot) noexcept
{
    switch (e.kind)
    {
    case EventKind::ghostStart:
        startGhost (e, renderTime);
        break;
    case EventKind::tierHit:
        if (snapshot != nullptr)
            handleTierHit (e, renderTime, params, *snapshot);
        break;
    case EventKind::tierNoteOff:
        if (e.id >= 0 && e.tier < slotCount)
            releaseById (e.tier, e.id);
        break;
    case EventKind::hitEnd:
        if (e.id >= 0)
            for (int row = 0; row < slotCount; ++row)
                releaseById (row, e.id);
        break;
    case EventKind::trackFx:
    {
        previousFx = fx;
        fxFadeRemaining = fxFadeLength;
        TrackFxState next;
        next.active = e.fxOp != 0;
        next.segment.op = e.fxOp;
        next.segment.a = e.fxA;
        next.segment.b = e.fxB;
        next.start = renderTime;
        next.length = std::max<std::int64_t> (1, e.fxLength);
        next.fillId = e.fillId;
        next.amount = e.fxAmount;
        next.samplesPerBeat = e.samplesPerBeat;
        next.samplesPerBar = e.samplesPerBar;
        next.shifterPhase = 0.0;
        next.filterState.fill (0.0f);
        next.gateLevel = 1.0f;
        fx = next;
        break;
    }
    case EventKind::stopAll:
        stopEverything (e);
        break;
    default:
        break;
    }
}

void Engine::releaseById (int row, std::int32_t id) noexcept
{
    TierVoices& voices = rows[(std::size_t) row];
    int kept = 0;
    for (int i = 0; i < std::min (voices.heldCount, TierVoices::voiceCount); ++i)
        if (voices.heldIds[i] != id)
            voices.heldIds[kept++] = voices.heldIds[i];
    voices.heldCount = kept;

    for (Voice& v : voices.voices)
        if (v.active != 0 && v.looping == 0 && v.noteId == id)
            v.releaseRequested = 1;

    for (GhostVoice& g : ghosts)
        if (g.active && g.ghostTier == row && (g.voiceId == id || g.holdId == id))
            g.releasing = true;
}

void Engine::stopEverything (const EngineEvent& stop) noexcept
{
    const auto ghostRelease = (float) std::exp (-6.9 / (0.012 * sampleRate));
    for (GhostVoice& g : ghosts)
        if (g.active)
        {
            g.releasing = true;
            g.releaseCoef = ghostRelease;
        }

    for (TierVoices& row : rows)
    {
        for (Voice& v : row.voices)
        {
            if (v.active == 0)
                continue;
            if (v.looping != 0)
            {
                v.gain *= row.gateLevel;
                v.looping = 0;
            }
            if (v.fadeCountdown <= 0)
                v.fadeCountdown = v.fadeFrames;
        }
        row.heldCount = 0;
        row.gateLevel = 0.0f;
        row.loopVoice = -1;
        row.lastSlice = -1;
        row.lastCycle = -1;
        row.freeBeatValid = 0;
    }

    // Starts queued before the stop (ratchets, ghost notes, answers still in the look-ahead) belong
    // to the music that stopped; whatever was queued after it stays.
    const std::uint64_t stopSequence = stop.sequence;
    events.removeIf (
        [stopSequence] (const EngineEvent& q)
        { return q.sequence < stopSequence && (q.kind == EventKind::tierHit || q.kind == EventKind::ghostStart); });
}

//==================================================================================================
void Engine::handleTierHit (const EngineEvent& e, std::int64_t r, const BlockParams& params,
                            const RenderSnapshot& snapshot) noexcept
{
    const int k = e.tier;
    if (k >= slotCount)
        return;
    const RenderTier& rt = snapshot.tiers[(std::size_t) k];
    const SlotParams& slot = params.slots[(std::size_t) k];
    TierVoices& row = rows[(std::size_t) k];

    // 1. A tier that is the track itself: retune its running ghost.
    if (rt.kind == 2)
    {
        for (GhostVoice& g : ghosts)
            if (g.active && g.voiceId == e.id)
            {
                g.targetNote = slot.pitch + (float) e.note;
                if (e.holdId >= 0)
                    g.holdId = e.holdId;
            }
        return;
    }

    // 2. A live sample tier, with its region bounded by the sample it plays.
    if (rt.kind != 1 || rt.sample == nullptr || !slot.on || params.mode != 0)
        return;
    const SampleData& sample = *rt.sample;
    const int available
        = std::max (0, std::min (sample.numFrames, (int) std::min (sample.left.size(), sample.right.size())));
    const int start = std::clamp (rt.start, 0, available);
    const int end = std::clamp (rt.end, start, available);
    if (end - start < 16)
        return;
    const int frames = end - start;

    // 3. Play and warp.
    const int play = resolvedPlay (slot, sample);
    const int warp = resolvedHitWarp (slot, rt, sample, play);

    // 4. Note: the hit's own, or with notes followed the latest guide note up to now.
    int note = e.note;
    if (slot.notes && note < 0)
    {
        const std::int64_t limit = r + (std::int64_t) std::trunc (0.003 * sampleRate);
        for (int q = noteHitCount - 1; q >= 0; --q)
            if (noteHits[(std::size_t) q].time <= limit)
            {
                note = noteHits[(std::size_t) q].note;
                break;
            }
    }

    // 5. Level and counters.
    const float level = velocityToLevel (e.velocity);
    const int hitsBefore = row.hitCount;
    row.hitCount = hitsBefore < std::numeric_limits<std::int32_t>::max() ? hitsBefore + 1 : 0;
    lastTierActivity = r;

    // 6. Position in the tier's loop.
    const double loopBeats = std::isfinite (rt.loopBeats) ? std::max (rt.loopBeats, 0.25) : 4.0;
    double phase = 0.0;
    if (historyCount > 0)
    {
        const PositionSegment* found = nullptr;
        for (int q = 0; q < historyCount && found == nullptr; ++q)
        {
            const auto& s = positionHistory[(std::size_t) ((historyWrite - 1 - q + 2 * positionHistorySize)
                                                           % positionHistorySize)];
            if (s.start <= r)
                found = &s;
        }
        double pos = row.freeBeat;
        if (found != nullptr && found->playing && found->samplesPerBeat > 0.0)
            pos = found->positionAt (r);
        if (std::isfinite (pos))
            phase = (pos - std::floor (pos / loopBeats) * loopBeats) / loopBeats;
    }

    const float keyMove = (float) keyShift (effectiveKey (params.keyRoot, params.scale, detectedKey), sample.key);
    const float rootNote = std::isfinite (rt.rootNote) ? rt.rootNote : 60.0f;
    const auto foldIf = [&slot] (float d) { return slot.fold ? foldOctaves (d) : d; };
    const auto hitWarp = [&] (float pitch)
    { return (warp == 4 && std::abs (pitch) < 0.01f && std::abs (slot.formant) < 0.01f) ? 1 : warp; };

    const VoiceSlotSettings settings { slot.reverse, slot.attack, slot.release };
    const VoiceEngines engines = voiceEngines (k);

    if (play == 2)
    {
        // Chop: each hit plays the next slice (or the one the order picks), cutting the previous.
        const bool sliced = rt.sliceCount > 0;
        const int count = boundedSliceCount (rt);
        const int i = std::clamp (
            chopSliceIndex (slot.order, rt, hitsBefore, note, phase, start, frames, params.seed, k), 0, count - 1);
        const int sliceStart = sliced ? std::clamp ((int) rt.slices[(std::size_t) i], start, end) : start;
        const int sliceEnd
            = (sliced && i + 1 < count) ? std::clamp ((int) rt.slices[(std::size_t) i + 1], sliceStart, end) : end;
        const float slicePitch = sliced ? rt.slicePitch[(std::size_t) i] : -1.0f;
        const int n = slot.order == 2 ? -1 : note;

        float pitch = (float) e.semitones + slot.pitch;
        float target = -1.0f;
        if (slot.notes && n >= 0)
        {
            const float base = (std::isfinite (slicePitch) && slicePitch >= 0.0f) ? slicePitch : rootNote;
            pitch += foldIf ((float) n - base);
            target = base;
        }
        else if (slot.keyMatch)
        {
            pitch += keyMove;
        }
        releaseVoices (k, false);
        tier::startVoice (row, engines, &sample, settings, hitWarp (pitch), sliceStart,
                          std::clamp (pitch, -36.0f, 36.0f), target, level, 1.0, sliceEnd, e.id, false, i);
        currentSlice[(std::size_t) k].store (i, std::memory_order_relaxed);
        return;
    }

    if (play == 1)
    {
        // Gate: the looping voice of the tier render opens while something holds it.
        if (e.id >= 0 && row.heldCount < TierVoices::voiceCount)
            row.heldIds[row.heldCount++] = e.id;
        row.heldLevel = level;

        float ref = -1.0f;
        const std::int64_t span = (std::int64_t) std::trunc (0.15 * sampleRate);
        if (slot.notes && note >= 0 && span >= 1 && !sample.framePitch.empty())
        {
            const std::int64_t hop = std::max<std::int32_t> (1, sample.pitchHop);
            const std::int64_t total = (std::int64_t) sample.framePitch.size();
            const std::int64_t p = start + (std::int64_t) std::trunc (std::clamp (phase, 0.0, 1.0) * frames);
            const std::int64_t i0 = std::max<std::int64_t> (0, p / hop);
            const std::int64_t i1 = std::min ((p + span) / hop + 1, total);
            if (i1 > i0)
            {
                const std::int64_t step = std::max<std::int64_t> (0, (i1 - i0) / 256) + 1;
                float values[256];
                int count = 0;
                for (std::int64_t f = i0; f < i1 && count < 256; f += step)
                    if (sample.framePitch[(std::size_t) f] >= 0.0f)
                        values[count++] = sample.framePitch[(std::size_t) f];
                if (count >= 2 && 3 * (std::int64_t) count >= (i1 - i0) / step)
                {
                    std::nth_element (values, values + count / 2, values + count);
                    ref = values[count / 2];
                }
            }
        }

        float pitch = (float) e.semitones + slot.pitch;
        if (slot.notes && note >= 0)
        {
            const float base = ref >= 0.0f ? ref : rootNote;
            pitch += foldIf ((float) note - base);
            row.loopTargetNote = base;
        }
        else if (slot.keyMatch)
        {
            pitch += keyMove;
            row.loopTargetNote = -1.0f;
        }
        row.pitchTarget = std::clamp (pitch, -36.0f, 36.0f);
        if (!(row.pitchLatched != 0 && slot.glide > 0.0005f))
        {
            row.pitchNow = row.pitchTarget;
            row.pitchLatched = 1;
        }
        return;
    }

    // Hit (and any other play value): the region from the slot's start, whole.
    float pitch = (float) e.semitones + slot.pitch;
    float target = -1.0f;
    if (note >= 0 && slot.notes)
    {
        pitch += foldIf ((float) note - rootNote);
        target = rootNote;
    }
    else if (slot.keyMatch)
    {
        pitch += keyMove;
    }
    const int w = hitWarp (pitch);
    if (w == 3 || w == 4)
        releaseVoices (k, false);
    const float startFraction = std::isfinite (slot.start) ? std::clamp (slot.start, 0.0f, 0.95f) : 0.0f;
    const int from = start + (int) std::trunc ((double) frames * startFraction);
    tier::startVoice (row, engines, &sample, settings, w, from, std::clamp (pitch, -36.0f, 36.0f), target, level, 1.0,
                      end, e.id, false, -1);
}

//==================================================================================================
void Engine::startGhost (const EngineEvent& e, std::int64_t r) noexcept
{
    if (delayL.empty())
        return;

    // 1. A free slot, else the quietest ghost that is not held.
    int slot = -1;
    for (int i = 0; i < ghostVoiceCount && slot < 0; ++i)
        if (!ghosts[(std::size_t) i].active)
            slot = i;
    if (slot < 0)
    {
        float lowest = 0.0f;
        for (int i = 0; i < ghostVoiceCount; ++i)
        {
            const GhostVoice& g = ghosts[(std::size_t) i];
            if (g.hold < 0.0f)
                continue;
            const float level = g.envelope * g.gain;
            if (slot < 0 || level < lowest)
            {
                slot = i;
                lowest = level;
            }
        }
        if (slot < 0)
            return;
    }

    // 4 (checked first so a refused start leaves the slot untouched). A reverse ghost needs at
    // least 64 samples of written track behind its source.
    std::int32_t length = e.length;
    if (e.reverse != 0)
    {
        const std::int64_t avail = std::min<std::int64_t> (clock - e.source - 2, e.length);
        if (avail < 64)
            return;
        length = (std::int32_t) std::max<std::int64_t> (0, avail);
    }

    const double rate = sampleRate;
    GhostVoice& g = ghosts[(std::size_t) slot];
    g = GhostVoice {};
    g.active = true;
    g.releasing = false;
    g.source = e.source;
    g.pitch = e.pitch;
    g.gain = std::isfinite (e.gain) ? e.gain : 0.0f;
    g.gainL = e.gainL;
    g.gainR = e.gainR;
    g.cutoff = e.cutoff;
    g.attack = e.attack;
    g.hold = e.hold;
    g.release = e.release;
    g.length = length;
    g.voiceId = e.voiceId;
    g.holdId = e.holdId;
    g.reverse = e.reverse != 0;
    g.resample = e.resample != 0;
    g.followNotes = e.followNotes != 0;
    g.gated = e.gated != 0;
    g.ghostTier = (std::uint8_t) std::min<int> (e.ghostTier, slotCount - 1);
    g.targetNote = e.targetNote;
    g.start = r;
    g.envelope = 0.0f;
    g.shifterState = 0.0;
    g.ratio = std::pow (2.0, std::clamp ((double) e.pitch, -48.0, 48.0) / 12.0);

    if (g.followNotes)
    {
        const double d = (double) g.targetNote - (double) guidePitchAt (g.source);
        g.ratio = d < -24.0 ? 0.25 : std::pow (2.0, std::min (d, 24.0) / 12.0);
    }

    g.attackStep = (float) (1.0 / std::max (16.0, (double) g.attack * rate));
    g.releaseCoef = (float) std::exp (-6.9 / std::max (32.0, (double) g.release * rate));
    g.end = g.hold < 0.0f ? std::numeric_limits<std::int64_t>::max()
                          : r + (std::int64_t) std::trunc ((double) g.hold * rate);
    const double cutoff = std::isfinite (g.cutoff) ? std::clamp ((double) g.cutoff, 40.0, 20000.0) : 20000.0;
    g.filterCoef = (float) (1.0 - std::exp (-twoPi * cutoff / rate));
}

void Engine::renderGhosts (std::int64_t renderTime, int n, const BlockParams& params, float* mixL, float* mixR) noexcept
{
    const double rate = sampleRate;
    const RenderSnapshot* snapshot = lastSnapshot;
    const std::int64_t newest = clock - 3;

    for (GhostVoice& g : ghosts)
    {
        if (!g.active)
            continue;
        lastTierActivity = renderTime;

        // A held ghost of a tier that is no longer the track, or was switched off, lets go.
        if (g.hold < 0.0f && !g.releasing && g.ghostTier < 4)
        {
            const bool live
                = snapshot != nullptr && snapshot->tiers[g.ghostTier].kind == 2 && params.slots[g.ghostTier].on;
            if (!live)
                g.releasing = true;
        }

        const SlotParams& slot = params.slots[std::min<int> (g.ghostTier, slotCount - 1)];
        double glide = slot.glide > 0.0f ? (double) slot.glide : 0.015;
        glide = std::max (glide, 0.0005);
        const double follow = std::min (1.0, 32.0 * (1.0 - std::exp (-1.0 / (glide * rate))));
        const int window = (int) std::trunc ((g.gated ? 0.046 : 0.016) * rate);

        for (int j = 0; j < n; ++j)
        {
            const std::int64_t t = renderTime + j;
            const std::int64_t e = t - g.start;
            if (e < 0)
                continue;

            if (t >= g.end)
                g.releasing = true;
            if (g.releasing)
            {
                g.envelope *= g.releaseCoef;
                if (g.envelope < 0.0001f)
                {
                    g.active = false;
                    break;
                }
            }
            else
            {
                g.envelope = std::min (1.0f, g.envelope + g.attackStep);
            }

            float l = 0.0f, r = 0.0f;
            if (g.resample)
            {
                double q = g.reverse ? (double) g.source + g.length - (double) e * g.ratio
                                     : (double) g.source + (double) e * g.ratio;
                if (g.reverse && q <= (double) g.source)
                {
                    g.active = false;
                    break;
                }
                if (q > (double) newest)
                {
                    if (!g.releasing)
                    {
                        g.releasing = true;
                        g.releaseCoef = (float) std::exp (-6.9 / (0.004 * rate));
                    }
                    q = (double) newest;
                }
                readTrackDelay (q, l, r);
            }
            else
            {
                if (g.followNotes && e % 32 == 0)
                {
                    double d = (double) g.targetNote - (double) guidePitchAt (g.source + e);
                    d = std::isfinite (d) ? std::clamp (d, -240.0, 240.0) : 0.0;
                    if (params.slots[std::min<int> (g.ghostTier, slotCount - 1)].fold)
                    {
                        while (d > 6.5)
                            d -= 12.0;
                        while (d < -6.5)
                            d += 12.0;
                    }
                    const double target = d < -24.0 ? 0.25 : std::pow (2.0, std::min (d, 24.0) / 12.0);
                    if (std::isfinite (target))
                        g.ratio += (target - g.ratio) * (e == 0 ? 1.0 : follow);
                }
                readTrackShifted (g.shifterState, window, l, r, (double) (g.source + e), g.ratio);
            }

            g.filterL += g.filterCoef * (l - g.filterL);
            g.filterR += g.filterCoef * (r - g.filterR);
            const float level = g.envelope * g.gain;
            mixL[j] += g.filterL * level * g.gainL;
            mixR[j] += g.filterR * level * g.gainR;
        }
    }
}
} // namespace tier
