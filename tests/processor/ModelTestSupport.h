#pragma once

#include "analysis/SampleData.h"
#include "processor/ProcessorFixture.h"
#include "processor/TierProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Material and helpers for the tests of the model operations: hand-made sample records (no
// analysis involved), WAV files written by the test, and waiting for background loads.
namespace tiertest
{
/** A sample record made by hand: `frames` frames of a quiet sine at `rate`, with the identity and
    the analysis fields a test sets afterwards. Never published before the test is done with it. */
inline std::shared_ptr<tier::SampleData> handMadeSample (const juce::String& hash, int frames, double rate = 48000.0)
{
    auto s = std::make_shared<tier::SampleData>();
    s->name = "hand " + hash.substring (0, 6);
    s->hash = hash;
    s->rate = rate;
    s->sourceRate = rate;
    s->numFrames = frames;
    s->left.resize ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        s->left[(size_t) i] = 0.25f * (float) std::sin (0.05 * i);
    s->right = s->left;
    s->framePitch.assign (1, -1.0f);
    s->pitchMarks.assign (1, 0);
    s->markVoiced.assign (1, 0);
    s->overviewMin.assign (tier::SampleData::overviewColumns, -0.25f);
    s->overviewMax.assign (tier::SampleData::overviewColumns, 0.25f);
    s->peak = 0.25f;
    return s;
}

/** Writes a mono WAV of the given samples, 16-bit or (bits 32) floating point; true on success. */
inline bool writeWav (const juce::File& file, const std::vector<float>& samples, double rate, int bits = 16)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns the stream now
    const float* channels[] = { samples.data() };
    return writer->writeFromFloatArrays (channels, 1, (int) samples.size());
}

/** A short decaying tone: a percussive one-shot of `seconds` at `hz`. */
inline std::vector<float> decayingTone (double rate, double seconds, double hz)
{
    std::vector<float> out ((size_t) (rate * seconds));
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / rate;
        out[i] = (float) (0.8 * std::exp (-t / 0.04) * std::sin (2.0 * juce::MathConstants<double>::pi * hz * t));
    }
    return out;
}

/** Runs the processor's service until the load into `slot` has ended (the slot no longer loading
    and no result waiting), or the time runs out. Returns true when it ended in time. */
inline bool waitForLoad (tier::TierProcessor& p, int slot, int timeoutMs = 30000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        p.serviceNonRealtime();
        if (!p.isLoadPending (slot))
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return false;
}

/** Waits until `count` finished loads are waiting for the service (without running it). */
inline bool waitForPendingLoads (tier::TierProcessor& p, size_t count, int timeoutMs = 30000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        {
            std::lock_guard<std::mutex> lock (p.pendingLoadsMutex);
            if (p.pendingLoads.size() >= count)
                return true;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return false;
}

/** Keeps every load thread of a processor busy until released, so that a file dropped meanwhile
    is still loading whatever the test does next, however fast its analysis would be. Made after
    the processor, so it lets the threads go before the processor waits for them. */
class HeldLoads
{
public:
    explicit HeldLoads (tier::TierProcessor& p)
    {
        for (int i = 0; i < p.loadPool.getNumThreads(); ++i)
            p.loadPool.addJob ([this] { gate.wait(); });
    }
    ~HeldLoads() { release(); }

    void release() { gate.signal(); }

private:
    juce::WaitableEvent gate { true };
};

/** A processor fixture with a temporary folder for the files a test writes. */
class ModelFixture : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        folder = juce::File::createTempFile ("tier-model");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override
    {
        folder.deleteRecursively();
        ProcessorFixture::TearDown();
    }

    /** A one-shot WAV file in the test folder. */
    juce::File oneShotWav (const juce::String& name, double hz = 1000.0, double seconds = 0.25, double rate = 48000.0)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (writeWav (file, decayingTone (rate, seconds, hz), rate));
        return file;
    }

    juce::File folder;
};
} // namespace tiertest
