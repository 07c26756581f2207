#include "processor/ModelTestSupport.h"

#include "model/Parameters.h"
#include "processor/StatusTexts.h"
#include "processor/TierProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
class ModelAudioTest : public tiertest::ModelFixture
{
};

constexpr double rate = 48000.0;
constexpr int blockSize = 256;

/** A guide of sharp clicks, one every `interval` samples starting at `first`. */
std::vector<float> clickTrack (int length, int first, int interval)
{
    std::vector<float> out ((size_t) length, 0.0f);
    for (int c = first; c < length; c += interval)
        for (int i = 0; i < 48 && c + i < length; ++i)
            out[(size_t) (c + i)] = (i % 2 == 0 ? 0.9f : -0.9f) * (1.0f - (float) i / 48.0f);
    return out;
}

double rms (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    from = std::max (from, 0);
    to = std::min (to, (int) x.size());
    for (int i = from; i < to; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return to > from ? std::sqrt (sum / (to - from)) : 0.0;
}
} // namespace

// A WAV dropped on tier 1 through loadFile, then a click guide rendered through the audio
// callback: every click after the first is answered by the sample, `latency` samples later.
TEST_F (ModelAudioTest, ADroppedSampleSoundsOnEveryClick)
{
    tier::TierProcessor p (false, false);
    p.prepareToPlay (rate, blockSize);
    const int latency = p.getLatencySamples();

    const auto file = oneShotWav ("answer.wav", 1000.0, 0.15);
    p.loadFile (0, file);
    ASSERT_TRUE (tiertest::waitForLoad (p, 0));
    ASSERT_NE (p.getTier (0).sample, nullptr);
    EXPECT_EQ (p.getStatus(), "Tier 1: answer" + juce::String::fromUTF8 ("  \xe2\x80\x94  ")
                                  + tier::describeSource (p.getTier (0)));
    EXPECT_TRUE (tier::describeSource (p.getTier (0)).startsWith ("one-shot")) << tier::describeSource (p.getTier (0));

    p.setParameterValue ("dry", 0.0f); // the track itself is not heard
    p.setParameterValue ("humanize", 0.0f);
    p.serviceNonRealtime();

    const int interval = 24000, first = 4800, length = 6 * 24000;
    const auto guide = clickTrack (length, first, interval);
    std::vector<float> out ((size_t) length, 0.0f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < length; pos += blockSize)
    {
        const int n = std::min (blockSize, length - pos);
        buffer.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, guide.data() + pos, n);
        p.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
            out[(size_t) (pos + i)] = buffer.getSample (0, i);
        if ((pos / blockSize) % 32 == 0)
            p.serviceNonRealtime();
    }

    // The track is not heard (Track level 0 once a tier sounds): what sounds after each click is
    // the sample, starting right at the click plus the look-ahead.
    for (int c = first + interval; c + latency + 4800 < length; c += interval)
    {
        int onset = -1;
        for (int i = c + latency - 2000; i < c + latency + 2400 && onset < 0; ++i)
            if (std::abs (out[(size_t) i]) > 0.01f)
                onset = i;
        EXPECT_NEAR (onset, c + latency, 48) << "click at " << c;
        EXPECT_GT (rms (out, c + latency + 100, c + latency + 2400), 0.02) << "click at " << c;
        EXPECT_LT (rms (out, c + latency - 4800, c + latency - 400), 1e-4) << "click at " << c;
    }
}

// Edits, loads, undo and redo on the message thread while another thread runs the audio
// callback: the audio thread allocates and frees nothing, and keeps running while the test holds
// the model lock and the pending-load lock (so it takes neither).
TEST_F (ModelAudioTest, AudioThreadNeitherLocksNorAllocatesWhileTheModelChanges)
{
    tier::TierProcessor p (false, false);
    p.prepareToPlay (rate, blockSize);
    const auto file = oneShotWav ("stress.wav", 600.0, 0.2);

    std::atomic<bool> stop { false };
    std::atomic<std::int64_t> blocks { 0 };
    std::atomic<std::int64_t> allocations { -1 }, frees { -1 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        const auto clicks = clickTrack (blockSize * 40, 100, 3000);
        // A few blocks to settle before counting, as a host prepares before it plays.
        for (int i = 0; i < 4; ++i)
            p.processBlock (buffer, midi);

        tiertest::ScopedAllocationCount count;
        std::int64_t n = 0;
        while (! stop.load())
        {
            const int offset = (int) ((n % 40) * blockSize);
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, clicks.data() + offset, blockSize);
            p.processBlock (buffer, midi);
            blocks.store (++n);
        }
        allocations = count.counts().allocations;
        frees = count.counts().frees;
    });

    const auto waitForBlocks = [&] (std::int64_t more) {
        const auto target = blocks.load() + more;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (blocks.load() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return blocks.load() >= target;
    };

    for (int round = 0; round < 12; ++round)
    {
        const int slot = round % 4;
        switch (round % 6)
        {
            case 0: p.loadFile (slot, file); EXPECT_TRUE (tiertest::waitForLoad (p, slot)); break;
            case 1: p.loadBuiltin (slot, round % 5); break;
            case 2:
                p.editTier (
                    slot, [] (tier::TierSlot& t) { t.steps[0].on = t.steps[0].on != 0 ? 0 : 1; }, true);
                break;
            case 3: p.clearSlot (slot); break;
            case 4:
                p.store.undoManager().undo();
                break;
            default:
                p.store.undoManager().redo();
                break;
        }
        for (int i = 0; i < 5; ++i)
            p.serviceNonRealtime();
        EXPECT_TRUE (waitForBlocks (8)) << round;
    }

    {
        // The store's lock is held for as long as the function runs.
        p.store.read ([&] (const tier::Model&)
                      { EXPECT_TRUE (waitForBlocks (50)) << "the audio thread waited for the model lock"; });
    }
    {
        std::lock_guard<std::mutex> pending (p.pendingLoadsMutex);
        EXPECT_TRUE (waitForBlocks (50)) << "the audio thread waited for pendingLoadsMutex";
    }

    stop = true;
    audio.join();
    p.serviceNonRealtime();
    EXPECT_GT (blocks.load(), 100);
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (frees.load(), 0);
}
