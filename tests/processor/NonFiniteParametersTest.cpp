// Parameter values that are not finite numbers, from a host's automation or a stored state, must
// never reach the audio: the block reads the last good value, and nothing keeps a broken state.
#include "processor/ProcessorFixture.h"
#include "processor/TierProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
class NonFiniteParametersTest : public tiertest::ProcessorFixture
{
protected:
    // The flag drops at the first NaN or infinity and stays down. The energy sums finite samples
    // alone, so one broken sample can't turn it into NaN and hide whether there was sound.
    struct Rendered
    {
        bool finite = true;
        double energy = 0.0;
    };

    /** Two seconds of a click guide through p, in 512-frame blocks. */
    static Rendered render (tier::TierProcessor& p)
    {
        Rendered result;
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        // 188 blocks of 512 are 96256 frames, just over two seconds at 48 kHz.
        for (int block = 0; block < 188; ++block)
        {
            buffer.clear();
            for (int i = 0; i < 512; ++i)
            {
                const int frame = block * 512 + i;
                // Counting frames across blocks keeps the clicks 12000 frames apart, a quarter of
                // a second, wherever a block begins. A click lasts 400 frames, by which time it
                // has decayed from 0.8 to about 0.001.
                const int sinceClick = frame % 12000;
                const float click = sinceClick < 400 ? 0.8f * std::exp (-(float) sinceClick / 60.0f) : 0.0f;
                buffer.setSample (0, i, click);
                buffer.setSample (1, i, click);
            }
            p.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                {
                    const float v = buffer.getSample (ch, i);
                    result.finite = result.finite && std::isfinite (v);
                    if (std::isfinite (v))
                        result.energy += (double) v * v;
                }
        }
        return result;
    }

    static juce::MemoryBlock save (tier::TierProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // Edits a parsed copy and leaves the given state as it was. The id has to belong to a child of
    // PARAMS, which is where the value is replaced.
    static juce::MemoryBlock withValue (const juce::MemoryBlock& state, const juce::String& id, double value)
    {
        auto tree = juce::ValueTree::readFromData (state.getData(), state.getSize());
        tree.getChildWithName ("PARAMS").getChildWithProperty ("id", id).setProperty ("value", value, nullptr);
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        tree.writeToStream (out);
        // The stream grows its block ahead of the data; flushing trims it to the bytes written, so
        // the returned size is the state's own.
        out.flush();
        return block;
    }
};
} // namespace

TEST_F (NonFiniteParametersTest, NeitherAutomatedNorStoredValuesReachTheAudio)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // Sixteen cases, each on a fresh processor so that no broken value carries over to the next.
    for (const char* id : { "mix", "dry", "output", "t1release" })
        for (const bool stored : { false, true })
            for (const double bad : { nan, inf })
            {
                SCOPED_TRACE (id);
                SCOPED_TRACE (stored ? "stored" : "automated");
                SCOPED_TRACE (bad);
                tier::TierProcessor p (true, false);
                p.prepareToPlay (48000.0, 512);
                const auto clean = save (p);
                const auto reference = render (p);
                ASSERT_TRUE (reference.finite);
                // Silence would pass the finite checks, so the reference must be audible before
                // anything is compared with it.
                ASSERT_GT (reference.energy, 1.0) << "the tiers sound";

                if (stored)
                {
                    const auto broken = withValue (clean, id, bad);
                    p.setStateInformation (broken.getData(), (int) broken.getSize());
                    // Checked before a block runs, so loading the state must itself have kept the
                    // bad value out.
                    EXPECT_TRUE (std::isfinite (p.getParameterValue (id)));
                }
                else
                {
                    // What the parameter's raw value holds after a host sent a broken value.
                    p.parameters.getRawParameterValue (id)->store ((float) bad);
                }
                const auto during = render (p);
                EXPECT_TRUE (during.finite);
                EXPECT_GT (during.energy, 1.0);

                p.setStateInformation (clean.getData(), (int) clean.getSize());
                const auto after = render (p);
                EXPECT_TRUE (after.finite);
                // The same processor has played on through two renders, so the energy need only
                // come back within a quarter: a reference of 8 allows 6 to 10.
                EXPECT_NEAR (after.energy, reference.energy, 0.25 * reference.energy);
            }
}
