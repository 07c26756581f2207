// Ghost voices: each replays the delayed track from its source with its own envelope, a pitch by
// playback speed (resample) or by the two-head delay-line shifter (which can follow the guide's
// notes), a one-pole low-pass and pan gains.
#include "engine/GhostVoices.h"

#include "dsp/OctaveFold.h"
#include "engine/DelayedTrack.h"
#include "engine/GuideInput.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tier
{
namespace
{
// Ghosts live in a fixed pool that start() fills from queued events and render() plays into the
// mix, one sample at a time. start() turns times and pitch into per-sample steps and ratios using
// the rate set by reset(), so reset() has to come first. releaseById(), stopAll() and a passed end
// only mark a ghost as releasing; render() then fades it and clears `active`, which frees the slot
// for a later start().
constexpr double twoPi = 6.283185307179586476925;
} // namespace

void GhostVoices::reset (double sampleRate) noexcept
{
    rate = sampleRate;
    for (GhostVoice& g : ghosts)
        g = GhostVoice {};
}

void GhostVoices::start (const EngineEvent& e, std::int64_t r, const DelayedTrack& track,
                         const GuideInput& guide) noexcept
{
    if (track.empty())
        return;

    // A free slot, else the quietest ghost that is not held.
    int slot = -1;
    for (int i = 0; i < ghostVoiceCount && slot < 0; ++i)
        if (!ghosts[(std::size_t) i].active)
            slot = i;
    if (slot < 0)
    {
        // Level is envelope times gain, and a tie keeps the lower index. If all 32 ghosts are
        // held, no slot is found and the new ghost is dropped.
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

    // Checked before the slot is touched, so a refused start leaves it as it was: a reverse ghost
    // needs at least 64 samples of written track behind its source.
    std::int32_t length = e.length;
    if (e.reverse != 0)
    {
        // With the track ending at 10000, a source at 9000 and a queued length of 2000, 998
        // samples are available. A queued length below 64 is refused as well.
        const std::int64_t avail = std::min<std::int64_t> (track.end() - e.source - 2, e.length);
        if (avail < 64)
            return;
        length = (std::int32_t) std::max<std::int64_t> (0, avail);
    }

    GhostVoice& g = ghosts[(std::size_t) slot];
    // Clears the filter memory, shifter state and ids of the ghost that had the slot, so nothing
    // of it carries into the new one.
    g = GhostVoice {};
    g.active = true;
    g.releasing = false;
    g.source = e.source;
    g.pitch = e.pitch;
    // A gain that is not finite would spread into the mix and upset the level comparison above, so
    // it counts as silence.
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
    // Semitones to speed: 12 gives 2.0, -12 gives 0.5.
    g.ratio = std::pow (2.0, std::clamp ((double) e.pitch, -48.0, 48.0) / 12.0);

    if (g.followNotes)
    {
        // Following notes replaces the ratio from `pitch` with the distance from the guide to the
        // target, kept between 0.25 and 4 (two octaves either way).
        const double d = (double) g.targetNote - (double) guide.guidePitchAt (g.source);
        g.ratio = d < -24.0 ? 0.25 : std::pow (2.0, std::min (d, 24.0) / 12.0);
    }

    g.attackStep = (float) (1.0 / std::max (16.0, (double) g.attack * rate));
    // exp(-6.9) is about 0.001, so the envelope falls by 60 dB over the release time. At 48 kHz,
    // 0.05 s makes 2400 samples; render() frees the ghost below 0.0001, about a third later still.
    g.releaseCoef = (float) std::exp (-6.9 / std::max (32.0, (double) g.release * rate));
    g.end = g.hold < 0.0f ? std::numeric_limits<std::int64_t>::max()
                          : r + (std::int64_t) std::trunc ((double) g.hold * rate);
    const double cutoff = std::isfinite (g.cutoff) ? std::clamp ((double) g.cutoff, 40.0, 20000.0) : 20000.0;
    g.filterCoef = (float) (1.0 - std::exp (-twoPi * cutoff / rate));
}

bool GhostVoices::render (std::int64_t renderTime, int n, const BlockContext& ctx, const DelayedTrack& track,
                          const GuideInput& guide, float* mixL, float* mixR) noexcept
{
    const BlockParams& params = *ctx.params;
    const RenderSnapshot* snapshot = ctx.snapshot;
    const std::int64_t newest = track.end() - 3;
    bool any = false;

    for (GhostVoice& g : ghosts)
    {
        if (!g.active)
            continue;
        any = true;

        // A held ghost of a tier that is no longer the track, or was switched off, lets go.
        if (g.hold < 0.0f && !g.releasing && g.ghostTier < tierCount)
        {
            // Without a snapshot no tier counts as live, so held ghosts release then too.
            const bool live = snapshot != nullptr && tierKindOf (snapshot->tiers[g.ghostTier]) == TierKind::track
                && params.slots[g.ghostTier].on;
            if (!live)
                g.releasing = true;
        }

        const SlotParams& slot = params.slots[std::min<int> (g.ghostTier, slotCount - 1)];
        double glide = slot.glide > 0.0f ? (double) slot.glide : 0.015;
        glide = std::max (glide, 0.0005);
        // The share of the remaining distance the ratio covers at each 32-sample update. A 15 ms
        // glide at 48 kHz gives about 0.044; the cap at 1 keeps very short glides from
        // overshooting.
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
                // Falls from whatever level the envelope has reached, so a release during the
                // attack makes no jump.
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
                // Computed from the ghost's age rather than accumulated, which relies on the ratio
                // staying fixed in this mode. In reverse, source 1000, length 500 and ratio 2
                // start at 1500 and reach the source after 250 samples, where the ghost ends.
                double q = g.reverse ? (double) g.source + g.length - (double) e * g.ratio
                                     : (double) g.source + (double) e * g.ratio;
                if (g.reverse && q <= (double) g.source)
                {
                    g.active = false;
                    break;
                }
                // Faster than real time it would overtake the input: it stops short there.
                if (q > (double) newest)
                {
                    // Only a ghost not yet releasing gets the 4 ms release; one already fading
                    // keeps its own.
                    if (!g.releasing)
                    {
                        g.releasing = true;
                        g.releaseCoef = (float) std::exp (-6.9 / (0.004 * rate));
                    }
                    q = (double) newest;
                }
                track.readTrackDelay (q, l, r);
            }
            else
            {
                // Counted from the ghost's own start, not the block's, so block sizes do not shift
                // the updates.
                if (g.followNotes && e % 32 == 0)
                {
                    double d = (double) g.targetNote - (double) guide.guidePitchAt (g.source + e);
                    d = std::isfinite (d) ? std::clamp (d, -240.0, 240.0) : 0.0;
                    if (slot.fold)
                        d = foldOctavesWithin (d, 6.5);
                    const double target = d < -24.0 ? 0.25 : std::pow (2.0, std::min (d, 24.0) / 12.0);
                    // The first update jumps straight to the target so the ghost starts in tune;
                    // later ones glide.
                    if (std::isfinite (target))
                        g.ratio += (target - g.ratio) * (e == 0 ? 1.0 : follow);
                }
                // The read position advances in real time whatever the ratio, so pitch changes
                // without changing duration.
                track.readTrackShifted (g.shifterState, window, l, r, (double) (g.source + e), g.ratio);
            }

            g.filterL += g.filterCoef * (l - g.filterL);
            g.filterR += g.filterCoef * (r - g.filterR);
            const float level = g.envelope * g.gain;
            mixL[j] += g.filterL * level * g.gainL;
            mixR[j] += g.filterR * level * g.gainR;
        }
    }
    return any;
}

void GhostVoices::releaseById (int slot, std::int32_t id) noexcept
{
    // The id should be a real one: -1 would match each active ghost of the slot that has no hold
    // id.
    for (GhostVoice& g : ghosts)
        if (g.active && g.ghostTier == slot && (g.voiceId == id || g.holdId == id))
            g.releasing = true;
}

void GhostVoices::retune (std::int32_t voiceId, float targetNote, std::int32_t holdId) noexcept
{
    // Only the target changes here; render() glides to it at its next update, and only for ghosts
    // that follow notes through the shifter.
    for (GhostVoice& g : ghosts)
        if (g.active && g.voiceId == voiceId)
        {
            g.targetNote = targetNote;
            if (holdId >= 0)
                g.holdId = holdId;
        }
}

void GhostVoices::stopAll() noexcept
{
    // Replaces each ghost's own release, also for those already fading.
    const auto ghostRelease = (float) std::exp (-6.9 / (0.012 * rate));
    for (GhostVoice& g : ghosts)
        if (g.active)
        {
            g.releasing = true;
            g.releaseCoef = ghostRelease;
        }
}

bool GhostVoices::heldRunning (std::int32_t voiceId) const noexcept
{
    for (const GhostVoice& g : ghosts)
        if (g.active && g.voiceId == voiceId && g.hold < 0.0f && !g.releasing)
            return true;
    return false;
}

int GhostVoices::activeCount() const noexcept
{
    // Includes ghosts that are releasing or whose start is still ahead.
    int n = 0;
    for (const GhostVoice& g : ghosts)
        n += g.active ? 1 : 0;
    return n;
}
} // namespace tier
