#pragma once

// What the engine benchmarks share: tiers that answer every guide hit, and a guide run through the
// whole engine in host blocks, each block timed.

#include "engine/Engine.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace tierbench
{
/** Flushes denormal results to zero and reads denormal inputs as zero while it lives, as the
    processor does around every block in a host (juce::ScopedNoDenormals): the engine is timed as
    it runs there. Without it the decaying tails of the guide's filters turn denormal between hits
    and each operation on them costs a hundred cycles or more. */
struct DenormalsFlushed
{
#if defined(__SSE__) || defined(__x86_64__)
    unsigned int saved = _mm_getcsr();
    DenormalsFlushed()
    {
        _mm_setcsr (saved | 0x8040u);
    } // flush-to-zero and denormals-are-zero
    ~DenormalsFlushed()
    {
        _mm_setcsr (saved);
    }
#endif
    DenormalsFlushed (const DenormalsFlushed&) = delete;
    DenormalsFlushed& operator= (const DenormalsFlushed&) = delete;
};

/** Puts sample into tier k (the whole sample, one slice) and sets the slot to play it on every
    guide hit at half level, panned by its index. */
inline void hitTier (tier::RenderSnapshot& snapshot, tier::BlockParams& params, int k,
                     const std::shared_ptr<tier::SampleData>& sample, float rootNote, int warp, float pitch,
                     float release)
{
    auto& t = snapshot.tiers[(size_t) k];
    t.kind = 1;
    t.sample = sample;
    t.end = sample->numFrames;
    t.sliceCount = 1;
    t.rootNote = rootNote;
    auto& slot = params.slots[(size_t) k];
    slot.on = true;
    slot.trig = 1;
    slot.play = 3;
    slot.warp = warp;
    slot.pitch = pitch;
    slot.gain = 0.5f;
    slot.length = 1.0f;
    slot.attack = 0.001f;
    slot.release = release;
    slot.pan = -0.6f + 0.4f * (float) k;
}

/** Runs the guide (mono, fed to both channels) through the engine in blocks with the transport
    playing at 120 BPM; returns every block's time in seconds. A last partial block is left out. */
inline std::vector<double> timeBlocks (tier::Engine& engine, const std::vector<float>& guide, int block,
                                       const tier::BlockParams& params, const tier::RenderSnapshot* snapshot,
                                       double rate)
{
    std::vector<double> times;
    times.reserve (guide.size() / (size_t) block + 1);
    const DenormalsFlushed flushed;
    tier::BlockTransport transport;
    transport.playing = true;
    transport.bpm = 120.0;
    std::vector<float> l ((size_t) block), r ((size_t) block);
    for (size_t pos = 0; pos + (size_t) block <= guide.size(); pos += (size_t) block)
    {
        std::copy (guide.begin() + (long) pos, guide.begin() + (long) pos + block, l.begin());
        std::copy (l.begin(), l.end(), r.begin());
        const auto t0 = std::chrono::steady_clock::now();
        engine.process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), block, transport, nullptr, 0, params,
                        snapshot, nullptr);
        const auto t1 = std::chrono::steady_clock::now();
        times.push_back (std::chrono::duration<double> (t1 - t0).count());
        transport.ppq += block / (rate * 0.5);
    }
    return times;
}
} // namespace tierbench
