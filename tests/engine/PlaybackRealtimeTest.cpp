/*
 * Drives the tier engine with guide clicks and checks two things: playing and swapping snapshots
 * neither allocates nor frees memory, and a voice fades once its sample leaves the snapshot.
 * richSample builds the samples, snapshotWith spreads two of them over four tiers, and a Rig holds
 * the engine, the parameters and a raw pointer to the snapshot in use. Samples and snapshots are
 * built before the audio that uses them runs, so a swap is only that pointer changing between
 * blocks, and the test must keep every snapshot alive.
 */
#include "PlaybackRig.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace tiertest::playback;

namespace
{
/** A pitch-marked, pitch-tracked periodic sample with a shift bank: every voice kind can play it. */
std::shared_ptr<tier::SampleData> richSample (double seconds)
{
    const int frames = (int) (seconds * 48000.0);
    std::vector<float> v ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        double x = 0.0;
        for (int k = 1; k <= 8; ++k)
            x += std::pow (0.7, k) * std::cos (twoPi * k * i / 200.0);
        // All eight cosines peak together at i = 0, where 0.7 + 0.49 + ... comes to about 2.2, so
        // the factor 0.3 keeps the peak near 0.66.
        v[(size_t) i] = (float) (0.3 * x);
    }
    auto s = sampleOf (v);
    // Marks fall on the waveform's peaks, one 200-sample period apart, so this step must match the
    // period in the cosine above.
    for (int m = 0; m < frames; m += 200)
    {
        s->pitchMarks.push_back (m);
        s->markVoiced.push_back (1);
    }
    s->pitchHop = 240;
    // One pitch value per 240-frame hop plus one for the end: 72000 frames give 301. A 200-sample
    // period is 240 Hz, and 69 + 12 * log2 (240 / 440) is about 58.5.
    s->framePitch.assign ((size_t) (frames / 240 + 1), 58.5f);
    s->rootNote = 58.5f;
    s->tonal = true;
    // The middle entry, 7, stays empty; each other entry spans the whole sample at its own
    // constant level.
    for (int b = 0; b < 15; ++b)
        if (b != 7)
            s->shiftBank[(size_t) b].assign ((size_t) frames, (std::int16_t) (1000 + b));
    s->bankScale = 1.0f / 32768.0f;
    return s;
}

// Tiers 0 and 2 get a, tiers 1 and 3 get b.
std::unique_ptr<tier::RenderSnapshot> snapshotWith (const std::shared_ptr<tier::SampleData>& a,
                                                    const std::shared_ptr<tier::SampleData>& b)
{
    auto snap = std::make_unique<tier::RenderSnapshot>();
    for (int k = 0; k < 4; ++k)
        putSample (*snap, k, k % 2 == 0 ? a : b);
    // a gated tempo loop with slices on tier 3 (Beats), so the loop voice path runs as well
    auto& t = snap->tiers[3];
    // This has to follow putSample, which sets t.end and resets the tier to one slice. With 48000
    // frames the slices start at 0, 6000 and so on up to 42000.
    t.tempoLoop = true;
    t.loopBeats = 4.0;
    t.sliceCount = 8;
    for (int i = 0; i < 8; ++i)
        t.slices[(size_t) i] = i * (t.end / 8);
    return snap;
}
} // namespace

TEST (PlaybackRealtime, AudioPathWithEveryVoiceKindStealingAndSnapshotSwapsAllocatesNothing)
{
    Rig rig;
    const auto a = richSample (1.5);
    const auto b = richSample (1.0);
    const auto first = snapshotWith (a, b);
    const auto third = snapshotWith (b, a); // the same samples on other tiers: voices play on
    const auto second = snapshotWith (b, b); // drops sample a while its voices sound

    // tier 0 Repitch at +7, tier 1 Tones, tier 2 Slice (bank), tier 3 gated Beats loop; tier 1
    // also reverses on odd blocks and tier 2 switches to Complex, which plays resampled here.
    for (int k = 0; k < 4; ++k)
        rig.params.slots[(size_t) k] = liveSlot();
    rig.params.slots[0].pitch = 7.0f;
    rig.params.slots[1].warp = 3;
    rig.params.slots[1].pitch = 12.0f;
    rig.params.slots[2].warp = 5;
    rig.params.slots[2].pitch = 5.0f;
    rig.params.slots[3].warp = 2;
    rig.params.slots[3].play = 1;
    rig.params.slots[3].trig = 0;
    rig.params.slots[3].tone = 0.4f;
    rig.params.slots[0].tone = -0.6f;
    rig.params.dry = 0.0f;

    // A dense click guide: more hits than eight voices can hold, so rows steal.
    std::vector<float> guide ((size_t) (2.0 * 48000.0), 0.0f);
    for (size_t at = 1000; at < guide.size(); at += 1500)
        addClick (guide, at, 0.9f, 2.0);

    std::vector<float> l (512), r (512);
    // Calls process() directly because Rig::run builds vectors and collects events, and those
    // allocations would be counted.
    auto runBlocks = [&] (size_t from, size_t to, bool swap)
    {
        for (size_t pos = from; pos < to; pos += 512)
        {
            const size_t block = pos / 512;
            if (swap && block % 8 == 0)
            {
                // The counted pass starts at sample 48000, which is block 93 after truncation. The
                // first swap comes at block 96, chunk 12, and picks first; blocks 104, 112 and 120
                // pick third, second and first.
                const size_t chunk = block / 8;
                rig.current = chunk % 4 == 1 ? third.get() : chunk % 4 == 2 ? second.get() : first.get();
                rig.params.slots[1].reverse = block % 2 == 1;
                rig.params.slots[2].warp = block % 4 < 2 ? 5 : 4;
            }
            // process() writes its output over l and r, so both are refilled from the guide for
            // each block.
            std::copy (guide.begin() + (long) pos, guide.begin() + (long) pos + 512, l.begin());
            std::copy (l.begin(), l.end(), r.begin());
            rig.engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), 512, rig.transport, nullptr,
                                 0, rig.params, rig.current, nullptr);
            rig.transport.ppq += 512.0 / 24000.0;
        }
    };

    rig.current = first.get();
    runBlocks (0, 48000, false); // warm up: the first hits, before counting
    int sawSteal = 0, sawTones = 0, sawBank = 0, sawLoop = 0, sawResample = 0;
    {
        tiertest::ScopedAllocationCount count;
        for (size_t pos = 48000; pos + 512 <= guide.size(); pos += 512 * 8)
        {
            // The cap keeps the last block start below 95488, so copying 512 samples never runs
            // past the guide's 96000.
            runBlocks (pos, std::min (guide.size() - 512, pos + 512 * 8), true);
            // Voices are looked at between runs of up to eight blocks, and one voice can be
            // counted repeatedly, so these are sightings, not totals.
            for (int k = 0; k < tier::slotCount; ++k)
            {
                const auto& row = rig.engine->tiers().row (k);
                for (int i = tier::TierVoices::voiceCount; i < tier::TierVoices::allSlotCount; ++i)
                    sawSteal += row.voices[i].active != 0 ? 1 : 0; // a voice given way to, fading
                for (const auto& v : row.voices)
                    if (v.active != 0)
                    {
                        sawTones += v.kind == tier::VoiceKind::tones ? 1 : 0;
                        sawBank += v.kind == tier::VoiceKind::bank ? 1 : 0;
                        sawResample += v.kind == tier::VoiceKind::resample ? 1 : 0;
                        sawLoop += v.looping != 0 ? 1 : 0;
                    }
            }
        }
        EXPECT_EQ (count.counts().allocations, 0);
        EXPECT_EQ (count.counts().frees, 0);
    }
    // Without these checks the zero counts could pass simply because a voice path never ran.
    EXPECT_GT (sawSteal, 0);
    EXPECT_GT (sawTones, 0);
    EXPECT_GT (sawBank, 0);
    EXPECT_GT (sawResample, 0);
    EXPECT_GT (sawLoop, 0);
    EXPECT_GT (rig.engine->telemetry().activeVoiceCount.load(), 0);
}

TEST (PlaybackRealtime, VoicesOfADroppedSampleFadeAndTheStaleCountFollows)
{
    Rig rig;
    const auto a = richSample (1.0);
    const auto b = richSample (1.0);
    auto first = std::make_unique<tier::RenderSnapshot>();
    putSample (*first, 0, a);
    putSample (*first, 1, b);
    auto second = std::make_unique<tier::RenderSnapshot>();
    putSample (*second, 1, b);
    rig.params.slots[0] = liveSlot();
    rig.params.slots[1] = liveSlot();

    rig.current = first.get();
    std::vector<float> guide ((size_t) (0.6 * 48000.0), 0.0f);
    addClick (guide, 1000);
    rig.run (guide);
    // The later checks mean nothing unless both voices still sound here, so a failure stops the
    // test.
    ASSERT_EQ (rig.engine->tiers().row (0).activeCount(), 1);
    ASSERT_EQ (rig.engine->tiers().row (1).activeCount(), 1);
    EXPECT_EQ (rig.engine->telemetry().staleVoiceCount.load(), 0);

    // The new snapshot no longer holds sample a: its voice fades, b's keeps playing.
    rig.current = second.get();
    // A short block lets the count be read while the fade is still under way.
    std::vector<float> l (64, 0.0f), r (64, 0.0f);
    rig.engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), 64, rig.transport, nullptr, 0,
                         rig.params, rig.current, nullptr);
    EXPECT_EQ (rig.engine->telemetry().staleVoiceCount.load(), 1);
    // 480 more frames must finish the fade, far fewer than the 2400 of the slot's 0.05 s release.
    rig.runSilence (0.01);
    EXPECT_EQ (rig.engine->tiers().row (0).activeCount(), 0);
    EXPECT_EQ (rig.engine->tiers().row (1).activeCount(), 1);
    EXPECT_EQ (rig.engine->telemetry().staleVoiceCount.load(), 0);
}
