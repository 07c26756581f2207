#pragma once

#include <cstdint>
#include <vector>

namespace tier
{
/** The look-ahead delay line of the track: every input sample is written at its engine clock, and
    the output and the ghost voices read it back behind the input.

    The line is a power-of-two ring of both channels, sized by allocate() on the preparing thread;
    everything else runs on the audio thread without allocating. Positions are engine clock samples
    (fractional for the interpolating readers). The instrument has no track: its reads give 0. */
class DelayedTrack
{
public:
    /** Sizes the line for wantedFrames (a power of two) and clears it; when that cannot be had the
        previous line is kept if it holds at least minimumFrames, else the largest power of two down
        to minimumFrames that can be had. Never throws; false (and no line) when nothing fits.
        [preparing thread] */
    bool allocate (std::int64_t wantedFrames, std::int64_t minimumFrames) noexcept;

    /** Whether the track reads as silence (the instrument build). */
    void setSilent (bool silentTrack) noexcept { silent = silentTrack; }

    /** Frames held (0 when no line could be had). */
    std::int64_t frames() const noexcept { return (std::int64_t) lineL.size(); }
    bool empty() const noexcept { return lineL.empty(); }

    /** Writes the input frame of engine clock c (the next one after the previous write). */
    void write (std::int64_t c, float left, float right) noexcept
    {
        const auto index = (std::size_t) (c & mask);
        lineL[index] = left;
        lineR[index] = right;
        writeEnd = c + 1;
    }

    /** One past the newest engine clock written since allocate(). */
    std::int64_t end() const noexcept { return writeEnd; }

    /** The delayed track at engine clock t: 0 before the first sample and for a silent track. */
    float left (std::int64_t t) const noexcept { return (t >= 0 && !silent) ? lineL[(std::size_t) (t & mask)] : 0.0f; }
    float right (std::int64_t t) const noexcept { return (t >= 0 && !silent) ? lineR[(std::size_t) (t & mask)] : 0.0f; }

    /** Catmull-Rom read at a fractional engine clock position (the ring's contents, whatever the
        build; 0 for a non-finite position or without a line). */
    void readTrackDelay (double position, float& left, float& right) const noexcept;

    /** Two-head delay-line pitch shifter: reads the track at position shifted by ratio, the heads
        sweeping `window` samples and staying three samples behind the newest write. phase is the
        caller's state in [0, 1); a ratio of 1 (or a non-finite one) reads plainly and resets it. */
    void readTrackShifted (double& phase, int window, float& left, float& right, double position,
                           double ratio) const noexcept;

    /** Raw access for loops that read many consecutive frames: sample of clock t at t & mask. */
    const float* leftData() const noexcept { return lineL.data(); }
    const float* rightData() const noexcept { return lineR.data(); }
    std::int64_t indexMask() const noexcept { return mask; }
    bool isSilent() const noexcept { return silent; }

private:
    std::vector<float> lineL, lineR;
    std::int64_t mask = 0;
    std::int64_t writeEnd = 0;
    bool silent = false;
};
} // namespace tier
