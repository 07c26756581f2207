#include "processor/ModelTestSupport.h"

#include "presets/FactoryLibrary.h"
#include "processor/TierProcessor.h"

#include "presets/StateBytes.h"

#include <cmath>
#include <cstdlib>
#include <random>

// States, preset files and default files are outside input. Mutated bytes, and well-formed trees
// with hostile values in every place, must restore or be refused: no crash, no hang, and never a
// parameter that is not a number. The run is short in the suite; TIER_PRESET_FUZZ_ITERATIONS sets
// a longer one by hand (and TIER_PRESET_FUZZ_SEED its seed).
namespace
{
int envInt (const char* name, int fallback)
{
    if (const char* v = std::getenv (name))
        return std::max (1, std::atoi (v));
    return fallback;
}

using tiertest::bytesOf;

void mutateBytes (juce::MemoryBlock& b, std::mt19937& rng)
{
    auto* data = static_cast<std::uint8_t*> (b.getData());
    const int edits = 1 + (int) (rng() % 8);
    for (int e = 0; e < edits && b.getSize() > 0; ++e)
    {
        const size_t at = rng() % b.getSize();
        switch (rng() % 5)
        {
        case 0:
            data[at] ^= (std::uint8_t) (1u << (rng() % 8));
            break;
        case 1:
            data[at] = 0xff;
            break;
        case 2:
            data[at] = (std::uint8_t) (rng() % 9);
            break; // the small values that are counts and types
        case 3:
            b.setSize (at + 1);
            return;
        default:
            data[at] = 0;
            break;
        }
    }
}

const juce::var hostileValues[] {
    juce::var (std::nan ("")),
    juce::var (std::numeric_limits<double>::infinity()),
    juce::var (-1.0e300),
    juce::var (2147483647),
    juce::var (-2147483647 - 1),
    juce::var ("x,y;z"),
    juce::var (""),
    juce::var (juce::MemoryBlock (3, true)),
    juce::var (7),
};

/** Gives one property of a random node of the tree a hostile value, or removes it. */
void mutateTree (juce::ValueTree tree, std::mt19937& rng)
{
    for (int depth = 0; depth < 4 && tree.getNumChildren() > 0 && rng() % 3 != 0; ++depth)
        tree = tree.getChild ((int) (rng() % (unsigned) tree.getNumChildren()));
    if (tree.getNumProperties() == 0)
        return;
    const auto name = tree.getPropertyName ((int) (rng() % (unsigned) tree.getNumProperties()));
    if (rng() % 6 == 0)
        tree.removeProperty (name, nullptr);
    else
        tree.setProperty (name, hostileValues[rng() % std::size (hostileValues)], nullptr);
}

/** A version-2 state with every old parameter and four lanes. */
juce::ValueTree legacySeed()
{
    juce::ValueTree state ("TIER_STATE");
    state.setProperty ("version", 2, nullptr);
    juce::ValueTree params ("PARAMS");
    for (const char* id : { "mode", "depth", "mRhythm", "mChop", "mPitch", "attack", "release", "glide", "octave",
                            "fold", "mix", "mSource", "swing", "seed", "keyRoot" })
    {
        juce::ValueTree p ("PARAM");
        p.setProperty ("id", id, nullptr);
        p.setProperty ("value", 1.0, nullptr);
        params.appendChild (p, nullptr);
    }
    state.appendChild (params, nullptr);
    juce::ValueTree program ("PROGRAM");
    program.setProperty ("length", 16, nullptr);
    for (int k = 0; k < 4; ++k)
    {
        juce::ValueTree lane ("LANE");
        for (const char* name : { "on", "semis", "level", "pan", "tone", "decay", "trigger", "reverse", "tape" })
            lane.setProperty (name, 1, nullptr);
        lane.setProperty ("steps", "1,1,1,0.8,0;", nullptr);
        program.appendChild (lane, nullptr);
    }
    state.appendChild (program, nullptr);
    return state;
}

class StateFuzzTest : public tiertest::ProcessorFixture
{
protected:
    static void expectSane (tier::TierProcessor& p)
    {
        for (auto* parameter : p.getParameters())
            ASSERT_TRUE (std::isfinite (parameter->getValue())) << parameter->getName (64);
        EXPECT_TRUE (p.getStatus().isNotEmpty());
        const auto pattern = p.store.copyModel().pattern;
        EXPECT_GE (pattern.length, 1);
        EXPECT_LE (pattern.length, tier::maxSteps);
    }
};
} // namespace

TEST_F (StateFuzzTest, MutatedStatesAndPresetFilesRestoreOrAreRefused)
{
    const int iterations = envInt ("TIER_PRESET_FUZZ_ITERATIONS", 150);
    std::mt19937 rng ((unsigned) envInt ("TIER_PRESET_FUZZ_SEED", 20261216));

    // A current state with an embedded sample, and one of the previous format.
    const auto wav = configDir.getChildFile ("hit.wav");
    ASSERT_TRUE (tiertest::writeWav (wav, tiertest::decayingTone (48000.0, 0.2, 330.0), 48000.0));
    tier::TierProcessor source (true, false);
    source.loadFile (1, wav);
    ASSERT_TRUE (tiertest::waitForLoad (source, 1));
    juce::MemoryBlock current;
    source.getStateInformation (current);
    const auto currentTree = juce::ValueTree::readFromData (current.getData(), current.getSize());
    const auto legacyTree = legacySeed();

    tier::TierProcessor target (false, false);
    const auto file = tier::TierProcessor::presetsFolder().getChildFile ("Fuzz.tier");
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());

    for (int i = 0; i < iterations; ++i)
    {
        SCOPED_TRACE (i);
        juce::MemoryBlock bytes;
        if (i % 2 == 0)
        {
            bytes = i % 4 == 0 ? current : bytesOf (legacyTree);
            mutateBytes (bytes, rng);
        }
        else
        {
            auto tree = (i % 4 == 1 ? currentTree : legacyTree).createCopy();
            for (int m = 0, n = 1 + (int) (rng() % 6); m < n; ++m)
                mutateTree (tree, rng);
            bytes = bytesOf (tree);
        }

        if (i % 3 == 0)
        {
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
            target.loadPresetFromFile (file);
        }
        else
        {
            target.setStateInformation (bytes.getData(), (int) bytes.getSize());
        }
        expectSane (target);
    }

    // What is left can still be saved and restored as a whole.
    juce::MemoryBlock after;
    target.getStateInformation (after);
    tier::TierProcessor again (false, false);
    again.setStatus ("kept");
    again.setStateInformation (after.getData(), (int) after.getSize());
    EXPECT_EQ (again.getStatus(), "kept");
}
