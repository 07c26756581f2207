#include "PlaybackRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tiertest::playback;

namespace
{
constexpr double rate = 48000.0;
constexpr long lookahead = 3840; // 80 ms at 48 kHz
} // namespace

TEST (PlaybackEndToEnd, EachClickIsAnsweredByTheOneShotAtClickPlusLookahead)
{
    Rig rig;
    rig.params.dry = 0.0f; // Track level 0: only the tier is heard once it sounds
    rig.params.slots[0] = liveSlot();
    putSample (*rig.snapshot, 0, oneShot (1000.0, 0.05, 0.5f));

    std::vector<float> in ((size_t) (4.6 * rate), 0.0f);
    std::vector<long> clicks;
    for (int k = 0; k < 9; ++k)
    {
        // not on a sub-block grid: odd offsets
        const long at = (long) (0.25 * rate) + k * 24011 + 37 * k;
        clicks.push_back (at);
        addClick (in, (size_t) at);
    }
    const auto out = rig.run (in);

    for (size_t k = 1; k < clicks.size(); ++k)
    {
        const long expected = clicks[k] + lookahead;
        const long start = firstAbove (out, expected - 400, expected + 400, 0.01f);
        ASSERT_GE (start, 0) << "click " << k << " not answered";
        EXPECT_LE (std::abs (start - expected), 3) << "click " << k;
        // the whole 50 ms one-shot follows, then silence until the next answer
        EXPECT_GT (std::abs (out[(size_t) (start + 1200)]), 0.1f);
        EXPECT_LT (firstAbove (out, start + 2600, expected + 20000, 0.001f), 0) << "after click " << k;
    }
}

TEST (PlaybackEndToEnd, LowBandTierAnswersOnlyLowHits)
{
    Rig rig;
    rig.params.dry = 0.0f;
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].band = 1; // Low (kick)
    putSample (*rig.snapshot, 0, oneShot (1000.0, 0.03, 0.5f));

    std::vector<float> in ((size_t) (5.0 * rate), 0.0f);
    std::vector<long> kicks, hats;
    for (int k = 0; k < 8; ++k)
    {
        const long at = (long) (0.2 * rate) + k * 26000;
        if (k % 2 == 0)
        {
            kicks.push_back (at);
            addKick (in, (size_t) at);
        }
        else
        {
            hats.push_back (at);
            addHat (in, (size_t) at);
        }
    }
    const auto out = rig.run (in);

    // The guide heard all eight, kicks as low and hats as high.
    int low = 0, high = 0, triggers = 0;
    for (const auto& h : rig.drainHits())
    {
        if (h.hitKind == 0)
        {
            low += h.band == 1 ? 1 : 0;
            high += h.band == 3 ? 1 : 0;
        }
        triggers += h.hitKind == 1 ? 1 : 0;
    }
    EXPECT_EQ (low, 4);
    EXPECT_EQ (high, 4);
    EXPECT_EQ (triggers, 4);

    // The answers: a 1 kHz one-shot after each kick (past the first, whose dry kick is still heard),
    // nothing after a hat.
    for (size_t k = 1; k < kicks.size(); ++k)
    {
        const long expected = kicks[k] + lookahead;
        const long start = firstAbove (out, expected - 600, expected + 600, 0.01f);
        ASSERT_GE (start, 0);
        EXPECT_LE (std::abs (start - expected), 24) << "kick " << k;
    }
    for (long h : hats)
        EXPECT_LT (firstAbove (out, h + lookahead - 200, h + lookahead + 2000, 0.001f), 0) << "hat at " << h;
}

TEST (PlaybackEndToEnd, TrackLevelAppliesFromTheFirstTierSoundUntilFourSecondsAfterTheLast)
{
    Rig rig;
    rig.params.dry = 0.0f;
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].on = false; // the tone's own onset goes unanswered
    putSample (*rig.snapshot, 0, oneShot (1000.0, 0.05, 0.5f));

    // A steady low tone is the track; one click on it, answered once by the tier.
    std::vector<float> in ((size_t) (7.0 * rate), 0.0f);
    for (size_t i = (size_t) (0.1 * rate); i < in.size(); ++i)
        in[i] = 0.1f * (float) std::sin (twoPi * 100.0 * (double) i / rate);
    const long click = (long) (1.5 * rate);
    addClick (in, (size_t) click);

    std::vector<float> head (in.begin(), in.begin() + (long) rate);
    auto out = rig.run (head);
    rig.params.slots[0].on = true;
    const auto tail = rig.run (std::vector<float> (in.begin() + (long) rate, in.end()));
    out.insert (out.end(), tail.begin(), tail.end());

    auto rmsAround = [&] (long centre, long half)
    {
        double s = 0.0;
        for (long i = centre - half; i < centre + half; ++i)
            s += (double) out[(size_t) i] * out[(size_t) i];
        return std::sqrt (s / (2.0 * half));
    };
    const double full = 0.1 / std::sqrt (2.0);
    const long tierStart = click + lookahead;
    const long tierEnd = tierStart + 2400; // the 50 ms one-shot

    EXPECT_NEAR (rmsAround (tierStart - 4800, 2400), full, 0.002); // the whole track before
    EXPECT_LT (rmsAround (tierEnd + 960, 480), 0.001); // the one-shot over: no track
    EXPECT_LT (rmsAround (tierEnd + (long) (3.9 * rate), 480), 0.001); // still gone just before 4 s
    EXPECT_NEAR (rmsAround (tierEnd + (long) (4.1 * rate), 960), full, 0.002); // back 4 s after the last sound
}

// The instrument's window shows only TIERS: a host that sets or restores the Page parameter to
// ROLL or FILL changes nothing it plays.
TEST (PlaybackEndToEnd, InstrumentNoteStartsTheTierOnItsExactSampleOnEveryPage)
{
    std::vector<float> onTiers;
    for (const int mode : { 0, 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << "page " << mode);
        Rig rig (48000.0, true);
        rig.params.mode = mode;
        rig.params.guide = 2; // MIDI in
        rig.params.slots[0] = liveSlot();
        putSample (*rig.snapshot, 0, oneShot (1000.0, 0.02, 0.5f));

        std::vector<float> out;
        std::vector<float> l (512), r (512);
        const int noteBlock = 3, noteSample = 301;
        for (int b = 0; b < 8; ++b)
        {
            tier::HostMidiEvent ev { noteSample, 64, 1.0f, true };
            rig.engine->process (nullptr, nullptr, nullptr, nullptr, l.data(), r.data(), 512, rig.transport, &ev,
                                 b == noteBlock ? 1 : 0, rig.params, rig.current, nullptr);
            out.insert (out.end(), l.begin(), l.end());
            rig.transport.ppq += 512 / rig.samplesPerBeat();
        }
        const long expected = noteBlock * 512 + noteSample;
        EXPECT_EQ (firstAbove (out, 0, (long) out.size(), 0.005f), expected);
        if (mode == 0)
            onTiers = out;
        else
            EXPECT_EQ (out, onTiers);
    }
}

// A host's panic (all sound off) silences what no note holds: a one-shot struck in Hit mode rings
// on after its note-off, and after an all-notes-off, but not after a panic. Answers still in the
// effect's look-ahead stop with it; a note after the panic plays.
TEST (PlaybackEndToEnd, APanicSilencesOneShotsThatNoNoteHolds)
{
    struct Case
    {
        const char* name;
        bool instrument;
        std::int32_t message;
        bool silent;
    } cases[] = {
        { "instrument, all sound off", true, tier::allSoundOff, true },
        { "effect, all sound off", false, tier::allSoundOff, true },
        { "instrument, all notes off", true, tier::allNotesOff, false },
        { "effect, all notes off", false, tier::allNotesOff, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (48000.0, c.instrument);
        rig.params.guide = 2; // MIDI in
        rig.params.slots[0] = liveSlot();
        putSample (*rig.snapshot, 0, oneShot (440.0, 1.0, 0.5f));
        const long lookahead = rig.engine->lookahead();

        // A note at block 1, its note-off right after, the message at block 10 and a second note at
        // block 40; the effect's look-ahead delays every answer alike.
        std::vector<float> out, l (512), r (512);
        for (int b = 0; b < 60; ++b)
        {
            std::vector<tier::HostMidiEvent> midi;
            if (b == 1)
                midi = { { 10, 69, 1.0f, true }, { 20, 69, 0.0f, false } };
            if (b == 10)
                midi = { { 100, c.message, 0.0f, false } };
            if (b == 40)
                midi = { { 0, 69, 1.0f, true }, { 10, 69, 0.0f, false } };
            std::fill (l.begin(), l.end(), 0.0f);
            std::fill (r.begin(), r.end(), 0.0f);
            rig.engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), 512, rig.transport,
                                 midi.data(), (int) midi.size(), rig.params, rig.current, nullptr);
            out.insert (out.end(), l.begin(), l.end());
            rig.transport.ppq += 512 / rig.samplesPerBeat();
        }
        const auto peakIn = [&out] (long from, long to)
        {
            float peak = 0.0f;
            for (long i = from; i < to; ++i)
                peak = std::max (peak, std::abs (out[(size_t) i]));
            return peak;
        };
        const long panic = 10 * 512 + 100 + lookahead;
        EXPECT_GT (peakIn (panic - 2000, panic), 0.2f);
        // Past the voices' release.
        const float after = peakIn (panic + 4800, panic + 9600);
        if (c.silent)
            EXPECT_LT (after, 1.0e-4f);
        else
            EXPECT_GT (after, 0.2f);
        EXPECT_GT (peakIn (40 * 512 + lookahead, 40 * 512 + lookahead + 2400), 0.2f) << "a note after it plays";
    }
}

// Guide Auto follows host MIDI from a note-on and falls back to the track 4 s after the last one.
// The change is made at the sample where it happens, not for the whole block around it: a track
// hit before the note-on in the same block is answered, and so is one after MIDI has lapsed.
TEST (PlaybackEndToEnd, AutoGuideChangesBetweenTrackAndMidiInsideABlock)
{
    const struct
    {
        const char* name;
        double earlierNoteSeconds; // a note-on this long before the block; < 0 none
        int clickAt; // offset in the block
        int noteAt; // offset of a note-on in the block; < 0 none
    } cases[] = {
        { "track hit, then the first note-on", -1.0, 40, 900 },
        { "track hit and a note-on in a short gap", -1.0, 200, 600 },
        { "MIDI lapses, then a track hit", 4.0 - 100.0 / rate, 300, -1 },
        { "MIDI lapses, a track hit, then a note-on", 4.0 - 100.0 / rate, 150, 950 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.params.guide = 0; // Auto
        rig.params.slots[0] = liveSlot();
        putSample (*rig.snapshot, 0, oneShot (1000.0, 0.05, 0.5f));
        rig.runSilence (1.0);

        if (c.earlierNoteSeconds >= 0.0)
        {
            // The note sits on a block start and is released 10 ms later; the silence until the
            // block leaves exactly earlierNoteSeconds.
            tier::HostMidiEvent on { 0, 72, 1.0f, true }, off { 480, 72, 0.0f, false };
            std::vector<float> l (512, 0.0f), r (512, 0.0f);
            tier::HostMidiEvent both[] = { on, off };
            rig.engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), 512, rig.transport, both, 2,
                                 rig.params, rig.current, nullptr);
            rig.runFrames ((int) std::lround (c.earlierNoteSeconds * rate) - 512);
        }
        rig.drainEvents();

        const int block = 1024;
        std::vector<float> l (block, 0.0f), r;
        addClick (l, (size_t) c.clickAt);
        r = l;
        std::vector<tier::HostMidiEvent> midi;
        if (c.noteAt >= 0)
            midi.push_back ({ c.noteAt, 64, 1.0f, true });
        const auto blockStart = rig.engine->clock();
        rig.engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), block, rig.transport,
                             midi.data(), (int) midi.size(), rig.params, rig.current, nullptr);
        rig.runSilence (0.3);

        // Answers are queued at the input sample of what they answer: the click's onset, the note.
        std::vector<std::int64_t> answers;
        for (const auto& e : rig.drainEvents())
            if (e.kind == tier::EventKind::tierHit && e.tier == 0)
                answers.push_back (e.time - blockStart);
        ASSERT_EQ (answers.size(), c.noteAt >= 0 ? 2u : 1u) << "the click and the note are each answered once";
        EXPECT_NEAR ((double) answers[0], (double) c.clickAt, 4.0);
        if (c.noteAt >= 0)
        {
            EXPECT_EQ (answers[1], c.noteAt);
        }
    }
}

// After a prepare, the Tiers and Track levels are in force from the first sample they apply: a hit
// right at the start of a render is not let through while a level glides down from full.
TEST (PlaybackEndToEnd, LevelsHoldFromTheStartOfARender)
{
    constexpr long span = (long) (0.1 * rate);
    const auto peak = [] (const std::vector<float>& x, long from, long to)
    {
        float p = 0.0f;
        for (long i = from; i < to; ++i)
            p = std::max (p, std::abs (x[(size_t) i]));
        return p;
    };

    // Renders the first 100 ms after a prepare, with a kick at the track's sample 0 (the effect) or
    // a note at sample 0 (the instrument) answered by a tier. On FILL, a reversing segment plays
    // from the first render time; its output is given as its difference from the delayed track.
    struct Case
    {
        const char* name;
        bool instrument;
        int page;
        float dry;
    };
    const auto render = [] (const Case& c, float mix, float dry)
    {
        Rig rig (rate, c.instrument);
        rig.params.mode = c.page;
        rig.params.mix = mix;
        rig.params.dry = dry;
        rig.params.slots[0] = liveSlot();
        putSample (*rig.snapshot, 0, oneShot (1000.0, 0.3, 0.5f));
        if (c.instrument)
        {
            rig.params.guide = 2; // MIDI in
            std::vector<float> l ((size_t) span), r = l;
            tier::HostMidiEvent note { 0, 64, 1.0f, true };
            rig.engine->process (nullptr, nullptr, nullptr, nullptr, l.data(), r.data(), (int) l.size(), rig.transport,
                                 &note, 1, rig.params, rig.current, nullptr);
            return l;
        }
        std::vector<float> in ((size_t) (lookahead + span), 0.0f);
        addKick (in, 0);
        if (c.page == 2)
        {
            rig.transport.playing = false; // only this segment plays
            tier::EngineEvent fx;
            fx.kind = tier::EventKind::trackFx;
            fx.time = -lookahead;
            fx.fxOp = 3;
            fx.fxA = 1.0f;
            fx.fxB = 0.5f;
            fx.fxLength = 24000;
            fx.fillId = 1;
            fx.fxAmount = 1.0f;
            fx.samplesPerBeat = rig.samplesPerBeat();
            fx.samplesPerBar = 4.0 * rig.samplesPerBeat();
            rig.engine->insertEvent (fx);
        }
        auto out = rig.run (in);
        if (c.page == 2)
            for (long i = lookahead; i < (long) out.size(); ++i)
                out[(size_t) i] -= in[(size_t) (i - lookahead)];
        return out;
    };

    for (const auto& c : { Case { "effect, TIERS", false, 0, 0.0f }, Case { "effect, FILL", false, 2, 1.0f },
                           Case { "instrument", true, 0, 1.0f } })
    {
        SCOPED_TRACE (c.name);
        const long from = c.instrument ? 0 : lookahead;
        const auto full = render (c, 1.0f, 1.0f);
        ASSERT_GT (peak (full, from, from + span), 0.05f) << "at full levels the start is heard";

        // The Tiers level at 0 (and on TIERS the Track level too): nothing but the track's own
        // first samples before the tier answers them, at most a millisecond, and a fall of the
        // track over a few ms from there.
        const auto held = render (c, 0.0f, c.dry);
        long start = from;
        if (c.page == 0 && !c.instrument)
        {
            start = firstAbove (full, from, from + span, 0.0f);
            while (start < from + span && std::abs (full[(size_t) start] - held[(size_t) start]) < 1e-6f)
                ++start; // the tier's first sample
            EXPECT_LT (start - from, 48);
            start += 480;
        }
        EXPECT_LT (peak (held, 0, from), 1e-4f);
        EXPECT_LT (peak (held, start, from + span), 1e-4f);
    }
}

// Each time the Track level comes to apply (the first answer after a prepare, and the first after a
// pause of more than four seconds without one), the track falls to it quickly but with no step: a
// track that sounds on under the answer fades out over a few ms instead of clicking off.
TEST (PlaybackEndToEnd, TheTrackFallsToItsLevelQuicklyButWithNoStep)
{
    Rig rig (rate, false);
    rig.params.mix = 0.0f;
    rig.params.dry = 0.0f;
    rig.params.slots[0] = liveSlot();
    putSample (*rig.snapshot, 0, oneShot (1000.0, 0.3, 0.5f));
    // A tone that swells too slowly for an onset, and two clicks 5.5 s apart.
    std::vector<float> in ((size_t) (6.5 * rate), 0.0f);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5f * (float) std::min (1.0, (double) i / rate) * (float) std::sin (twoPi * 50.0 * (double) i / rate);
    const long clicks[] = { 24000, 24000 + (long) (5.5 * rate) };
    for (const long at : clicks)
        addClick (in, (size_t) at);
    const auto out = rig.run (in);

    // The track's gain at each output sample, where the delayed track is loud enough to read it.
    const auto gainAt = [&] (long i)
    {
        const float x = in[(size_t) (i - lookahead)];
        return std::abs (x) > 0.05f ? out[(size_t) i] / x : -1.0f;
    };
    for (const long at : clicks)
    {
        SCOPED_TRACE (at == clicks[0] ? "first answer" : "after a pause");
        long first = at + lookahead - 480;
        while (gainAt (first) < 0.0f)
            ++first;
        ASSERT_NEAR (gainAt (first), 1.0f, 1e-3f) << "the track at full before the answer";
        while (first < (long) out.size() && (gainAt (first) < 0.0f || std::abs (gainAt (first) - 1.0f) < 1e-3f))
            ++first; // where the fall begins
        ASSERT_LT (first, (long) out.size());
        EXPECT_NEAR ((double) first, (double) (at + lookahead), 48.0) << "at the answer";
        EXPECT_GT (gainAt (first), 0.9f) << "no step";
        EXPECT_GT (gainAt (first + 12), 0.6f);
        EXPECT_LT (std::abs (out[(size_t) (first + 480)]), 1e-4f) << "gone 10 ms on";
    }
}

TEST (PlaybackEndToEnd, LevelsChangedWhilePlayingGlide)
{
    // The instrument's tier plays a long tone from a note at 0, and Tiers goes from 100% to 0; the
    // effect's track is a steady tone that a tier answered at its start (so the Track level applies,
    // Tiers at 0 so only the track is heard), and Track goes from 100% to 0.
    for (const bool instrument : { true, false })
    {
        SCOPED_TRACE (instrument ? "Tiers, instrument" : "Track, effect");
        Rig rig (rate, instrument);
        rig.params.mix = instrument ? 1.0f : 0.0f;
        rig.params.slots[0] = liveSlot();
        putSample (*rig.snapshot, 0, oneShot (200.0, 2.0, 0.5f));
        rig.params.guide = instrument ? 2 : 1;

        std::vector<float> in ((size_t) rate, 0.0f);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.5f * (float) std::sin (twoPi * 200.0 * (double) i / rate);
        addKick (in, 0);
        const long half = (long) in.size() / 2;
        std::vector<float> out ((size_t) in.size());
        for (long pos = 0; pos < (long) in.size(); pos += 480)
        {
            if (pos == half)
                (instrument ? rig.params.mix : rig.params.dry) = 0.0f;
            std::vector<float> l (in.begin() + pos, in.begin() + pos + 480), r = l;
            tier::HostMidiEvent note { 0, 64, 1.0f, true };
            rig.engine->process (instrument ? nullptr : l.data(), instrument ? nullptr : r.data(), nullptr, nullptr,
                                 l.data(), r.data(), 480, rig.transport, &note, pos == 0 ? 1 : 0, rig.params,
                                 rig.current, nullptr);
            rig.transport.ppq += 480 / rig.samplesPerBeat();
            std::copy (l.begin(), l.end(), out.begin() + pos);
        }
        const auto peakIn = [&] (long from, long to)
        {
            float p = 0.0f;
            for (long i = from; i < to; ++i)
                p = std::max (p, std::abs (out[(size_t) i]));
            return p;
        };
        // 10 ms to the time constant: a fifth of the way down after about 2 ms, all but gone at 100 ms.
        const float before = peakIn (half - 480, half);
        ASSERT_GT (before, 0.2f);
        EXPECT_GT (peakIn (half, half + 48), 0.85f * before) << "no step";
        EXPECT_LT (peakIn (half + 240, half + 480), 0.8f * before);
        EXPECT_LT (peakIn (half + 4800, half + 5280), 1e-3f);
    }
}

// A long one-shot struck faster than it ends fills the row's eight voices; every later hit takes
// the place of one of them. The voice that gives way fades out over its short fade instead of
// stopping dead, so no hit clicks, in hosts' large blocks and small ones alike.
TEST (PlaybackEndToEnd, HitsOnAFullRowFadeTheVoiceTheyReplace)
{
    std::vector<float> sine ((size_t) (2.0 * rate));
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * (float) std::sin (twoPi * 220.0 * (double) i / rate);
    const auto sample = sampleOf (sine);

    // 32nd notes at 120 BPM, each up to 600 frames late, so that the voices that give way are
    // caught at every phase of the sine; sixteen overlap within the sample's length.
    constexpr int hits = 20;
    const auto hitAt = [] (int k) { return 3000L + k * 6000L + (k * 389L) % 600L; };
    const struct
    {
        int warp;
        const char* name;
    } warps[] = { { 1, "Repitch" }, { 2, "Beats" }, { 5, "Slice" } };
    for (const auto& w : warps)
        for (const int block : { 512, 61 })
        {
            SCOPED_TRACE (testing::Message() << w.name << ", " << block << "-frame blocks");
            Rig rig (rate, true);
            rig.params.guide = 2; // MIDI in
            rig.params.slots[0] = liveSlot();
            rig.params.slots[0].warp = w.warp;
            rig.params.slots[0].attack = 0.005f; // a soft start, so that a start's own bend is small
            putSample (*rig.snapshot, 0, sample);

            const long length = hitAt (hits);
            std::vector<float> out;
            std::vector<float> l ((size_t) block), r ((size_t) block);
            int mostVoices = 0;
            for (long pos = 0; pos < length; pos += block)
            {
                const int n = (int) std::min<long> (block, length - pos);
                std::vector<tier::HostMidiEvent> midi;
                for (int k = 0; k < hits; ++k)
                {
                    const long on = hitAt (k), off = on + 1500;
                    if (on >= pos && on < pos + n)
                        midi.push_back ({ (std::int32_t) (on - pos), 60, 0.8f, true });
                    if (off >= pos && off < pos + n)
                        midi.push_back ({ (std::int32_t) (off - pos), 60, 0.0f, false });
                }
                rig.engine->process (nullptr, nullptr, nullptr, nullptr, l.data(), r.data(), n, rig.transport,
                                     midi.data(), (int) midi.size(), rig.params, rig.current, nullptr);
                out.insert (out.end(), l.begin(), l.begin() + n);
                rig.transport.ppq += n / rig.samplesPerBeat();
                mostVoices = std::max (mostVoices, rig.engine->tiers().row (0).activeCount());
            }
            ASSERT_GE (mostVoices, tier::TierVoices::voiceCount) << "the row never filled";

            // The sine's own curvature is 0.0004 a sample, the bend where a voice starts its fade
            // at most its level over the fade (0.5 / 144); a voice stopped dead jumps by its level.
            for (int k = 0; k < hits; ++k)
            {
                const long at = hitAt (k);
                float jump = 0.0f;
                for (long i = at - 4; i < at + 200; ++i)
                    jump = std::max (jump,
                                     std::abs (out[(size_t) (i + 1)] - 2.0f * out[(size_t) i] + out[(size_t) (i - 1)]));
                EXPECT_LT (jump, 0.01f) << "hit " << k;
            }
        }
}
