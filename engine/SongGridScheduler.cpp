#include "engine/SongGridScheduler.h"

#include "engine/EngineSink.h"

namespace tier
{
void SongGridScheduler::reset() noexcept
{
    transportStopped();
    learnStart = -1;
}

void SongGridScheduler::transportStopped() noexcept
{
    candidateCount = 0;
    lastFillId = -1;
    lastStep = -1;
    lastRollStep = -1;
}

void SongGridScheduler::schedule (std::int64_t, double, const BlockContext&, EngineSink&) noexcept { }

void SongGridScheduler::resolve (std::int64_t, const BlockContext&, EngineSink&) noexcept { }
} // namespace tier
