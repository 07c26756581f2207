#pragma once

#include "engine/BlockRecords.h"
#include "engine/EngineRecords.h"

#include <cstdint>

namespace tier
{
class DelayedTrack;
struct EngineTelemetry;

/** The last stage of the render: the tier and ghost mixes over the delayed track (or the FILL
    page's effect path over it), the Mix, Track and Output levels with their smoothing, the ghost
    limiter, the soft clip, and the output display envelope.

    Audio thread only, except reset() (preparing thread); nothing allocates. Times are render-side
    engine clock samples; levels are linear. */
class OutputStage
{
public:
    /** The block's levels and smoothing coefficients. */
    struct Levels
    {
        float outputGain = 1.0f;
        float mixTarget = 1.0f;
        float dryLevel = 1.0f;
        float smoothK = 1.0f; // 10 ms
        float firstTrackK = 1.0f; // 1 ms: the track's fall each time the Track level comes to apply
        float peakDecay = 0.0f; // the track peak's fall, 80 ms
        float recoverK = 1.0f; // the ghost limiter's recovery, 60 ms
        std::int64_t dryHold = 0; // how long the Track level holds after a tier or ghost sounded
    };
    static Levels levelsFor (const BlockParams& params, double sampleRate) noexcept;

    /** Limiter at rest, no tier activity, no display cell. The Tiers and Output gains start at the
        targets of the first frame mixed after it, and the Track gain falls to the Track level within a few ms
        each time that comes to apply, so neither lets a hit at the start of a render (or after a
        pause) through at a level nobody asked for; other changes glide over 10 ms. */
    void reset() noexcept;

    /** A tier or ghost sounded at render time t: the Track level applies for a while. */
    void noteActivity (std::int64_t t) noexcept { lastTierActivity = t; }
    std::int64_t lastActivity() const noexcept { return lastTierActivity; }

    /** The TIERS and ROLL pages: frames from render time r of the tier and ghost mixes over the
        delayed track into outL/outR (outR may be null). */
    void mixTiersAndTrack (const DelayedTrack& track, std::int64_t r, int frames, const Levels& levels,
                           const float* tierL, const float* tierR, const float* ghostL, const float* ghostR,
                           float* outL, float* outR) noexcept;

    /** The FILL page: frames from render time r of the delayed track blended towards the effect
        path fxL/fxR by the Mix level. */
    void mixFillPage (const DelayedTrack& track, std::int64_t r, int frames, const Levels& levels, const float* fxL,
                      const float* fxR, float* outL, float* outR) noexcept;

    /** The peak of frames of output, written into the output display envelope while segment
        plays. */
    float trackOutputEnvelope (const PositionSegment& segment, std::int64_t r, int frames, const float* outL,
                               const float* outR, EngineTelemetry& telemetry) noexcept;

private:
    /** The Tiers and Output gains' first mix after a reset starts at their targets, not at the
        reset values. */
    void startMixAtFirstTarget (const Levels& levels) noexcept;

    bool mixStarted = false; // mixSmoothed and outputSmoothed hold targets of this run, not the reset values
    bool trackLevelStarted = false; // the Track level applies and the track has reached it
    float mixSmoothed = 1.0f;
    float outputSmoothed = 1.0f;
    float dryGainSmoothed = 1.0f;
    float trackPeak = 0.0f;
    float ghostGain = 1.0f;
    std::int64_t lastTierActivity = longAgo;
    std::int32_t outputEnvCell = -1;
};
} // namespace tier
