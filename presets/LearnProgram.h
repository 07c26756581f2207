#pragma once

#include "engine/TrackHit.h"
#include "model/Model.h"

#include <array>
#include <vector>

namespace tier
{
/** What one recipe rule wrote into one tier. `used` is false for tiers no rule reached. */
struct LearnTier
{
    bool used = false;
    StepArray steps {};
    RecipeRule rule {};
};

/** The steps of tiers 1 to 4 learnt from one take. */
struct LearnProgram
{
    std::array<LearnTier, 4> tiers {};
};

/** Turns the guide hits heard during one pattern (`take`, steps counted from the take's first
    step) into step patterns by the rules of `recipe`: rule r writes tier r, at most four rules.
    Each rule picks steps by what was heard there (every hit, accents, hits on or between beats,
    ghosts, gaps, every 2nd or 4th hit, the last hit of a bar, notes above or below the take's
    median) and keeps them with the rule's probability, decided by a hash of `seed`, the rule and
    the step, so one take with one seed always gives the same patterns.

    Pure: reads its arguments only, any thread. Captures outside the examined steps are skipped. */
LearnProgram buildLearnProgram (const Pattern& pattern, const Recipe& recipe, const std::vector<LearnCapture>& take,
                                int seed);
} // namespace tier
