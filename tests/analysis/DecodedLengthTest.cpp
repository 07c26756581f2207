#include "analysis/SampleFiles.h"
#include "analysis/SampleLoader.h"

#include <gtest/gtest.h>

#include <random>

// A loop must come back from any file format with its exact length and its first frame where it
// was: codecs add priming before the audio and padding after it, and the reader has to take both
// away as the container declares them.

namespace
{
constexpr double loopRate = 48000.0;
constexpr int loopFrames = 96000; // 2.000 s
constexpr int burstAt = 60000;

/** Two seconds of two quiet tones with a decaying noise burst at burstAt on both channels: the
    burst pins the decoded audio's position to the frame. */
juce::AudioBuffer<float> loop()
{
    auto b = tiertest::tones ({ 220, 330 }, loopRate, loopFrames, 0.2f);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.6f, 0.6f);
    for (int i = 0; i < 2400; ++i)
    {
        const float v = noise (random) * std::exp (-i / 480.0f);
        for (int c = 0; c < 2; ++c)
            b.addSample (c, burstAt + i, v);
    }
    return b;
}

/** The shift (in frames) that best lines the decoded burst up with the source's: 0 when the
    decoded audio starts where the source starts. */
int burstShift (const float* source, const float* decoded, int decodedFrames)
{
    constexpr int window = 3000, maxShift = 1500;
    int best = 0;
    double bestScore = -1.0;
    for (int shift = -maxShift; shift <= maxShift; ++shift)
    {
        double score = 0.0;
        for (int i = burstAt - 200; i < burstAt - 200 + window; ++i)
            if (i + shift >= 0 && i + shift < decodedFrames)
                score += (double) source[i] * decoded[i + shift];
        if (score > bestScore)
        {
            bestScore = score;
            best = shift;
        }
    }
    return best;
}
} // namespace

TEST (DecodedLength, ATwoSecondLoopReadsNinetySixThousandFramesInEveryFormat)
{
    tiertest::TempFolder tmp;
    const auto source = loop();
    ASSERT_TRUE (tiertest::writeWav (tmp["loop.wav"], source, loopRate));

    struct Case
    {
        const char* file;
        const char* ffmpegArgs; // nullptr: the WAV as written
    };
    const Case cases[] = {
        { "loop.wav", nullptr },
        { "loop.aiff", "-c:a pcm_s16be" },
        { "loop.flac", "-c:a flac" },
        { "vorbis.ogg", "-c:a libvorbis" },
        { "onepage.ogg", "-c:a libvorbis -page_duration 10000000" }, // the whole stream on one page
        { "opus.ogg", "-c:a libopus" },
        { "loop.mp3", "-c:a libmp3lame -b:a 192k" }, // the encoder header states delay and padding
        { "aac.m4a", "-c:a aac -b:a 192k" },
        { "alac.m4a", "-c:a alac" },
        { "alac.caf", "-c:a alac" },
        { "pcm.caf", "-c:a pcm_s24le" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto file = tmp[c.file];
        if (c.ffmpegArgs != nullptr)
        {
            ASSERT_TRUE (tiertest::ffmpegConvert (tmp["loop.wav"], file, c.ffmpegArgs));
        }

        const auto reader = tier::createSampleReader (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, loopRate);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->lengthInSamples, loopFrames);

        const int frames = (int) reader->lengthInSamples;
        juce::AudioBuffer<float> decoded (2, frames);
        ASSERT_TRUE (reader->read (&decoded, 0, frames, 0, true, true));
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (burstShift (source.getReadPointer (ch), decoded.getReadPointer (ch), frames), 0)
                << "channel " << ch;
    }
}
