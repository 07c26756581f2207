#pragma once

#include "dsp/LockFree.h"

#include <cstdint>

namespace tier
{
/** One entry of the editor's hit list, written by the audio thread into the engine's hit FIFO.

    hitKind 0: a guide hit (band 0..3, note 0..127 or 255 for none, strength of the hit).
    hitKind 1: a tier trigger (band = tier index, note = the step's semitone offset as a signed byte,
               strength = the hit's strength or the step's velocity).
    hitKind 2: a gap step or roll ghost note; hitKind 4: a fill segment (written by the step, roll
               and fill scheduling with their own meanings of band, note and strength). */
struct TrackHit
{
    double beat = 0.0; // song beat (quarter notes)
    std::uint8_t hitKind = 0;
    std::uint8_t band = 0;
    std::uint8_t note = 255;
    float strength = 0.0f;
};

/** One guide hit heard during a LEARN take, written by the audio thread into the LEARN FIFO. */
struct LearnCapture
{
    std::int32_t step = 0; // step within the take
    float strength = 0.0f;
    float note = -1.0f; // MIDI note, -1 none
    std::uint8_t fromMidi = 0; // 1 when the hit came from host MIDI
    // An audio hit's own peak (1 = full scale), which LEARN compares across the take; 0 for a note,
    // whose strength is its velocity. strength, taken against the track's recent peak, suits an
    // answer at once but drifts with the time since the last loud hit.
    float weight = 0.0f;
};

// The audio thread pushes; the message thread's service drains. A push onto a full ring drops the entry.
constexpr std::size_t hitFifoSize = 2049;
constexpr std::size_t learnFifoSize = 513;
using HitFifo = SpscRing<TrackHit, hitFifoSize>;
using LearnFifo = SpscRing<LearnCapture, learnFifoSize>;
} // namespace tier
