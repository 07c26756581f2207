#pragma once

#include <cstdint>
#include <limits>

namespace tier
{
/** The ledger the stretch units of one engine share, so that their lumps of work spread evenly
    over the blocks rather than piling up in some of them.

    Each unit has its turn in one half of every 512 frames of the render clock and does its hop
    there. Units made one after the other start in alternate halves, but which of them sound
    depends on the voices, so each sounding unit reports to the ledger in its turn with the cost
    of its hop (a weight: hops with formant scaling, or fed a raised, resampled source, cost
    more). When one half's reported cost outweighs the other's by more than a unit's hop, that
    unit moves to the other half. A start primes its stream in its own block, several hops at
    once, and announces them when it is asked for; the units whose turn it is and who render
    after the announcement in that block then put their hops off by a block, and the surplus
    travels on from block to block until a lighter one takes it.

    Threads: the units of one engine render one after the other on its audio thread; the ledger
    is plain data that only they touch (no lock, no allocation). */
class StretchTurns
{
public:
    static constexpr std::int64_t turnFrames = 256;
    static constexpr std::int64_t cycleFrames = 2 * turnFrames;

    /** Where on the clock the turns of the next unit made begin: halves taken in turn. Called
        where the units are made, not on the audio thread. */
    std::int64_t nextTurnOffset() noexcept { return ((unitsMade++) % 2) * turnFrames; }

    /** A sounding unit in its turn (the block holding time), whose hop costs weight. Returns true
        when the unit should take its turns in the other half from now on (the ledger then
        counts it there). */
    bool report (std::int64_t time, double weight) noexcept;

    /** Work a unit has been asked for (a start's priming) that it will do when it next renders:
        it counts in the block rendered next, from the next unit that renders there on. */
    void expect (double weight) noexcept { expected += weight; }

    /** A hop costing weight taken in the block holding time. */
    void book (std::int64_t time, double weight) noexcept;

    /** False when the block holding time already holds more work than a usual block (a start's
        priming): a unit whose turn it is and whose stream covers the block then hops in the
        next block. */
    bool mayHopNow (std::int64_t time, double weight) noexcept;

    /** The work booked so far in the block holding time (for tests and measurements). */
    double loadAt (std::int64_t time) noexcept;

private:
    void moveTo (std::int64_t time) noexcept;

    std::int64_t block = std::numeric_limits<std::int64_t>::min();
    double load = 0.0; // work booked in the current block
    double expected = 0.0; // work announced for the block rendered next
    double reported = 0.0; // the weights reported in the current block
    double halfWeight[2] { 0.0, 0.0 }; // the weights reported in the last finished block of each half
    std::int64_t settledFrom = 0; // no unit moves before this block: both halves show the last move
    int unitsMade = 0;
};
} // namespace tier
