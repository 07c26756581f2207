#include "engine/StretchTurns.h"

#include <algorithm>

namespace tier
{
namespace
{
// A move needs the halves apart by a little more than the mover's hop, so that two equal halves
// do not trade a unit back and forth.
constexpr double moveMargin = 0.05;
// What a block may hold over the busier half's usual work before the turns in it wait: a hop
// more or less than last time is usual, a start's priming is not.
constexpr double usualSlack = 0.5;
// Blocks from a move (or a fresh start) until both halves have been reported again.
constexpr std::int64_t settleBlocks = 3;

std::int64_t blockOf (std::int64_t time) noexcept
{
    const std::int64_t q = time / StretchTurns::turnFrames;
    return (time % StretchTurns::turnFrames < 0) ? q - 1 : q;
}

int halfOf (std::int64_t block) noexcept
{
    return (int) (block & 1);
}
} // namespace

void StretchTurns::moveTo (std::int64_t time) noexcept
{
    const std::int64_t b = blockOf (time);
    if (b == block)
    {
        load += expected;
        expected = 0.0;
        return;
    }
    if (b < block || block == std::numeric_limits<std::int64_t>::min() || b - block > 2)
    {
        // A clock that went back (the engine was reset or prepared again) or a pause with nothing
        // sounding: what was reported no longer holds.
        halfWeight[0] = halfWeight[1] = 0.0;
        settledFrom = b + settleBlocks;
    }
    else
    {
        halfWeight[halfOf (block)] = reported;
        if (b - block == 2)
            halfWeight[halfOf (block + 1)] = 0.0;
    }
    load = expected;
    expected = 0.0;
    reported = 0.0;
    block = b;
}

bool StretchTurns::report (std::int64_t time, double weight) noexcept
{
    moveTo (time);
    reported += weight;
    if (block < settledFrom)
        return false;
    const int here = halfOf (block);
    const int there = 1 - here;
    if (halfWeight[here] <= halfWeight[there] + weight + moveMargin)
        return false;
    halfWeight[here] -= weight;
    halfWeight[there] += weight;
    reported -= weight;
    settledFrom = block + settleBlocks;
    return true;
}

void StretchTurns::book (std::int64_t time, double weight) noexcept
{
    moveTo (time);
    load += weight;
}

bool StretchTurns::mayHopNow (std::int64_t time, double weight) noexcept
{
    moveTo (time);
    return load + weight <= std::max (halfWeight[0], halfWeight[1]) + usualSlack;
}

double StretchTurns::loadAt (std::int64_t time) noexcept
{
    moveTo (time);
    return load;
}
} // namespace tier
