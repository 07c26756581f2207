#pragma once

#include "engine/DelayedTrack.h"
#include "engine/TrackEffect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// Reading helpers shared by the track effects. Every read goes through readTrackAt, which keeps a
// cubic read behind the newest sample written by render time t (a position beyond it would wrap
// the ring and play audio from long ago) and within what the ring still holds.
namespace tier::trackfx
{
/** The last position a cubic read may start from at render time t (it also uses the two samples
    after it). */
inline double latestReadable (const TrackFxInput& in, std::int64_t t) noexcept
{
    const std::int64_t newest = std::min (t + std::max<std::int64_t> (0, in.lookahead), in.track.end() - 1);
    return (double) (newest - 2);
}

/** The earliest position a cubic read may start from: it also uses the sample before it, and
    the ring has written newer audio over everything a whole ring behind the newest sample. */
inline double earliestReadable (const TrackFxInput& in) noexcept
{
    return (double) (in.track.end() - in.track.frames() + 1);
}

/** The ring's length kept clear of reads beyond the look-ahead: the host's block is taken in
    whole before it plays, so the ring may already hold that much past render time t. */
constexpr double hostBlockRoomFrames = 16384.0;

/** Frames over which a read fades out as it nears the oldest audio the ring holds. */
constexpr double ringEdgeFadeFrames = 2048.0;

/** Cubic read of the delayed track at position, at render time t; silence for a silent track.
    A read older than the ring still holds is silent: a long, slow reverse, chop or stutter would
    otherwise play newer audio written over the place it asks for. The read fades out as it nears
    that edge, measured from render time t so that the fade runs smoothly while the ring's own
    end moves on a whole host block at a time. */
inline void readTrackAt (const TrackFxInput& in, std::int64_t t, double position, float& left, float& right) noexcept
{
    const double behind = (double) (t + std::max<std::int64_t> (0, in.lookahead)) - position;
    const double room = (double) in.track.frames() - hostBlockRoomFrames - behind;
    if (in.track.isSilent() || !(room > 0.0) || !(position >= earliestReadable (in)))
    {
        left = right = 0.0f;
        return;
    }
    in.track.readTrackDelay (std::min (position, latestReadable (in, t)), left, right);
    if (room < ringEdgeFadeFrames)
    {
        const auto k = (float) (room / ringEdgeFadeFrames);
        left *= k;
        right *= k;
    }
}

/** The pitch shifter at render time t by ratio, its phase kept in the segment's state. */
inline void readShifted (const TrackFxInput& in, TrackFxState& s, int window, std::int64_t t, double ratio, float& left,
                         float& right) noexcept
{
    if (in.track.isSilent())
    {
        left = right = 0.0f;
        return;
    }
    in.track.readTrackShifted (s.shifterPhase, window, left, right, (double) t, ratio);
}

/** The plain delayed-track sample at render time t. */
inline void readPlain (const TrackFxInput& in, std::int64_t t, float& left, float& right) noexcept
{
    left = in.track.left (t);
    right = in.track.right (t);
}

/** An edge fade rising over `time` samples from a piece's start and falling over its last `time`
    samples: fromStart and toEnd are the samples since the start and left to the end. A time that
    is not positive means no fade; past the end the fade stays shut rather than turning negative. */
inline float edgeFade (double fromStart, double toEnd, double time) noexcept
{
    if (!(time > 0.0))
        return 1.0f;
    return (float) std::clamp (std::min (fromStart, toEnd) / time, 0.0, 1.0);
}

/** The beat length of a segment, guarded against a zero or broken tempo. */
inline double beatOf (const TrackFxState& s) noexcept
{
    return (std::isfinite (s.samplesPerBeat) && s.samplesPerBeat >= 1.0) ? s.samplesPerBeat : 24000.0;
}

/** The bar length of a segment, at least one sixteenth. */
inline double barOf (const TrackFxState& s) noexcept
{
    const double beat = beatOf (s);
    return (std::isfinite (s.samplesPerBar) && s.samplesPerBar >= 0.25 * beat) ? s.samplesPerBar : 4.0 * beat;
}

/** Progress through the segment at L samples into it, 0..1. */
inline double progressOf (const TrackFxState& s, double L) noexcept
{
    return std::clamp (L / (double) std::max<std::int64_t> (1, s.length), 0.0, 1.0);
}

/** Non-negative remainder of a truncated value, for table indices. */
inline int wrapIndex (double value, int count) noexcept
{
    const auto v = (std::int64_t) std::clamp (std::trunc (value), -1.0e15, 1.0e15);
    const auto m = (int) (v % count);
    return m < 0 ? m + count : m;
}

/** The pitch-shifter window: 46 ms. */
inline int shifterWindow (double sampleRate) noexcept
{
    return std::max (1, (int) std::min (std::trunc (0.046 * sampleRate), 1.0e9));
}
} // namespace tier::trackfx
