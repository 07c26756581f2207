#pragma once

#include "processor/Model.h" // FillSegment (plain value record)

#include <array>
#include <cstdint>
#include <limits>

// Plain records of the real-time engine. All of them live inside tier::Engine (fixed capacities,
// nothing allocated while rendering); times are engine clock samples unless a field says beats.
namespace tier
{
/** The guide source a block follows. */
enum GuideMode : std::int32_t
{
    guideTrack = 1,
    guideMidiIn = 2,
    guideClip = 3,
    guideSidechain = 4
};

/** A stretch of engine clock over which the song position advanced evenly. */
struct PositionSegment
{
    std::int64_t start = 0; // engine clock
    std::int64_t length = 0; // samples
    double ppq = 0.0; // song position at start, quarter notes
    double samplesPerBeat = 24000.0;
    double beatsPerBar = 4.0;
    bool playing = false;

    /** Song position of engine clock t, in quarter notes. */
    double positionAt (std::int64_t t) const noexcept { return ppq + (double) (t - start) / samplesPerBeat; }
};

constexpr int positionHistorySize = 64;

/** A sounding guide note and the hit id it started; -1, -1 marks a free entry. */
struct HeldNote
{
    std::int32_t note = -1;
    std::int32_t serial = -1;
};

constexpr int maxHeldNotes = 24;

/** A gap step or roll sixteenth waiting for its decision. */
struct StepCandidate
{
    std::int64_t stepTime = 0;
    std::int64_t due = 0;
    std::int32_t index = 0;
    std::int32_t kind = 0; // 0 gap step, 1 roll sixteenth
    double beat = 0.0;
};

constexpr int maxStepCandidates = 64;

/** The track effect of the FILL page being played (or faded out). */
struct TrackFxState
{
    bool active = false;
    FillSegment segment {};
    std::int64_t start = 0; // render clock
    std::int64_t length = 1; // samples, at least 1
    std::int64_t fillId = 0;
    float amount = 1.0f;
    double shifterPhase = 0.0;
    double samplesPerBeat = 24000.0;
    double samplesPerBar = 96000.0;
    std::array<float, 4> filterState {};
    float gateLevel = 1.0f;
};

/** A live guide hit waiting for its band and its dispatch. */
struct PendingHit
{
    std::int64_t onset = 0;
    std::int64_t bandDue = 0;
    std::int64_t dispatchDue = 0;
    float strength = 0.0f;
    std::int32_t hitId = -1;
    std::int32_t band = -1; // -1 undecided
    std::uint8_t instance = 0;
    std::uint8_t withHat = 0; // a hat sounded with a low or mid hit: the high-band tiers answer too
};

constexpr int maxPendingHits = 16;

/** The live hit of one analyser instance whose end has not been found yet. */
struct OpenHit
{
    std::uint8_t open = 0;
    std::int32_t hitId = -1;
    std::int64_t onset = 0;
    float peak = 0.0f;
};

/** One entry of the guide-hit time history. */
struct HitTime
{
    std::int64_t time = 0;
    float strength = 0.0f;
};

/** One entry of the guide-note history. */
struct NoteHit
{
    std::int64_t time = 0;
    std::int32_t note = -1;
};

constexpr int hitHistorySize = 64;

/** The reset value of the "last time" clocks: far enough back to count as never. */
constexpr std::int64_t longAgo = -100000000000LL;
} // namespace tier
