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

/** The FILL page's effect path: the segment playing now and the ones it replaced that still sound,
    each through the TrackEffect of its op, the new one fading in over 5 ms while the others fade
    out. A switch that comes before the last one's fade is over fades too: the segment it replaces
    fades out from the weight it had reached, and the older ones go on fading as they were. When
    more switches come within one fade than there are places to fade out in, the latest one waits
    until a place frees (the ones between would never be heard), so no switch cuts a sound off.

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
        finite count as 0. A segment that waits for a place to fade in plays from where it would
        have been by then. */
    void start (const EngineEvent& e, std::int64_t r) noexcept;

    /** The delayed track at render time t with the effect of state applied, before weighting by
        its amount. */
    void processTrackFx (const TrackFxInput& input, TrackFxState& state, std::int64_t t, int frames, float* left,
                         float* right) noexcept;

    /** Writes frames of the effect path from render time r into left/right: the dry track blended
        towards each segment's effect by its amount, crossfaded from the segments it replaced. */
    void render (const TrackFxInput& input, std::int64_t r, int frames, float* left, float* right) noexcept;

    /** The segment fading in or playing (a switch still waiting for a place is not it yet). */
    const TrackFxState& current() const noexcept { return fx; }

    /** The most replaced segments that fade out at once. */
    static constexpr int maxFadingSegments = 4;

private:
    /** A replaced segment on its way out: its weight in the output falls in a straight line from
        `weight` to 0 over the fade length, `remaining` samples still to go. */
    struct FadingSegment
    {
        TrackFxState state;
        float weight = 1.0f;
        std::int32_t remaining = 0;
    };

    TrackEffect* effectFor (const TrackFxState& state) noexcept;
    float weightOf (const FadingSegment& s) const noexcept;
    float playingWeight() const noexcept;
    bool roomToFadeOut() const noexcept;
    void fadeOut() noexcept;
    void begin (const EngineEvent& e, std::int64_t r) noexcept;
    void renderSpan (const TrackFxInput& input, std::int64_t r, int frames, float* left, float* right) noexcept;

    std::array<std::unique_ptr<TrackEffect>, trackEffectOps> effects;
    TrackFxState fx;
    std::array<FadingSegment, maxFadingSegments> fading {};
    int fadingCount = 0;
    EngineEvent waiting {};
    std::int64_t waitingSince = 0; // the render time the waiting switch came at
    bool hasWaiting = false;
    std::int32_t fadeLength = 240;
    std::array<float, maxSubBlockFrames> fxL {}, fxR {};
    std::array<std::array<float, maxSubBlockFrames>, maxFadingSegments> fadingL {}, fadingR {};
};
} // namespace tier
