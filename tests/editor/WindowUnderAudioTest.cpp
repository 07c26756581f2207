// The window opened and closed over and over while another thread renders with tiers sounding:
// the audio thread must never notice (no allocation, no free, no lock), and the window must leave
// nothing behind (the AddressSanitizer copy of these tests checks for leaks at exit).
#include "WidgetHarness.h"
#include "support/ConfigFolderTest.h"

#include "editor/TierEditor.h"
#include "processor/TierProcessor.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using tier::test::pump;

namespace
{
class WindowUnderAudioTest : public tier::test::ConfigFolderTest
{
protected:
};

/** What the audio thread saw while it rendered. */
struct AudioRun
{
    std::int64_t blocks = 0;
    std::int64_t allocations = 0;
    std::int64_t frees = 0;
    std::int64_t locks = 0;
    std::int64_t blocksWithVoices = 0;
    int mostVoices = 0;
};

/** Renders blocks of a kick-like guide until told to stop, counting on its own thread only. */
class AudioThread
{
public:
    explicit AudioThread (tier::TierProcessor& p)
        : processor (p)
    {
        // Everything the loop touches is made before counting starts.
        constexpr int block = 256;
        source.setSize (2, block * 64);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < source.getNumSamples(); ++i)
            {
                const int t = i % (block * 16); // a hit every 16 blocks, about 85 ms at 48 kHz
                source.setSample (ch, i, t < 400 ? 0.9f * std::exp (-t / 80.0f) * (t % 40 < 20 ? 1.0f : -1.0f) : 0.0f);
            }
        buffer.setSize (2, block);
        thread = std::thread ([this] { run(); });
    }

    /** Blocks rendered so far; read from the window's thread. */
    std::int64_t blocksSoFar() const { return blocksDone.load (std::memory_order_relaxed); }

    AudioRun stop()
    {
        stopping = true;
        thread.join();
        return result;
    }

private:
    void run()
    {
        const auto& telemetry = processor.engine.telemetry();
        const int block = buffer.getNumSamples();
        AudioRun r;
        tiertest::ScopedAllocationCount allocations;
        tiertest::ScopedLockCount locks;
        for (int offset = 0; !stopping.load (std::memory_order_relaxed);
             offset = (offset + block) % source.getNumSamples())
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, source, ch, offset, block);
            midi.clear();
            processor.processBlock (buffer, midi);
            const int voices = telemetry.activeVoiceCount.load (std::memory_order_relaxed);
            r.mostVoices = std::max (r.mostVoices, voices);
            r.blocksWithVoices += voices > 0 ? 1 : 0;
            ++r.blocks;
            blocksDone.store (r.blocks, std::memory_order_relaxed);
            // Paced like a host's callback (faster than real time, but leaving the window's thread
            // a core), so snapshots get published between blocks.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        r.allocations = allocations.counts().allocations;
        r.frees = allocations.counts().frees;
        r.locks = locks.locks();
        result = r;
    }

    tier::TierProcessor& processor;
    juce::AudioBuffer<float> source, buffer;
    juce::MidiBuffer midi;
    std::atomic<bool> stopping { false };
    std::atomic<std::int64_t> blocksDone { 0 };
    AudioRun result;
    std::thread thread;
};
} // namespace

TEST_F (WindowUnderAudioTest, TheCountersSeeTheLocksAndAllocationsTheyAreThereFor)
{
    // Without this the zeros below would prove nothing.
    std::mutex mutex;
    juce::CriticalSection section;
    juce::WaitableEvent event;
    event.signal();
    std::vector<std::unique_ptr<int>> kept; // the allocation escapes into it, so it cannot be elided
    kept.reserve (1);
    tiertest::ScopedLockCount locks;
    tiertest::ScopedAllocationCount allocations;
    {
        std::lock_guard<std::mutex> held (mutex);
    }
    EXPECT_EQ (locks.locks(), 1);
    {
        const juce::ScopedTryLock held (section);
    }
    EXPECT_EQ (locks.locks(), 2);
    EXPECT_TRUE (event.wait (0));
    EXPECT_GE (locks.locks(), 3);
    kept.push_back (std::make_unique<int> (1));
    kept.clear();
    EXPECT_EQ (allocations.counts().allocations, 1);
    EXPECT_EQ (allocations.counts().frees, 1);
}

TEST_F (WindowUnderAudioTest, OpeningAndClosingAHundredTimesWhileTiersSound)
{
    juce::ScopedJuceInitialiser_GUI juce;
    tier::TierProcessor::setEditorFactory (&tier::createTierEditor);
    {
        tier::TierProcessor processor (true, false, false);
        processor.prepareToPlay (48000.0, 256);
        processor.loadBuiltin (0, 1);
        processor.loadBuiltin (1, 9);
        processor.setSelf (3);
        processor.serviceNonRealtime();

        AudioThread audio (processor);
        int pagesShown = 0, windowsOverAudio = 0;
        for (int i = 0; i < 100; ++i)
        {
            const auto blocksBefore = audio.blocksSoFar();
            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            editor->addToDesktop (0);
            editor->setVisible (true);
            ASSERT_NE (editor->getPeer(), nullptr);
            // The window lives until its 33 ms refresh has run once: the first tick shows the page.
            const auto& window = dynamic_cast<tier::TierEditor&> (*editor);
            for (int waited = 0; window.page() != 0 && waited < 2000; waited += 5)
                pump (5);
            pagesShown += window.page() == 0 ? 1 : 0;
            editor->removeFromDesktop();
            editor.reset();
            EXPECT_EQ (processor.getActiveEditor(), nullptr);
            windowsOverAudio += audio.blocksSoFar() > blocksBefore ? 1 : 0;
        }
        const AudioRun run = audio.stop();

        EXPECT_EQ (pagesShown, 100) << "every window ran its refresh before it closed";
        EXPECT_GT (windowsOverAudio, 50) << "blocks were rendered while most of the windows came and went";
        EXPECT_GT (run.blocksWithVoices, run.blocks / 4) << "the tiers sounded through the run";
        EXPECT_GE (run.mostVoices, 2);
        EXPECT_EQ (run.allocations, 0);
        EXPECT_EQ (run.frees, 0);
        EXPECT_EQ (run.locks, 0);
    }
    tier::TierProcessor::setEditorFactory (nullptr);
}
