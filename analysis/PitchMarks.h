#pragma once

#include <cstdint>
#include <vector>

namespace tier
{
/** Pitch marks of a sample for pitch-synchronous playback: one mark per waveform period inside the
    voiced runs of the pitch track (found by correlating each period with the one before on a
    1 kHz zero-phase low-passed copy of the signal), evenly spaced filler marks every 5 ms elsewhere.
    The marks are strictly ascending frames; the first is 0 and, for 64 frames or more, the last is
    numFrames - 1. `voiced` gets 1 for a mark found on the waveform, 0 for a filler mark.

    `mono` is the mono mix (numFrames values) at `rate` Hz; `framePitch` the pitch track with one
    fractional MIDI pitch (or -1) per `pitchHop` frames. Runs on the analysing thread. */
void placePitchMarks (const std::vector<float>& mono, double rate, int pitchHop, const std::vector<float>& framePitch,
                      std::vector<std::int32_t>& marks, std::vector<std::uint8_t>& voiced);
} // namespace tier
