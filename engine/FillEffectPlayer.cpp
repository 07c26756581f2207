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
    previousFx = TrackFxState {};
    fadeRemaining = 0;
}

TrackEffect* FillEffectPlayer::effectFor (const TrackFxState& state) noexcept
{
    // An op beyond the known ones plays the dry track, never the last effect.
    const int op = state.segment.op < trackEffectOps ? (int) state.segment.op : 0;
    return effects[(std::size_t) op].get();
}

void FillEffectPlayer::start (const EngineEvent& e, std::int64_t r) noexcept
{
    previousFx = fx;
    fadeRemaining = fadeLength;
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
    const DelayedTrack& track = input.track;
    frames = std::min (frames, (int) fxL.size());
    const bool fading = fadeRemaining > 0;
    if (fx.active)
        processTrackFx (input, fx, r, frames, fxL.data(), fxR.data());
    if (fading && previousFx.active)
        processTrackFx (input, previousFx, r, std::min (frames, (int) fadeRemaining), previousL.data(),
                        previousR.data());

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
        if (fadeRemaining > 0)
        {
            float zL = dryL, zR = dryR;
            if (previousFx.active)
            {
                zL = dryL + (previousL[(std::size_t) j] - dryL) * previousFx.amount;
                zR = dryR + (previousR[(std::size_t) j] - dryR) * previousFx.amount;
            }
            const float f = (float) fadeRemaining / (float) std::max (1, fadeLength);
            yL = yL * (1.0f - f) + zL * f;
            yR = yR * (1.0f - f) + zR * f;
            --fadeRemaining;
        }
        left[j] = yL;
        right[j] = yR;
    }
}
} // namespace tier
