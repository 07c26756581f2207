// Real-time safety of the audio callback: processBlock allocates and frees nothing while the
// message thread keeps publishing snapshots and clip tables, and it never waits for the model's
// locks.
#include "processor/RenderSnapshot.h"
#include "processor/TierProcessor.h"

#include "processor/ProcessorFixture.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
class AudioPathRealtimeTest : public tiertest::ProcessorFixture
{
protected:
    // Spreads count notes evenly over four beats, each lasting half its spacing. With 16 notes
    // they start 0.25 beat apart and last 0.125; with 48 they start a twelfth of a beat apart. A
    // count of 0 gives an empty clip.
    static tier::MidiClip clipWithNotes (int count)
    {
        tier::MidiClip clip;
        clip.lengthBeats = 4.0;
        for (int i = 0; i < count; ++i)
        {
            tier::ClipNote n;
            n.beat = i * 4.0 / count;
            n.duration = 2.0 / count;
            n.note = 36 + i % 12;
            clip.notes.push_back (n);
        }
        return clip;
    }

    /** One block of input with a few host notes, made before anything is counted. */
    static void fill (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int block)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, (float) (0.9 * std::sin (0.05 * (block * buffer.getNumSamples() + i) + ch)));
        // The note-off ends the note that the previous block started: block 5 starts 45 and stops
        // 44, as (5 + 29) % 30 is 4. The fixed position 300 needs blocks longer than that.
        midi.addEvent (juce::MidiMessage::noteOn (1, 40 + block % 30, (juce::uint8) 100), block % 64);
        midi.addEvent (juce::MidiMessage::noteOff (1, 40 + (block + 29) % 30), 300);
    }
};

TEST_F (AudioPathRealtimeTest, processBlockAllocatesAndFreesNothingWhileTheMessageThreadPublishes)
{
    for (const bool instrument : { false, true })
    {
        SCOPED_TRACE (instrument ? "instrument" : "effect");
        tier::TierProcessor p (false, instrument);
        p.setParameterValue ("guide", 3.0f); // follow the clip tables as they arrive
        p.prepareToPlay (48000.0, 512);

        constexpr int blocks = 3000;
        // Audio and MIDI for the whole run are built up front, one pair per block, because sizing
        // buffers and adding MIDI events allocate and would otherwise be counted.
        std::vector<juce::MidiBuffer> midi ((size_t) blocks);
        std::vector<juce::AudioBuffer<float>> buffers ((size_t) blocks);
        for (int b = 0; b < blocks; ++b)
        {
            buffers[(size_t) b].setSize (2, 512);
            fill (buffers[(size_t) b], midi[(size_t) b], b);
        }

        std::atomic<bool> stop { false };
        std::atomic<int> publications { 0 };
        // The lambda holds p and the atomics by reference, so the thread must be joined before
        // they go out of scope. Keep fatal assertions out of the stretch up to the join: an early
        // return would destroy a joinable std::thread, which terminates the program.
        std::thread message (
            [&]
            {
                const auto clipA = clipWithNotes (16);
                const auto clipB = clipWithNotes (48);
                for (int n = 0; !stop; ++n)
                {
                    p.publishRenderSnapshot();
                    // Tables go out on even passes and alternate: pass 0 sends clipA, pass 2
                    // clipB, pass 4 clipA again. Calling freeRetired on this thread keeps that
                    // call out of the counted loop.
                    if (n % 2 == 0)
                        p.renderHandover.publishClipTable (tier::buildClipEventTable (n % 4 == 0 ? clipA : clipB));
                    p.renderHandover.freeRetired();
                    ++publications;
                    std::this_thread::sleep_for (std::chrono::microseconds (100));
                }
            });

        int snapshotSwaps = 0, tableSwaps = 0;
        const tier::RenderSnapshot* lastSnapshot = nullptr;
        const tier::ClipEventTable* lastTable = nullptr;
        tiertest::AllocationCounts counts;
        {
            tiertest::ScopedAllocationCount counter;
            // For the effect, blocks 100 to 149 go through the bypass, then 250 to 299, and so on.
            for (int b = 0; b < blocks; ++b)
            {
                // The effect's bypass runs the same path and reads its own delay line: some
                // stretches of blocks go through it.
                if (!instrument && (b / 50) % 3 == 2)
                    p.processBlockBypassed (buffers[(size_t) b], midi[(size_t) b]);
                else
                    p.processBlock (buffers[(size_t) b], midi[(size_t) b]);
                // A changed pointer counts as a swap, and so does the first non-null one. Several
                // publications between two blocks show up as one swap at most.
                snapshotSwaps += p.renderHandover.current() != lastSnapshot ? 1 : 0;
                tableSwaps += p.renderHandover.currentTable() != lastTable ? 1 : 0;
                lastSnapshot = p.renderHandover.current();
                lastTable = p.renderHandover.currentTable();
                // Paced like a host, so that publications land between blocks.
                std::this_thread::sleep_for (std::chrono::microseconds (50));
            }
            // Read before the join and the assertions can add allocations of their own.
            counts = counter.counts();
        }
        stop = true;
        message.join();

        EXPECT_EQ (counts.allocations, 0);
        EXPECT_EQ (counts.frees, 0);
        EXPECT_GT (publications.load(), 10);
        EXPECT_GT (snapshotSwaps, 5) << "the blocks ran across snapshot swaps";
        EXPECT_GT (tableSwaps, 5) << "the blocks ran across clip-table swaps";
        for (const auto& m : midi)
            EXPECT_TRUE (m.isEmpty());
    }
}

TEST_F (AudioPathRealtimeTest, processBlockNeverWaitsForTheModelLocks)
{
    tier::TierProcessor p (false, false);
    p.prepareToPlay (48000.0, 512);
    p.publishRenderSnapshot();

    std::atomic<bool> finished { false };
    // Declared outside the read so that the join comes after both locks are released. If
    // processBlock did wait for one of them, the read would still end at its deadline, the audio
    // thread would get through, and the test would fail instead of hanging.
    std::thread audio;
    // The message thread holds the store's lock and the load lock for as long as the audio thread runs.
    p.store.read (
        [&] (const tier::Model&)
        {
            std::unique_lock<std::mutex> loads (p.pendingLoadsMutex);
            audio = std::thread (
                [&]
                {
                    juce::AudioBuffer<float> buffer (2, 512);
                    juce::MidiBuffer midi;
                    for (int b = 0; b < 200; ++b)
                    {
                        buffer.clear();
                        p.processBlock (buffer, midi);
                    }
                    finished = true;
                });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while (!finished && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            EXPECT_TRUE (finished.load()) << "processBlock waited for a lock the message thread held";
        });
    audio.join();
}
} // namespace
