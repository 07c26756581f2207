#pragma once

#include <cstdint>
#include <limits>

namespace tier
{
/** One short replay of the delayed track itself: a roll ghost note, or the sound of a tier that is
    the track. It has its own envelope, a pitch by playback speed (resample) or by the two-head
    delay-line shifter (which can follow the guide's notes), a one-pole low-pass and pan gains.

    The engine holds 32; audio thread only. Positions are engine clock samples of the delay line;
    times of the envelope are seconds as queued, turned into per-sample steps at start. */
struct GhostVoice
{
    bool active = false;
    bool releasing = false;
    std::int64_t source = 0; // engine clock of the delayed track where playback starts
    float pitch = 0.0f; // semitones
    float gain = 0.0f;
    float gainL = 1.0f, gainR = 1.0f;
    float cutoff = 20000.0f; // Hz
    float attack = 0.001f; // s
    float hold = 0.1f; // s; negative = held until released
    float release = 0.05f; // s
    std::int32_t length = 0; // source frames available (reverse playback)
    std::int32_t voiceId = -1;
    std::int32_t holdId = -1; // hit whose end releases a held ghost besides voiceId (-1 none)
    bool reverse = false;
    bool resample = false;
    bool followNotes = false;
    bool gated = false;
    std::uint8_t ghostTier = 0;
    float targetNote = 60.0f;
    std::int64_t start = 0; // render clock at which the ghost starts
    std::int64_t end = std::numeric_limits<std::int64_t>::max(); // render clock where the release starts
    double shifterState = 0.0;
    double ratio = 1.0;
    float envelope = 0.0f;
    float releaseCoef = 0.99f;
    float attackStep = 1.0f;
    float filterL = 0.0f, filterR = 0.0f;
    float filterCoef = 1.0f;
};

constexpr int ghostVoiceCount = 32;
} // namespace tier
