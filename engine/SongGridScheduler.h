#pragma once

#include "engine/BlockContext.h"
#include "engine/DueQueue.h"
#include "engine/EngineRecords.h"
#include "engine/SwungStep.h"

#include <array>
#include <cstdint>
#include <limits>

namespace tier
{
class EngineSink;

/** Where the FILL page's program stands at one song position. */
struct FillPosition
{
    std::int64_t id = -2; // changes exactly where a new segment (or the return to dry) starts
    FillSegment segment {}; // op 0: dry
    std::int32_t index = -1; // segment index (whole loop: the beat within the cycle), -1 when dry
    double lengthBeats = 1.0;
    double startBeat = 0.0; // the song beat where the segment starts
    float amount = 1.0f;
};

/** The shape of the fill cycle for a bar of beatsPerBar quarter notes: the cycle's length, where
    its fill starts and how long each of the program's segments lasts. A fill counted in bars lasts
    that many of the host's bars, so that it starts on a downbeat in any meter; one counted in beats
    lasts that many quarter notes. The FILL page draws from the same numbers the scheduling plays
    by. Pure. */
struct FillLayout
{
    double cycleBeats = 0.0; // 0 when the bar is not a positive length
    double fillStart = 0.0; // beats into the cycle
    double segmentBeats = 0.0;
    int count = 1; // segments sharing the fill, at least 1
};

FillLayout fillLayoutOf (double beatsPerBar, const BlockParams& params, const FillProgram& program) noexcept;

/** Where a host's bar lines fall in a bar of beatsPerBar quarter notes, from the start of a bar it
    reports: the bar start modulo the bar, in [0, beatsPerBar). 0 for a non-finite start or bar, and
    for a start within a hair of a multiple of the bar (a host's rounding). Pure. */
double barPhaseOf (double barStart, double beatsPerBar) noexcept;

/** The fill segment of song beat `beat`: at the end of every cycle of fillBars bars the program's
    segments share the fill length; with fillAll every beat of the cycle may get one, chosen by a
    hash of the cycle and the seed. The cycles start on the host's bar lines, at barPhase plus
    whole cycles (see barPhaseOf). Pure; the same position always gives the same answer. */
FillPosition fillPositionAt (double beat, double beatsPerBar, const BlockParams& params, const FillProgram& program,
                             double barPhase = 0.0) noexcept;

/** The roll weight of a sixteenth within the bar (0..15) for a roll style (clamped to 0..2). */
float rollWeight (int style, int sixteenth) noexcept;

/** The song grid: the pattern steps, the gap and roll candidates, the fill segments and the window
    of a LEARN take, scheduled while the transport plays and written into the engine's queue
    through its EngineSink.

    Everything runs at live (input) time: what it queues plays `lookahead` samples later at the
    render position. A step that must know whether the guide hits near it (a gap step, a roll
    sixteenth) waits as a candidate until those hits can be known, and is decided then but played
    at its own time. Everything that varies (roll humanisation, whole-loop fill choices) is keyed
    to song positions and the seed, so that a host loop over the same bars repeats exactly.

    Audio thread only, except reset() (preparing thread). Times are engine clock samples of the
    input side; beats are quarter notes. */
class SongGridScheduler
{
public:
    /** Back to the prepared state: nothing handled, nothing waiting, no take. */
    void reset (double sampleRate) noexcept;

    /** The transport stopped: waiting candidates and echoes are dropped and the grid starts afresh
        at the next start. */
    void transportStopped() noexcept;

    /** Once per input sample while the transport plays, at clock c and song beat. */
    void schedule (std::int64_t c, double beat, const BlockContext& ctx, EngineSink& sink) noexcept;

    /** Once per input sample: decides the candidates and echoes due at clock c. */
    void resolve (std::int64_t c, const BlockContext& ctx, EngineSink& sink) noexcept;

    /** Candidates waiting for their decision. */
    int pendingCandidates() const noexcept { return candidates.size(); }

    /** Candidate i in order of decision (0 the next one due). */
    const StepCandidate& candidate (int i) const noexcept { return candidates[i]; }

private:
    static constexpr std::int64_t none = std::numeric_limits<std::int64_t>::min();

    void schedulePatternStep (std::int64_t c, double beat, const BlockContext& ctx, EngineSink& sink) noexcept;
    void scheduleRollSixteenth (std::int64_t c, double beat, const BlockContext& ctx) noexcept;
    void scheduleFill (std::int64_t c, double beat, const BlockContext& ctx, EngineSink& sink) noexcept;
    void decideGapStep (const StepCandidate& gap, std::int64_t c, const BlockContext& ctx, EngineSink& sink) noexcept;
    void decideRollSixteenth (const StepCandidate& roll, std::int64_t c, const BlockContext& ctx,
                              EngineSink& sink) noexcept;

    /** A Hypnotic ghost's echo, all worked out when the ghost was decided; it waits, as a candidate
        does, until the guide hits near its own time can be known. Times are engine clock samples;
        source, pitch, gain, pan, cutoff and duration are pushEvent's. */
    struct RollEcho
    {
        std::int64_t time = 0, due = 0, source = 0;
        float pitch = 0.0f, gain = 0.0f, pan = 0.0f, cutoff = 0.0f, duration = 0.0f;
    };
    // A ghost echoes three sixteenths on, and at most every third sixteenth does: a few wait at once.
    static constexpr int maxRollEchoes = 16;

    void decideEcho (const RollEcho& echo, std::int64_t c, const BlockContext& ctx, EngineSink& sink) noexcept;

    double rate = 48000.0;
    std::int64_t lastStep = none; // none: nothing handled since the start
    SwungStepSpan lastStepSpan; // where lastStep sounds
    std::int64_t lastRollStep = none;
    double lastRollSwing = 0.0; // the swing, in sixteenths, lastRollStep was last looked up under
    std::int64_t lastStepAt = 0, lastRollStepAt = 0; // engine clock where those were taken
    std::array<bool, tierCount> soundedAtLastStep {}; // the tiers lastStep played
    DueQueue<StepCandidate, maxStepCandidates> candidates;
    DueQueue<RollEcho, maxRollEchoes> echoes;
    std::int64_t lastFillId = -1;
    std::int64_t lastFillClock = none; // the clock and song beat of the previous fill sample
    double lastFillBeat = 0.0;
    double lastFillBeatStep = 0.0; // beats per sample there
    double fillReachedBeat = 0.0; // the furthest song beat reached since the song last landed
    bool fillPlaying = false; // the last event queued started a segment (not the dry track)
    std::int64_t fillPlannedEnd = 0; // the clock where that segment ends as queued
    double fillEndBeat = 0.0; // the song beat where it ends
    double fillSamplesPerBeat = 0.0; // the tempo it was queued at
};
} // namespace tier
