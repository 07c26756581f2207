#pragma once

#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// An engine driven block by block with a render snapshot built by the test itself (a sample put
// straight into a tier), for the playback tests: hit scheduling, dispatch, voices and tier render.
namespace tiertest::playback
{
constexpr double twoPi = 6.283185307179586476925286766559;

/** A sample record as the analysis would hand it over, filled by the test. */
inline std::shared_ptr<tier::SampleData> sampleOf (const std::vector<float>& left, double rate = 48000.0)
{
    auto s = std::make_shared<tier::SampleData>();
    s->left = left;
    s->right = left;
    s->numFrames = (int) left.size();
    s->rate = s->sourceRate = rate;
    s->framePitch.assign (1, -1.0f);
    s->autoPlay = 3;
    s->autoWarp = 1;
    return s;
}

/** A cosine one-shot: it starts at its full amplitude, so its first sample shows where it starts. */
inline std::shared_ptr<tier::SampleData> oneShot (double hz, double seconds, float amplitude, double rate = 48000.0)
{
    std::vector<float> v ((size_t) (seconds * rate));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = amplitude * (float) std::cos (twoPi * hz * (double) i / rate);
    return sampleOf (v, rate);
}

/** A slot that is on, plays at full level from the centre, on every guide hit. */
inline tier::SlotParams liveSlot()
{
    tier::SlotParams s;
    s.on = true;
    s.trig = 1; // Guide
    s.play = 3; // Hit
    s.warp = 1; // Repitch
    s.gain = 1.0f;
    s.length = 1.0f;
    s.attack = 0.0005f;
    s.release = 0.05f;
    return s;
}

/** Puts a sample into tier k of a snapshot with a whole-sample region and one slice. */
inline void putSample (tier::RenderSnapshot& snap, int k, const std::shared_ptr<tier::SampleData>& s)
{
    auto& t = snap.tiers[(size_t) k];
    t.kind = 1;
    t.sample = s;
    t.start = 0;
    t.end = s->numFrames;
    t.sliceCount = 1;
    t.slices[0] = 0;
    t.rootNote = s->rootNote >= 0.0f ? s->rootNote : 60.0f;
}

struct Rig
{
    std::unique_ptr<tier::Engine> engine = std::make_unique<tier::Engine>();
    tier::BlockParams params;
    tier::BlockTransport transport;
    std::unique_ptr<tier::RenderSnapshot> snapshot = std::make_unique<tier::RenderSnapshot>();
    const tier::RenderSnapshot* current = nullptr; // what process() hands the engine
    const tier::ClipEventTable* clip = nullptr; // the guide clip process() hands the engine
    int blockSize = 512;
    double rate = 48000.0;

    explicit Rig (double sampleRate = 48000.0, bool instrument = false)
        : rate (sampleRate)
    {
        engine->prepare (512, instrument, sampleRate);
        params.mix = 1.0f;
        params.dry = 1.0f;
        params.mode = 0;
        params.guide = 1; // Track
        params.sense = 0.5f;
        transport.playing = true;
        transport.bpm = 120.0;
        current = snapshot.get();
    }

    double samplesPerBeat() const { return rate * 60.0 / transport.bpm; }

    /** The context the engine gives a block with the rig's parameters and snapshot now. */
    tier::BlockContext ctx() const { return engine->contextFor (params, current); }

    /** Dispatches one event at render time r, as the block loop does when it falls due. */
    void dispatch (const tier::EngineEvent& e, std::int64_t r) { engine->handleEvent (e, r, ctx()); }

    /** Runs the input through the engine in blocks; returns the left output. The transport position
        advances with the audio while playing. */
    std::vector<float> run (const std::vector<float>& input, std::vector<float>* rightOut = nullptr)
    {
        std::vector<float> out (input.size()), right (input.size());
        std::vector<float> l (blockSize), r (blockSize);
        for (size_t pos = 0; pos < input.size(); pos += (size_t) blockSize)
        {
            const int n = (int) std::min<size_t> ((size_t) blockSize, input.size() - pos);
            std::copy (input.begin() + (long) pos, input.begin() + (long) pos + n, l.begin());
            std::copy (input.begin() + (long) pos, input.begin() + (long) pos + n, r.begin());
            engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), n, transport, nullptr, 0, params,
                             current, clip);
            collectEvents();
            std::copy (l.begin(), l.begin() + n, out.begin() + (long) pos);
            std::copy (r.begin(), r.begin() + n, right.begin() + (long) pos);
            if (transport.playing)
                transport.ppq += n / samplesPerBeat();
        }
        if (rightOut != nullptr)
            *rightOut = right;
        return out;
    }

    /** n samples of silence, processed. */
    std::vector<float> runFrames (int n) { return run (std::vector<float> ((size_t) n, 0.0f)); }

    /** Silence of a duration, processed. */
    std::vector<float> runSilence (double seconds)
    {
        return run (std::vector<float> ((size_t) (seconds * rate), 0.0f));
    }

    /** Notes the events the engine queued since the last look (run() looks after every block, so
        events dispatched in a later block are seen as well). */
    void collectEvents()
    {
        const auto& queue = engine->queue();
        std::uint64_t newest = seenSequence;
        std::vector<tier::EngineEvent> fresh;
        for (int i = 0; i < queue.size(); ++i)
            if (queue[i].sequence > seenSequence)
            {
                fresh.push_back (queue[i]);
                newest = std::max (newest, queue[i].sequence);
            }
        std::stable_sort (fresh.begin(), fresh.end(),
                          [] (const auto& a, const auto& b) { return a.sequence < b.sequence; });
        queued.insert (queued.end(), fresh.begin(), fresh.end());
        seenSequence = newest;
    }

    /** The events queued since the previous call, in time order (equal times in queue order). */
    std::vector<tier::EngineEvent> drainEvents()
    {
        collectEvents();
        auto out = std::exchange (queued, {});
        std::stable_sort (out.begin(), out.end(), [] (const auto& a, const auto& b) { return a.time < b.time; });
        return out;
    }

    std::vector<tier::TrackHit> drainHits()
    {
        std::vector<tier::TrackHit> out;
        tier::TrackHit h;
        while (engine->telemetry().hitFifo.pop (h))
            out.push_back (h);
        return out;
    }

    std::vector<tier::EngineEvent> queued;
    std::uint64_t seenSequence = 0;
};

/** A hit-like burst: a single full-scale sample, then decaying noise (stick click). */
inline void addClick (std::vector<float>& v, size_t at, float amplitude = 0.9f, double decayMs = 3.0,
                      double rate = 48000.0)
{
    std::uint32_t state = 777u + (std::uint32_t) at;
    const auto length = (size_t) (decayMs * 8.0 * 0.001 * rate);
    for (size_t i = 0; i < length && at + i < v.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        const float noise = i == 0 ? 1.0f : (float) ((double) state / 2147483648.0 - 1.0);
        v[at + i] += amplitude * noise * (float) std::exp (-(double) i / (decayMs * 0.001 * rate));
    }
}

/** A kick: a 55 Hz sine with a fast rise and a 120 ms decay. */
inline void addKick (std::vector<float>& v, size_t at, double rate = 48000.0)
{
    for (size_t i = 0; i < (size_t) (0.4 * rate) && at + i < v.size(); ++i)
    {
        const double t = (double) i / rate;
        v[at + i] += 0.9f * (float) (std::min (1.0, t / 0.0005) * std::exp (-t / 0.12) * std::sin (twoPi * 55.0 * t));
    }
}

/** A hat: first-differenced noise (energy above 5 kHz) with a 25 ms decay. */
inline void addHat (std::vector<float>& v, size_t at, double rate = 48000.0)
{
    std::uint32_t state = 99u + (std::uint32_t) at;
    float last = 0.0f;
    for (size_t i = 0; i < (size_t) (0.2 * rate) && at + i < v.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        const float n = (float) ((double) state / 2147483648.0 - 1.0);
        v[at + i] += 0.5f * (n - last) * (float) std::exp (-(double) i / (0.025 * rate));
        last = n;
    }
}

/** A snare: a 190 Hz shell tone and a burst of wire noise that fades fast above 4 kHz. */
inline void addSnare (std::vector<float>& v, size_t at)
{
    std::uint32_t state = 5u;
    float a = 0.0f, b = 0.0f, w = 0.0f;
    for (size_t i = 0; i < (size_t) (0.3 * 48000.0) && at + i < v.size(); ++i)
    {
        const double t = (double) i / 48000.0;
        state = state * 1664525u + 1013904223u;
        a += ((float) ((double) state / 2147483648.0 - 1.0) - a) * 0.4f;
        b += (a - b) * 0.4f;
        w += (b - w) * 0.4f;
        v[at + i]
            += (float) (0.5 * std::exp (-t / 0.05) * std::sin (twoPi * 190.0 * t)) + w * (float) std::exp (-t / 0.04);
    }
}

/** First index in [from, to) where |x| exceeds threshold, or -1. */
inline long firstAbove (const std::vector<float>& x, long from, long to, float threshold)
{
    for (long i = std::max (0L, from); i < std::min ((long) x.size(), to); ++i)
        if (std::abs (x[(size_t) i]) > threshold)
            return i;
    return -1;
}
} // namespace tiertest::playback
