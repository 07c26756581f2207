#pragma once

#include "engine/BlockContext.h"
#include "engine/EngineRecords.h"

#include <array>
#include <cstdint>

namespace tier
{
class EngineSink;

/** The song grid: the pattern steps, the gap and roll candidates, the fill segments and the window
    of a LEARN take, scheduled while the transport plays and written into the engine's queue
    through its EngineSink.

    It keeps the last step and roll sixteenth it handled, the candidates waiting for their decision,
    the step a LEARN take started at and the fill segment playing. It schedules no steps, gaps,
    rolls or fills: the TIERS page answers guide hits only, and the ROLL and FILL pages play the
    delayed track. Audio thread only, except reset() (preparing thread). Times are engine clock
    samples of the input side; beats are quarter notes. */
class SongGridScheduler
{
public:
    /** Back to the prepared state: nothing handled, nothing waiting, no take. */
    void reset() noexcept;

    /** The transport stopped: waiting candidates are dropped and the grid starts afresh at the next
        start. */
    void transportStopped() noexcept;

    /** Once per input sample while the transport plays, at clock c and song beat. */
    void schedule (std::int64_t c, double beat, const BlockContext& ctx, EngineSink& sink) noexcept;

    /** Once per input sample: decides the candidates due at clock c. */
    void resolve (std::int64_t c, const BlockContext& ctx, EngineSink& sink) noexcept;

    /** The pattern step a LEARN take started at (-1 before any take). */
    std::int64_t learnStartStep() const noexcept { return learnStart; }

    /** Candidates waiting for their decision. */
    int pendingCandidates() const noexcept { return candidateCount; }

private:
    std::int64_t lastStep = -1;
    std::int64_t lastRollStep = -1;
    std::array<StepCandidate, maxStepCandidates> candidates {};
    std::int32_t candidateCount = 0;
    std::int64_t learnStart = -1;
    std::int64_t lastFillId = -1;
};
} // namespace tier
