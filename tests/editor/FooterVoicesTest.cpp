// The footer's voice count is the engine's count of sounding voices, and a tier that plays the
// track itself sounds through the engine's ghost voices: those count as much as sample voices.
#include "processor/TierProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

TEST (FooterVoicesTest, ATierPlayingTheTrackCountsItsSoundingVoices)
{
    struct Case
    {
        const char* name;
        bool trackTier;
        bool sampleTier;
    };
    for (const Case& c : { Case { "track tier alone", true, false }, Case { "sample tier alone", false, true },
                           Case { "both", true, true } })
    {
        SCOPED_TRACE (c.name);
        tier::TierProcessor processor (false, false, false);
        processor.prepareToPlay (48000.0, 256);
        if (c.trackTier)
            processor.setSelf (0);
        if (c.sampleTier)
            processor.loadBuiltin (1, 1);
        processor.serviceNonRealtime();

        const auto& engine = processor.engine;
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        int mostVoices = 0, mostGhosts = 0;
        for (int block = 0; block < 400; ++block)
        {
            // A short click every 4096 samples: a hit for the guide to follow.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                {
                    const int t = (block * 256 + i) % 4096;
                    buffer.setSample (ch, i,
                                      t < 400 ? 0.9f * std::exp (-t / 80.0f) * (t % 40 < 20 ? 1.0f : -1.0f) : 0.0f);
                }
            processor.processBlock (buffer, midi);
            const int voices = engine.telemetry().activeVoiceCount.load();
            const int ghosts = engine.ghosts().activeCount();
            ASSERT_GE (voices, ghosts) << "block " << block << ": every sounding ghost is a voice";
            mostVoices = std::max (mostVoices, voices);
            mostGhosts = std::max (mostGhosts, ghosts);
        }
        EXPECT_GT (mostVoices, 0) << "the tier sounded and the footer shows it";
        EXPECT_EQ (mostGhosts > 0, c.trackTier) << "only the track tier plays the track";
    }
}
