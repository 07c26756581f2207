// tier-render --tier: sources for the tiers through the processor's own load operations.
#include "support/ToolProcess.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using tier::test::ToolRun;

ToolRun runRender (const juce::File& folder, const juce::StringArray& args)
{
    return tier::test::runToolIn (TIER_TOOLS_DIR "/tier-render", folder, args);
}

bool writeMonoWav (const juce::File& file, const std::vector<float>& samples, double rate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, 1, 32, {}, 0));
    if (writer == nullptr)
        return false;
    const float* channels[] = { samples.data() };
    return writer->writeFromFloatArrays (channels, 1, (int) samples.size());
}

std::vector<float> readLeft (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return { b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples() };
}

class TierRenderTierOptionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("tier-render-tier");
        ASSERT_TRUE (folder.createDirectory().wasOk());
        std::vector<float> ping (7200);
        for (size_t i = 0; i < ping.size(); ++i)
            ping[i] = (float) (0.8 * std::exp (-(double) i / 1920.0)
                               * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / 48000.0));
        ASSERT_TRUE (writeMonoWav (folder.getChildFile ("ping.wav"), ping, 48000.0));
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};
} // namespace

TEST_F (TierRenderTierOptionTest, AFileOnTierOneAnswersEveryClickOfTheGuide)
{
    constexpr double rate = 48000.0;
    constexpr int interval = 24000, first = 4800, length = 5 * 24000, latency = 3840;
    std::vector<float> clicks ((size_t) length, 0.0f);
    for (int c = first; c < length; c += interval)
        for (int i = 0; i < 48; ++i)
            clicks[(size_t) (c + i)] = (i % 2 == 0 ? 0.9f : -0.9f) * (1.0f - (float) i / 48.0f);
    ASSERT_TRUE (writeMonoWav (folder.getChildFile ("clicks.wav"), clicks, rate));

    const auto run = runRender (folder, { "--guide", "clicks.wav", "--tier", "1=ping.wav", "--set", "dry=0",
                                          "--set", "humanize=0", "--out", "out.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto out = readLeft (folder.getChildFile ("out.wav"));
    ASSERT_GE ((int) out.size(), length);

    for (int c = first + interval; c + latency + 2400 < length; c += interval)
    {
        int onset = -1;
        for (int i = c + latency - 2000; i < c + latency + 2400 && onset < 0; ++i)
            if (std::abs (out[(size_t) i]) > 0.01f)
                onset = i;
        EXPECT_NEAR (onset, c + latency, 48) << "click at " << c;
    }
}

TEST_F (TierRenderTierOptionTest, SourcesAndRefusals)
{
    ASSERT_TRUE (folder.getChildFile ("noise.wav").replaceWithText ("this is not audio"));

    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* says; // part of the one line printed, or nullptr
    };
    const Case cases[] = {
        { { "--tier", "2=builtin:1", "--tier", "3=track" }, 0, nullptr },
        { { "--tier", "1=missing.wav" }, 2, "Cannot read missing.wav" },
        { { "--tier", "1=noise.wav" }, 2, "noise.wav" },
        { { "--tier", "5=ping.wav" }, 2, "between 1 and 4" },
        { { "--tier", "1=builtin:14" }, 2, "between 0 and 13" },
        { { "--tier", "1" }, 2, "N=FILE" },
        { { "--instrument", "--tier", "1=track" }, 2, "effect build" },
    };
    for (const auto& c : cases)
    {
        auto args = c.args;
        args.addArray ({ "--seconds", "0.5", "--out", "x.wav" });
        const auto run = runRender (folder, args);
        EXPECT_EQ (run.exitCode, c.exitCode) << args.joinIntoString (" ") << "\n" << run.output;
        if (c.says != nullptr)
        {
            EXPECT_TRUE (run.output.contains (c.says)) << args.joinIntoString (" ") << "\n" << run.output;
        }
    }
}
