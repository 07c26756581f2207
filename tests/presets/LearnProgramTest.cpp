#include "presets/PresetInspection.h"

#include "presets/LearnProgram.h"

#include <gtest/gtest.h>

using tiertest::onSteps;

namespace
{
/** Eight hits on the 8ths of one bar: accents on the beats, softer hits half a beat later. */
std::vector<tier::LearnCapture> plainGroove()
{
    std::vector<tier::LearnCapture> take;
    for (int step = 0; step < 16; step += 2)
        take.push_back ({ step, step % 4 == 0 ? 1.0f : 0.55f, -1.0f, 0, 1.0f });
    return take;
}

tier::Recipe oneRule (int select, float prob = 1.0f, int rat = 1)
{
    tier::Recipe recipe;
    recipe.count = 1;
    recipe.rules[0].select = select;
    recipe.rules[0].prob = prob;
    recipe.rules[0].rat = rat;
    return recipe;
}

std::vector<int> odds()
{
    return { 1, 3, 5, 7, 9, 11, 13, 15 };
}
std::vector<int> evens()
{
    return { 0, 2, 4, 6, 8, 10, 12, 14 };
}
} // namespace

TEST (LearnProgram, EachSelectionPicksItsStepsFromAPlainGroove)
{
    const std::vector<int> beats { 0, 4, 8, 12 }, offbeats { 2, 6, 10, 14 };
    const struct
    {
        int select;
        std::vector<int> on;
    } cases[]
        = {
              { 0, evens() }, { 1, beats },     { 2, beats },    { 3, offbeats },  { 4, offbeats },
              { 5, odds() },  { 6, {} },        { 7, offbeats }, { 8, { 6, 14 } }, { 9, { 14 } },
              { 10, beats },  { 11, offbeats }, // no pitched hit: accents and the other hits
              { 12, {} },     { -1, {} },
          };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.select);
        const auto program = tier::buildLearnProgram ({ 16, 16 }, oneRule (c.select), plainGroove(), 1);
        EXPECT_EQ (onSteps (program.tiers[0].steps), c.on);
    }
}

TEST (LearnProgram, PitchesBarsAndTheExaminedStepsOfALongerTake)
{
    // Two bars; notes 55, 60, 64, 67, 72 have the median 64. The last two captures lie outside the
    // pattern: counted, they would raise the peak (no accents left) and move the median.
    const std::vector<tier::LearnCapture> take {
        { 0, 1.0f, 60.0f, 0, 1.0f },   { 4, 0.5f, 64.0f, 0, 1.0f },   { 6, 0.9f, 55.0f, 0, 1.0f },
        { 16, 0.3f, 72.0f, 0, 1.0f },  { 18, 1.0f, -1.0f, 0, 1.0f },  { 30, 0.6f, 67.0f, 0, 1.0f },
        { 32, 5.0f, 100.0f, 0, 1.0f }, { -1, 5.0f, 100.0f, 0, 1.0f },
    };
    const struct
    {
        int select;
        std::vector<int> on;
    } cases[] = {
        { 1, { 0, 6, 18 } }, // strength at least 0.75 of the peak
        { 3, { 6, 18, 30 } }, // hits half a beat after a beat
        { 6, { 2, 10, 14, 22, 26 } }, // gaps half a beat after a beat
        { 7, { 4, 16, 30 } }, // 2nd, 4th, 6th hit
        { 8, { 16 } }, // 4th hit
        { 9, { 6, 30 } }, // last hit of each bar
        { 10, { 16, 30 } }, // above the median
        { 11, { 0, 6 } }, // below the median
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.select);
        const auto program = tier::buildLearnProgram ({ 16, 32 }, oneRule (c.select), take, 1);
        EXPECT_EQ (onSteps (program.tiers[0].steps), c.on);
    }

    const auto steps = tier::buildLearnProgram ({ 16, 32 }, oneRule (0), take, 1).tiers[0].steps;
    EXPECT_FLOAT_EQ (steps[0].velocity, 1.0f);
    EXPECT_FLOAT_EQ (steps[4].velocity, 0.75f);
    EXPECT_FLOAT_EQ (steps[16].velocity, 0.65f);
    EXPECT_FLOAT_EQ (steps[1].velocity, 0.8f); // a gap
    EXPECT_EQ (steps[32].on, 0);
}

TEST (LearnProgram, TheDefaultRuleKeepsTheAccentsAtFullVelocity)
{
    tier::Recipe recipe;
    recipe.count = 1; // the rule at its defaults: accents, one ratchet
    const auto program = tier::buildLearnProgram ({ 16, 16 }, recipe, plainGroove(), 1);
    const auto& tier1 = program.tiers[0];
    ASSERT_TRUE (tier1.used);
    EXPECT_EQ (onSteps (tier1.steps), (std::vector<int> { 0, 4, 8, 12 }));
    for (int m : { 0, 4, 8, 12 })
        EXPECT_FLOAT_EQ (tier1.steps[(size_t) m].velocity, 1.0f);
    EXPECT_FLOAT_EQ (tier1.steps[2].velocity, 0.775f); // heard, kept off
    for (int k = 1; k < 4; ++k)
        EXPECT_FALSE (program.tiers[(size_t) k].used);
}

TEST (LearnProgram, ProbabilityIsDecidedByTakeNumberRuleAndStep)
{
    tier::Recipe recipe;
    recipe.count = 3;
    recipe.rules[2].select = 5; // gaps
    recipe.rules[2].prob = 0.45f;

    const auto first = tier::buildLearnProgram ({ 16, 16 }, recipe, plainGroove(), 1);
    EXPECT_EQ (onSteps (first.tiers[2].steps), (std::vector<int> { 5, 9, 13 }));
    for (int m : { 5, 9, 13 })
        EXPECT_FLOAT_EQ (first.tiers[2].steps[(size_t) m].velocity, 0.8f);

    // The same take number repeats its choice; other take numbers choose differently.
    EXPECT_EQ (onSteps (tier::buildLearnProgram ({ 16, 16 }, recipe, plainGroove(), 1).tiers[2].steps),
               onSteps (first.tiers[2].steps));
    bool another = false;
    for (int seed = 2; seed < 10; ++seed)
        another |= onSteps (tier::buildLearnProgram ({ 16, 16 }, recipe, plainGroove(), seed).tiers[2].steps)
            != onSteps (first.tiers[2].steps);
    EXPECT_TRUE (another);

    // The chance applies only to steps the rule picked, and certainty and zero are exact.
    recipe.rules[2].prob = 1.0f;
    EXPECT_EQ (onSteps (tier::buildLearnProgram ({ 16, 16 }, recipe, plainGroove(), 1).tiers[2].steps), odds());
    recipe.rules[2].prob = 0.0f;
    EXPECT_TRUE (onSteps (tier::buildLearnProgram ({ 16, 16 }, recipe, plainGroove(), 1).tiers[2].steps).empty());
}

TEST (LearnProgram, RatchetsLengthsAndTheRuleAreWrittenIntoEveryExaminedStep)
{
    for (const auto& [rat, expected] : std::initializer_list<std::pair<int, int>> { { 0, 1 }, { 3, 3 }, { 9, 4 } })
    {
        SCOPED_TRACE (rat);
        const auto program = tier::buildLearnProgram ({ 16, 16 }, oneRule (0, 1.0f, rat), plainGroove(), 1);
        for (int m = 0; m < 16; ++m)
        {
            EXPECT_EQ (program.tiers[0].steps[(size_t) m].ratchets, expected);
            EXPECT_EQ (program.tiers[0].steps[(size_t) m].length, 1);
        }
        EXPECT_EQ (program.tiers[0].steps[16].ratchets, 1); // beyond the pattern: untouched
        EXPECT_EQ (program.tiers[0].rule.rat, rat);
    }
}

TEST (LearnProgram, EmptyAndDegenerateInputs)
{
    const auto untouched = [] (const tier::LearnProgram& p)
    {
        for (const auto& t : p.tiers)
            if (t.used || !onSteps (t.steps).empty())
                return false;
        return true;
    };
    EXPECT_TRUE (untouched (tier::buildLearnProgram ({ 16, 16 }, oneRule (5), {}, 1))); // nothing heard
    tier::Recipe none = oneRule (0);
    none.count = 0;
    EXPECT_TRUE (untouched (tier::buildLearnProgram ({ 16, 16 }, none, plainGroove(), 1)));
    none.count = -3;
    EXPECT_TRUE (untouched (tier::buildLearnProgram ({ 16, 16 }, none, plainGroove(), 1)));

    // A pattern of length 0 examines one step.
    const auto single = tier::buildLearnProgram ({ 16, 0 }, oneRule (0, 1.0f, 3), plainGroove(), 1);
    EXPECT_EQ (onSteps (single.tiers[0].steps), (std::vector<int> { 0 }));
    EXPECT_EQ (single.tiers[0].steps[0].ratchets, 3);
    EXPECT_EQ (single.tiers[0].steps[1].ratchets, 1);

    // A stored recipe that claims more than four rules uses the four there are.
    tier::Recipe many;
    many.count = 7;
    for (int r = 0; r < 4; ++r)
        many.rules[(size_t) r].select = r == 3 ? 9 : 0;
    const auto four = tier::buildLearnProgram ({ 16, 16 }, many, plainGroove(), 1);
    for (int r = 0; r < 4; ++r)
        EXPECT_TRUE (four.tiers[(size_t) r].used);
    EXPECT_EQ (onSteps (four.tiers[3].steps), (std::vector<int> { 14 }));
}
