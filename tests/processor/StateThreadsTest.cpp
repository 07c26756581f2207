// A host may save and restore the state from a thread of its own while automation plays and the
// audio runs: nothing may race the message thread's parameter flush or undo history.
#include "analysis/BuiltinSounds.h"
#include "model/Parameters.h"
#include "model/SampleCache.h"
#include "processor/ModelTestSupport.h"
#include "processor/ProcessorFixture.h"
#include "processor/TierProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace
{
class StateThreadsTest : public tiertest::ProcessorFixture
{
};

class RateChangeThreadsTest : public tiertest::ModelFixture
{
};

juce::MemoryBlock save (tier::TierProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

TEST_F (StateThreadsTest, SaveAndRestoreFromAHostThreadWhileAutomationPlays)
{
    for (const bool instrument : { false, true })
    {
        SCOPED_TRACE (instrument ? "instrument" : "effect");
        tier::TierProcessor p (true, instrument);
        p.prepareToPlay (48000.0, 256);

        const auto first = save (p);
        p.setParameterValue (tier::tierParamId (0, "level"), -18.0f);
        p.setParameterValue ("output", -3.0f);
        p.setParameterValue (tier::tierParamId (1, "on"), 1.0f);
        const auto second = save (p);

        std::atomic<bool> stop { false };
        std::atomic<int> restores { 0 };
        std::atomic<bool> finite { true };

        std::thread audio (
            [&]
            {
                juce::AudioBuffer<float> buffer (2, 256);
                juce::MidiBuffer midi;
                for (int block = 0; !stop; ++block)
                {
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < 256; ++i)
                            buffer.setSample (ch, i, (block * 256 + i) % 6000 < 200 ? 0.7f : 0.0f);
                    p.processBlock (buffer, midi);
                    if (!std::isfinite (buffer.getSample (0, 100)))
                        finite = false;
                }
            });

        // Host automation, with gestures on some moves, from a thread of its own.
        std::thread automation (
            [&]
            {
                const auto& params = p.getParameters();
                for (int n = 0; !stop; ++n)
                {
                    auto* parameter = params[n % params.size()];
                    const bool gesture = n % 3 == 0;
                    if (gesture)
                        parameter->beginChangeGesture();
                    parameter->setValueNotifyingHost ((float) ((n * 37) % 100) / 99.0f);
                    if (gesture)
                        parameter->endChangeGesture();
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                }
            });

        std::thread host (
            [&]
            {
                for (int n = 0; n < 40; ++n)
                {
                    const auto& state = n % 2 == 0 ? first : second;
                    p.setStateInformation (state.getData(), (int) state.getSize());
                    juce::MemoryBlock saved;
                    p.getStateInformation (saved);
                    EXPECT_GT (saved.getSize(), 0u);
                    ++restores;
                }
            });

        // The message thread runs its timers (the parameter tree's flush, the service) and the
        // user's edits and undo meanwhile.
        for (int n = 0; restores < 40; ++n)
        {
            pumpMessages (5);
            p.editTier (
                0, [n] (tier::TierSlot& t) { t.steps[(size_t) (n % 16)].on ^= 1; }, true);
            if (n % 4 == 3)
                p.store.undoManager().undo();
        }
        host.join();
        stop = true;
        automation.join();
        audio.join();

        EXPECT_TRUE (finite.load());
        // With the automation stopped, a restore reads back exactly what was saved.
        p.setStateInformation (second.getData(), (int) second.getSize());
        EXPECT_FLOAT_EQ (p.getParameterValue (tier::tierParamId (0, "level")), -18.0f);
        EXPECT_FLOAT_EQ (p.getParameterValue ("output"), -3.0f);
        EXPECT_FLOAT_EQ (p.getParameterValue (tier::tierParamId (1, "on")), 1.0f);
        EXPECT_FALSE (p.store.undoManager().canUndo());
    }
}

TEST_F (StateThreadsTest, DestroyedFromAHostThreadWhileTheServiceAppliesAPreset)
{
    // A program change is applied by the message thread's service pass and takes a good part of a
    // second (its built-in sounds are made then); a host may delete the instance from a thread of
    // its own meanwhile. The deletion waits for the pass and nothing runs on the processor after.
    for (const int program : { 18, 7, 30, 38 })
    {
        SCOPED_TRACE (program);
        auto p = std::make_unique<tier::TierProcessor> (true, false);
        p->prepareToPlay (48000.0, 256);
        p->setCurrentProgram (program);

        std::atomic<bool> destroyed { false };
        std::thread host (
            [&]
            {
                // The service takes the request as it begins to apply the preset.
                while (p->programRequest.load() >= 0)
                    std::this_thread::sleep_for (std::chrono::microseconds (100));
                p.reset();
                destroyed = true;
            });

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (!destroyed && std::chrono::steady_clock::now() < deadline)
            pumpMessages (2);
        EXPECT_TRUE (destroyed.load()) << "the deletion never returned";
        if (!destroyed)
            host.detach();
        else
            host.join();
        pumpMessages (40);
    }
}

TEST_F (RateChangeThreadsTest, AChoiceMadeWhileAHostThreadPreparesANewRateStays)
{
    // A host may prepare a new rate on a thread of its own, and making a long loop again at it
    // takes seconds; the user keeps changing the tier meanwhile. The prepare is held inside its
    // refetch while the user's change is made, then let go: whatever the user chose last stays,
    // with its own audio, at the new rate.
    const auto fileA = oneShotWav ("first.wav", 500.0);
    const auto fileB = oneShotWav ("second.wav", 900.0);
    const auto pathA = fileA.getFullPathName();
    const auto pathB = fileB.getFullPathName();
    constexpr double newRate = 96000.0;

    struct Case
    {
        const char* what;
        std::function<void (tier::TierProcessor&)> before; // on the message thread, before the prepare
        std::function<void (tier::TierProcessor&)> during; // while the prepare is held
        int kind;
        juce::String name;
        int builtin;
        juce::String path; // of a file sample
    };
    const auto none = [] (tier::TierProcessor&) {};
    const std::vector<Case> cases {
        { "built-in pick", none, [] (tier::TierProcessor& p) { p.loadBuiltin (1, 5); }, 1, "Sub Hit C1", 5, {} },
        { "file dropped meanwhile", none,
          [&] (tier::TierProcessor& p)
          {
              p.loadFile (1, fileB);
              ASSERT_TRUE (tiertest::waitForLoad (p, 1));
          },
          1, "second", -1, pathB },
        { "file dropped before, landing meanwhile",
          [&] (tier::TierProcessor& p)
          {
              p.loadFile (1, fileB);
              ASSERT_TRUE (tiertest::waitForPendingLoads (p, 1));
          },
          [] (tier::TierProcessor& p) { ASSERT_TRUE (tiertest::waitForLoad (p, 1)); }, 1, "second", -1, pathB },
        { "cleared", none, [] (tier::TierProcessor& p) { p.clearSlot (1); }, 0, "", -1, {} },
        { "undone",
          none,
          [] (tier::TierProcessor& p) { ASSERT_TRUE (p.store.undoManager().undo()); },
          1,
          "Clap",
          2,
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        tier::TierProcessor p (false, false);
        p.prepareToPlay (48000.0, 256);
        p.loadBuiltin (1, 2);
        p.loadFile (1, fileA);
        ASSERT_TRUE (tiertest::waitForLoad (p, 1));
        const auto loaded = p.getTier (1).sample;
        ASSERT_NE (loaded, nullptr);
        ASSERT_EQ (loaded->path, pathA);
        c.before (p);

        // The refetch of the loaded sample is made, then waits for the test to let it go.
        std::promise<void> held, letGo;
        auto letGoFuture = letGo.get_future().share();
        const auto fetch = p.refetchSample;
        p.refetchSample = [&, fetch, letGoFuture] (const tier::TierProcessor::Tier& slot)
        {
            auto fresh = fetch (slot);
            if (slot.sample == loaded)
            {
                held.set_value();
                letGoFuture.wait();
            }
            return fresh;
        };

        std::thread host ([&p] { p.prepareToPlay (newRate, 256); });
        const bool reached = held.get_future().wait_for (std::chrono::seconds (60)) == std::future_status::ready;
        EXPECT_TRUE (reached) << "the prepare never refetched the loaded sample";
        if (reached)
            c.during (p);
        letGo.set_value();
        host.join();
        ASSERT_TRUE (tiertest::waitForLoad (p, 1));

        const auto t = p.getTier (1);
        EXPECT_EQ (t.kind, c.kind);
        EXPECT_EQ (t.name, c.name);
        EXPECT_EQ (t.builtin, c.builtin);
        EXPECT_FALSE (t.loading);
        if (c.kind != 1)
        {
            EXPECT_EQ (t.sample, nullptr);
            continue;
        }
        ASSERT_NE (t.sample, nullptr);
        EXPECT_EQ (t.sample->name, c.name);
        EXPECT_DOUBLE_EQ (t.sample->rate, newRate);
        EXPECT_EQ (t.end, t.sample->numFrames);
        if (c.builtin >= 0)
        {
            EXPECT_TRUE (t.sample->builtIn);
            EXPECT_EQ (tier::builtinIndexFromIdentity (t.sample->hash), c.builtin);
        }
        else
        {
            EXPECT_EQ (t.sample->path, c.path);
        }
    }
}
