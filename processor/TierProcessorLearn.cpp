#include "processor/TierProcessor.h"

#include "model/LearnedSteps.h"
#include "model/Parameters.h"
#include "processor/StatusTexts.h"

#include <algorithm>
#include <cmath>

// LEARN on the message thread: arming a take and writing a finished one into the tiers. The audio
// thread records the take; these run between its blocks, on the service's timer.

namespace tier
{
void TierProcessor::armLearn (int tierIndex)
{
    auto& telemetry = engine.telemetry();

    // The engine goes back to waiting first, so a take still recording adds no capture after the
    // ones thrown away below, and it cannot report itself done (it only ends from recording).
    telemetry.learnState.exchange (LearnState::armed);
    telemetry.learnTakeDone.exchange (false);

    LearnCapture stale;
    while (telemetry.learnFifo.pop (stale))
    {
    }
    store.clearLearnCaptures();
    learnTier = std::clamp (tierIndex, 0, numUserTiers - 1);

    setStatus (status::learnArmed());
}

void TierProcessor::completeLearnTake()
{
    const auto take = scaledToLoudestHit (store.learnTake());
    if (take.empty())
    {
        setStatus (status::learnHeardNothing());
        return;
    }

    const int recipeRules = store.read ([] (const Model& m) { return m.recipe.count; });
    if (recipeRules < 1 || instrument || !learnProgramBuilder)
    {
        writeLearnedTier (take);
        return;
    }

    const auto [pattern, recipe] = store.read ([] (const Model& m) { return std::make_pair (m.pattern, m.recipe); });
    const int takeNumber = learnTakeNumber++;
    writeLearnedTiers (take, learnProgramBuilder (pattern, recipe, take, takeNumber));
}

void TierProcessor::writeLearnedTier (const std::vector<LearnCapture>& take)
{
    const int index = learnTier;
    const auto steps = learnedSteps (take);

    // The steps and "Rhythm from" change together, so one undo brings back both.
    beginUndoTransaction ("Edit tier");
    beginEdit();
    editTier (
        index, [&steps] (Tier& t) { t.steps = steps; }, false);
    setParameterValue (tierParamId (index, "trig"), 2.0f); // Pattern
    endEdit ("Edit tier", true);

    // Hits that landed on one step (a chord, a flam) write that step once: the musician is told
    // how many steps the pattern now plays.
    ++learnWrites;
    const auto written = std::count_if (steps.begin(), steps.end(), [] (const Step& s) { return s.on != 0; });
    setStatus (status::learnTierWritten ((int) written, index));
}

void TierProcessor::writeLearnedTiers (const std::vector<LearnCapture>& take, const LearnProgram& program)
{
    // A file still loading must not land on a tier that becomes the track; given up before the
    // edit opens, so undo brings back the tier under its own name rather than the file's.
    for (int k = 0; k < numUserTiers; ++k)
        if (program.tiers[(size_t) k].used)
            store.abandonLoads (k);

    beginUndoTransaction ("Learn");
    beginEdit();
    store.modify (
        [&program] (Model& m)
        {
            for (int k = 0; k < numUserTiers; ++k)
            {
                const auto& lane = program.tiers[(size_t) k];
                if (!lane.used)
                    continue;
                auto& t = m.tiers[(size_t) k];
                t.kind = 2;
                t.sample.reset();
                t.builtin = -1;
                t.name = "TRACK";
                t.steps = lane.steps;
            }
        });

    for (int k = 0; k < numUserTiers; ++k)
    {
        const auto& lane = program.tiers[(size_t) k];
        auto set = [this, k] (const char* suffix, float value) { setParameterValue (tierParamId (k, suffix), value); };
        set ("on", lane.used ? 1.0f : 0.0f);
        if (!lane.used)
            continue;
        const auto& rule = lane.rule;
        set ("pitch", (float) rule.semis);
        set ("trig", (float) rule.trigger);
        set ("level", 20.0f * std::log10 (std::max (0.01f, rule.level)));
        set ("tone", rule.tone - 1.0f);
        set ("length", rule.decay);
        set ("pan", rule.pan);
        set ("reverse", rule.reverse ? 1.0f : 0.0f);
        set ("warp", rule.tape ? 1.0f : 0.0f); // Repitch, else Auto
        set ("play", 3.0f); // Hit
        set ("notes", 0.0f);
    }

    // Hands the new tiers to the audio thread, at the song's tempo.
    store.notify (ModelChange::slots);
    endEdit ("Learn", true);

    ++learnWrites;
    setStatus (status::learnTiersWritten ((int) take.size()));
}
} // namespace tier
