#include "engine/FillEffectPlayer.h"

#include "engine/DelayedTrack.h"

#include <algorithm>
#include <cmath>

namespace tier
{
void FillEffectPlayer::prepare (double sampleRate) noexcept
{
    for (int op = 0; op < trackEffectOps; ++op)
    {
        auto& effect = effects[(std::size_t) op];
        try
        {
            effect = makeTrackEffect (op);
            if (effect != nullptr)
                effect->prepare (sampleRate);
        }
        catch (...)
        {
            effect.reset();
        }
    }
    const double rate = std::min (sampleRate, 1.0e12);
    fadeLength = std::max (16, (std::int32_t) std::min (std::trunc (0.005 * rate), 1.0e9));
    reset();
}

void FillEffectPlayer::reset() noexcept
{
    fx = TrackFxState {};
    fadingCount = 0;
    hasWaiting = false;
}

TrackEffect* FillEffectPlayer::effectFor (const TrackFxState& state) noexcept
{
    // An op beyond the known ones plays the dry track, never the last effect.
    const int op = state.segment.op < trackEffectOps ? (int) state.segment.op : 0;
    return effects[(std::size_t) op].get();
}

float FillEffectPlayer::weightOf (const FadingSegment& s) const noexcept
{
    return s.weight * ((float) s.remaining / (float) std::max (1, fadeLength));
}

float FillEffectPlayer::playingWeight() const noexcept
{
    // All of the output once the last fade is over, less while segments still fade out.
    float held = 0.0f;
    for (int i = 0; i < fadingCount; ++i)
        held += weightOf (fading[(std::size_t) i]);
    return 1.0f - held;
}

bool FillEffectPlayer::roomToFadeOut() const noexcept
{
    if (fadingCount < maxFadingSegments || !(playingWeight() > 0.0f))
        return true;
    if (!fx.active)
        for (int i = 0; i < fadingCount; ++i)
            if (!fading[(std::size_t) i].state.active)
                return true;
    return false;
}

void FillEffectPlayer::fadeOut() noexcept
{
    // The playing segment fades out from the weight it has now, so the output carries on from the
    // sample before.
    const float weight = playingWeight();
    if (!(weight > 0.0f))
        return;

    // The dry track fading out twice sounds as one: the two weights join, falling from their sum.
    if (!fx.active)
        for (int i = 0; i < fadingCount; ++i)
        {
            auto& s = fading[(std::size_t) i];
            if (!s.state.active)
            {
                s.weight = weightOf (s) + weight;
                s.remaining = fadeLength;
                return;
            }
        }
    if (fadingCount < maxFadingSegments)
        fading[(std::size_t) fadingCount++] = FadingSegment { fx, weight, fadeLength };
}

void FillEffectPlayer::start (const EngineEvent& e, std::int64_t r) noexcept
{
    // With every place taken, the latest switch waits for one; a later switch replaces it unheard.
    if (hasWaiting || !roomToFadeOut())
    {
        waiting = e;
        waitingSince = r;
        hasWaiting = true;
        return;
    }
    begin (e, r);
}

void FillEffectPlayer::begin (const EngineEvent& e, std::int64_t r) noexcept
{
    fadeOut();
    TrackFxState next;
    next.active = e.fxOp != 0;
    next.segment.op = e.fxOp;
    next.segment.a = std::isfinite (e.fxA) ? e.fxA : 0.0f;
    next.segment.b = std::isfinite (e.fxB) ? e.fxB : 0.0f;
    next.length = std::max<std::int64_t> (1, e.fxLength);
    next.start = r - std::clamp<std::int64_t> (e.fxOffset, 0, next.length - 1);
    next.fillId = e.fillId;
    next.amount = e.fxAmount;
    next.samplesPerBeat = e.samplesPerBeat;
    next.samplesPerBar = e.samplesPerBar;
    next.shifterPhase = 0.0;
    next.filterState.fill (0.0f);
    next.gateLevel = 1.0f;
    // The same segment queued again at a new tempo goes on from the filter, gate and shifter
    // state the playing one reached, so the two sound alike where they cross.
    if (e.fxResume != 0 && fx.active && fx.fillId == next.fillId && fx.segment.op == next.segment.op)
    {
        next.shifterPhase = fx.shifterPhase;
        next.filterState = fx.filterState;
        next.gateLevel = fx.gateLevel;
    }
    if (auto* effect = effectFor (next))
        effect->reset (next);
    fx = next;
}

void FillEffectPlayer::processTrackFx (const TrackFxInput& input, TrackFxState& state, std::int64_t t, int frames,
                                       float* left, float* right) noexcept
{
    const DelayedTrack& track = input.track;
    // Without its effect (none could be made) a segment plays the dry track.
    if (auto* effect = effectFor (state))
        effect->process (input, state, t, frames, left, right);
    else
        for (int j = 0; j < frames; ++j)
        {
            left[j] = track.left (t + j);
            right[j] = track.right (t + j);
        }
}

void FillEffectPlayer::render (const TrackFxInput& input, std::int64_t r, int frames, float* left,
                               float* right) noexcept
{
    frames = std::min (frames, (int) fxL.size());
    for (int done = 0; done < frames;)
    {
        if (hasWaiting && roomToFadeOut())
        {
            hasWaiting = false;
            begin (waiting, waitingSince);
        }
        // A switch that waits takes over as soon as the first fade ends.
        int span = frames - done;
        if (hasWaiting)
            for (int i = 0; i < fadingCount; ++i)
                span = std::min (span, std::max (1, (int) fading[(std::size_t) i].remaining));
        renderSpan (input, r + done, span, left + done, right + done);
        done += span;
    }
}

void FillEffectPlayer::renderSpan (const TrackFxInput& input, std::int64_t r, int frames, float* left,
                                   float* right) noexcept
{
    const DelayedTrack& track = input.track;
    if (fx.active)
        processTrackFx (input, fx, r, frames, fxL.data(), fxR.data());
    for (int i = 0; i < fadingCount; ++i)
    {
        auto& s = fading[(std::size_t) i];
        if (s.state.active)
            processTrackFx (input, s.state, r, std::min (frames, (int) s.remaining), fadingL[(std::size_t) i].data(),
                            fadingR[(std::size_t) i].data());
    }

    for (int j = 0; j < frames; ++j)
    {
        const std::int64_t t = r + j;
        const float dryL = track.left (t);
        const float dryR = track.right (t);

        // An inactive segment weighs 0: the dry track.
        float yL = dryL, yR = dryR;
        if (fx.active)
        {
            yL = dryL + (fxL[(std::size_t) j] - dryL) * fx.amount;
            yR = dryR + (fxR[(std::size_t) j] - dryR) * fx.amount;
        }

        // The segments fading out take their weights; the playing one has the rest.
        float fadingOutL = 0.0f, fadingOutR = 0.0f, held = 0.0f;
        bool anyFading = false;
        for (int i = 0; i < fadingCount; ++i)
        {
            auto& s = fading[(std::size_t) i];
            if (s.remaining <= 0)
                continue;
            float zL = dryL, zR = dryR;
            if (s.state.active)
            {
                zL = dryL + (fadingL[(std::size_t) i][(std::size_t) j] - dryL) * s.state.amount;
                zR = dryR + (fadingR[(std::size_t) i][(std::size_t) j] - dryR) * s.state.amount;
            }
            const float w = weightOf (s);
            fadingOutL += zL * w;
            fadingOutR += zR * w;
            held += w;
            anyFading = true;
            --s.remaining;
        }
        if (anyFading)
        {
            yL = yL * (1.0f - held) + fadingOutL;
            yR = yR * (1.0f - held) + fadingOutR;
        }
        left[j] = yL;
        right[j] = yR;
    }

    // The fades that ended give up their places, the others keep their order.
    int kept = 0;
    for (int i = 0; i < fadingCount; ++i)
        if (fading[(std::size_t) i].remaining > 0)
            fading[(std::size_t) kept++] = fading[(std::size_t) i];
    fadingCount = kept;
}
} // namespace tier
