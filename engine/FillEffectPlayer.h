#pragma once

#include "engine/BlockRecords.h"
#include "engine/EngineRecords.h"
#include "engine/EventQueue.h"
#include "engine/GuideInput.h"
#include "engine/TrackEffect.h"

#include <array>
#include <cstdint>
#include <memory>

namespace tier
{
class DelayedTrack;

/** The engine's guide input as the effects see it: the main tracker's pitch and the detected key. */
class GuideInputForEffects final : public TrackFxGuide
{
public:
    explicit GuideInputForEffects (const GuideInput& guideInput) noexcept
        : guide (guideInput)
    {
    }
    float pitchAt (std::int64_t position) const noexcept override { return guide.guidePitchForRender (position); }
    int detectedKeyAt (std::int64_t position) const noexcept override { return guide.detectedKeyForRender (position); }

private:
    const GuideInput& guide;
};

/** The FILL page's effect path: the segment playing now and the one it replaced, each through the
    TrackEffect of its op, the new one fading in over 5 ms while the old one fades out.

    prepare() makes one effect per op on the preparing thread; start() and render() run on the
    audio thread and neither allocate nor lock. Times are render-side engine clock samples. */
class FillEffectPlayer
{
public:
    /** Makes and prepares the effects for the rate and forgets any segment; an effect that cannot
        be made leaves its op playing the dry track. [preparing thread] */
    void prepare (double sampleRate) noexcept;

    /** Forgets the segments: the path plays the dry track. */
    void reset() noexcept;

    /** A trackFx event at render time r: its segment (op 0: none) takes over, the previous one
        fading out. This is how a fill segment starts: the song grid queues the event and the
        dispatch calls this when the delayed track reaches it. A segment the song landed inside
        starts the event's offset before r, so that it plays on from there. Settings that are not
        finite count as 0. */
    void start (const EngineEvent& e, std::int64_t r) noexcept;

    /** The delayed track at render time t with the effect of state applied, before weighting by
        its amount. */
    void processTrackFx (const TrackFxInput& input, TrackFxState& state, std::int64_t t, int frames, float* left,
                         float* right) noexcept;

    /** Writes frames of the effect path from render time r into left/right: the dry track blended
        towards each segment's effect by its amount, crossfaded from the previous segment. */
    void render (const TrackFxInput& input, std::int64_t r, int frames, float* left, float* right) noexcept;

    const TrackFxState& current() const noexcept { return fx; }

private:
    TrackEffect* effectFor (const TrackFxState& state) noexcept;

    std::array<std::unique_ptr<TrackEffect>, trackEffectOps> effects;
    TrackFxState fx, previousFx;
    std::int32_t fadeRemaining = 0;
    std::int32_t fadeLength = 240;
    std::array<float, maxSubBlockFrames> fxL {}, fxR {}, previousL {}, previousR {};
};
} // namespace tier
