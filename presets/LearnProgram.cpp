/*
 * Learns step patterns by first merging the captured hits into one record per step, then testing
 * each recipe rule against each record. Peak strength, median note, running hit numbers and the
 * last hit of each bar are worked out over the whole take beforehand, because the rules compare a
 * step with them. selects() makes the musical choice and passesChance() then thins it out.
 */
#include "presets/LearnProgram.h"

#include <algorithm>
#include <cstdint>

namespace tier
{
namespace
{
struct HeardStep
{
    bool heard = false;
    float strength = 0.0f;
    // Negative means no pitch was heard on this step.
    float note = -1.0f;
};

/** The chance test of a rule's probability: the same seed, rule and step always give the same answer. */
bool passesChance (float probability, int rule, int step, int seed)
{
    // Unsigned arithmetic wraps by definition, so large products and negative seeds still hash
    // predictably.
    const auto u = (std::uint32_t) rule * 9973u + (std::uint32_t) step * 40503u;
    const auto s = (std::uint32_t) seed * 0x9E3779B1u;
    auto x = s ^ u;
    x ^= x >> 13;
    x *= 0x5BD1E995u;
    x ^= x >> 15;
    // The low 16 bits become a number from 0 to 1. The comparison is strict, so probability 0
    // never passes.
    return probability > (float) (x & 0xFFFFu) / 65535.0f;
}

bool selects (int select, int m, const HeardStep& h, bool accent, bool lastInBar, int ordinal, int beat,
              int stepsPerBar, float median)
{
    const bool e = h.heard;
    switch (select)
    {
    case 0:
        return e;
    case 1:
        return accent;
    case 2:
        return e && m % beat == 0;
    case 3:
        // With fewer than 8 steps per bar a beat is one step and its half is 0, which would match
        // every step. With 16 steps per bar this picks 2, 6, 10 and 14.
        return e && m % beat == beat / 2 && stepsPerBar >= 8;
    case 4:
        return e && !accent;
    case 5:
        return !e;
    case 6:
        return !e && beat >= 2 && m % beat == beat / 2;
    case 7:
        return e && ordinal % 2 == 1;
    case 8:
        return e && ordinal % 4 == 3;
    case 9:
        return e && lastInBar;
    case 10:
        // Without pitches, accents stand in for high notes and the other hits for low ones. With a
        // median of 60, note 64 is high, 57 is low and 60 is neither.
        return median < 0.0f ? accent : e && h.note > median + 0.5f;
    case 11:
        return median < 0.0f ? e && !accent : e && h.note >= 0.0f && h.note < median - 0.5f;
    default:
        return false;
    }
}
} // namespace

LearnProgram buildLearnProgram (const Pattern& pattern, const Recipe& recipe, const std::vector<LearnCapture>& take,
                                int seed)
{
    LearnProgram program;
    if (take.empty() || recipe.count <= 0)
        return program;

    const int len = std::min ((int) pattern.length, maxSteps);
    const int examined = std::max (1, len);
    const int stepsPerBar = std::max (1, (int) pattern.stepsPerBar);

    std::array<HeardStep, maxSteps> heard {};
    for (const auto& capture : take)
    {
        if (capture.step < 0 || capture.step >= examined)
            continue;
        auto& h = heard[(size_t) capture.step];
        h.heard = true;
        h.strength = std::max (h.strength, capture.strength);
        // An unpitched capture does not erase a pitch already stored; the last pitched one wins.
        if (capture.note >= 0.0f)
            h.note = capture.note;
    }

    const int beat = stepsPerBar < 8 ? 1 : stepsPerBar / 4;
    float peak = 0.0f;
    std::vector<float> notes;
    for (int m = 0; m < examined; ++m)
    {
        const auto& h = heard[(size_t) m];
        if (!h.heard)
            continue;
        peak = std::max (peak, h.strength);
        if (h.note >= 0.0f)
            notes.push_back (h.note);
    }
    std::sort (notes.begin(), notes.end());
    // An even count takes the upper middle: 57, 60, 62, 64 gives 62.
    const float median = notes.empty() ? -1.0f : notes[notes.size() / 2];

    std::array<int, maxSteps> ordinal {};
    std::array<bool, maxSteps> lastInBar {};
    int count = 0;
    for (int m = 0; m < examined; ++m)
    {
        // Counts from 0 across bar lines, so the 2nd hit has ordinal 1.
        ordinal[(size_t) m] = heard[(size_t) m].heard ? count++ : -1;
        bool later = false;
        for (int l = m + 1; l < len && !later; ++l)
            later = heard[(size_t) l].heard && l / stepsPerBar == m / stepsPerBar;
        lastInBar[(size_t) m] = m + 1 >= len || !later;
    }

    const int rules = std::min ((int) recipe.count, maxRecipeRules);
    for (int r = 0; r < rules; ++r)
    {
        const auto& rule = recipe.rules[(size_t) r];
        auto& tier = program.tiers[(size_t) r];
        tier.used = true;
        tier.rule = rule;
        // A step holds at most four repeats; a stored recipe may ask for more.
        const auto ratchets = (std::uint8_t) std::clamp (rule.rat, 1, 4);

        for (int m = 0; m < examined; ++m)
        {
            const auto& h = heard[(size_t) m];
            const bool accent = h.heard && h.strength >= 0.75f * peak;
            auto& step = tier.steps[(size_t) m];

            bool on = selects (rule.select, m, h, accent, lastInBar[(size_t) m], ordinal[(size_t) m], beat, stepsPerBar,
                               median);
            // Probability 1 skips the hash, whose highest value, exactly 1, would fail the strict
            // test.
            if (on && rule.prob < 1.0f)
                on = passesChance (rule.prob, r, m, seed);

            step.on = on ? 1 : 0;
            // Half the velocity is fixed and half follows strength: 0.4 against a peak of 0.8
            // gives 0.75. The floor on peak prevents division by zero.
            step.velocity = h.heard ? std::clamp (h.strength * 0.5f / std::max (peak, 0.01f) + 0.5f, 0.4f, 1.0f) : 0.8f;
            step.length = 1;
            step.ratchets = ratchets;
            step.semitones = 0;
        }
    }
    return program;
}
} // namespace tier
