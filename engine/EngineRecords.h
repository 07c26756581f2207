#pragma once

#include "dsp/BandMeter.h"
#include "dsp/ModelRecords.h"

#include <array>
#include <cstdint>
#include <limits>

// Plain records of the real-time engine. All of them live inside tier::Engine (fixed capacities,
// nothing allocated while rendering); times are engine clock samples unless a field says beats.
namespace tier
{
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

/** A sounding guide note and the hit id it started; -1, -1 marks a free entry. */
struct HeldNote
{
    std::int32_t note = -1;
    std::int32_t serial = -1;
};

constexpr int maxHeldNotes = 24;

/** What a step candidate may become. */
enum class CandidateKind : std::int32_t
{
    gapStep = 0,
    rollSixteenth = 1
};

/** A gap step or roll sixteenth waiting for its decision. */
struct StepCandidate
{
    std::int64_t stepTime = 0;
    std::int64_t due = 0;
    std::int32_t index = 0;
    CandidateKind kind = CandidateKind::gapStep;
    double beat = 0.0; // song beat of the step
    std::int64_t gridStep = 0; // the step's (or sixteenth's) number on the song grid, counted from beat 0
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
    double onsetBeat = 0.0; // the song beat of the onset, on the timeline it was heard on
    double blockBeat = 0.0; // the song beat the block it was heard in began at
    std::int64_t bandDue = 0;
    std::int64_t dispatchDue = 0;
    float strength = 0.0f;
    float level = 0.0f; // the hit's own peak over its first 14 ms (1 = full scale), 0 until heard
    std::int32_t hitId = -1;
    std::int32_t band = -1; // -1 undecided
    std::uint8_t instance = 0;
    std::uint8_t withHat = 0; // a hat sounded with a low or mid hit: the high-band tiers answer too
    float airAtBand = 0.0f; // the meter's air energy when the band was decided
    float lowAtBand = 0.0f, trebleAtBand = 0.0f; // and its energy below and above 1 kHz
    std::int64_t drumFrom = -1; // where a drum that joined a hat after the band time began
    std::int64_t hatFrom = -1; // where a hat that joined a drum after the band time began
    EarlyLook attack; // what a decision at the onset saw, for the meter to learn from once the band time has passed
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

/** The ids the engine gives hits: 1, 2, ... 1000000000, then 1 again (voices treat negative ids as
    none, so the count never reaches them). */
class HitSerials
{
public:
    explicit HitSerials (std::int32_t first = 1) noexcept
        : next (first)
    {
    }

    std::int32_t take() noexcept
    {
        const auto s = next;
        next = s >= 1000000000 ? 1 : s + 1;
        return s;
    }

    /** The id the next take() gives. */
    std::int32_t peek() const noexcept { return next; }

private:
    std::int32_t next;
};

/** The reset value of the "last time" clocks: far enough back to count as never. */
constexpr std::int64_t longAgo = -100000000000LL;
} // namespace tier
