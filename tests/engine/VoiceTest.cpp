#include "engine/Voice.h"

#include "dsp/SincKernels.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using W = tier::WarpMode;

std::shared_ptr<tier::SampleData> constantSample (int frames, float value = 1.0f)
{
    auto s = std::make_shared<tier::SampleData>();
    s->numFrames = frames;
    s->left.assign ((size_t) frames, value);
    s->right.assign ((size_t) frames, value);
    return s;
}

/** Pitch-marked periodic sample that a TONES voice can play. */
std::shared_ptr<tier::SampleData> markedSample (int frames)
{
    auto s = std::make_shared<tier::SampleData>();
    s->numFrames = frames;
    s->left.resize ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        s->left[(size_t) i] = (float) std::cos (2.0 * 3.14159265358979 * i / 200.0) * 0.5f;
    s->right = s->left;
    for (int m = 0; m < frames; m += 200)
    {
        s->pitchMarks.push_back (m);
        s->markVoiced.push_back (1);
    }
    s->framePitch.assign ((size_t) (frames / 240 + 1), 58.5f);
    return s;
}

/** A row with its two TONES engines, as the engine holds them. */
struct RowFixture
{
    tier::TierVoices row;
    std::unique_ptr<tier::ToneVoice[]> tones { new tier::ToneVoice[2] };
    tier::VoiceEngines engines;

    explicit RowFixture (double sampleRate = 48000.0)
    {
        engines.tones[0] = &tones[0];
        engines.tones[1] = &tones[1];
        engines.sampleRate = sampleRate;
    }

    tier::Voice* start (const tier::SampleData* s, tier::WarpMode warp, int startFrame, int end, float semitones = 0.0f,
                        tier::VoiceSlotSettings slot = {}, int id = -1, bool looping = false)
    {
        return tier::startVoice (row, engines, s, slot, warp, startFrame, semitones, -1.0f, 1.0f, 1.0, end, id, looping,
                                 -1);
    }

    /** Renders the voice until it ends (or maxFrames), returning the left output. */
    std::vector<float> renderToEnd (tier::Voice& v, int maxFrames, float tune = 0.0f, float formant = 0.0f)
    {
        std::vector<float> out;
        float l[256], r[256];
        while (v.active != 0 && (int) out.size() < maxFrames)
        {
            std::fill (l, l + 256, 0.0f);
            std::fill (r, r + 256, 0.0f);
            const bool wasActive = v.active != 0;
            tier::renderVoice (v, engines, 256, l, r, tune, formant);
            if (wasActive)
                out.insert (out.end(), l, l + 256);
        }
        // trim the silent tail of the last call
        while (!out.empty() && out.back() == 0.0f)
            out.pop_back();
        return out;
    }
};
} // namespace

TEST (Voices, NinthStartStealsTheQuietestVoice)
{
    struct Case
    {
        float envelopes[8];
        float gains[8];
        int fadingMask;
        int expected;
    };
    const Case cases[] = {
        { { 1, 1, 1, 0.2f, 1, 1, 1, 1 }, { 1, 1, 1, 1, 1, 1, 1, 1 }, 0, 3 },
        { { 1, 1, 1, 1, 1, 1, 1, 1 }, { 1, 1, 1, 1, 1, 0.5f, 0.5f, 1 }, 0, 5 }, // lower index on a tie
        { { 1, 1, 1, 0.2f, 1, 1, 1, 1 }, { 1, 1, 1, 1, 1, 1, 1, 1 }, 1 << 6, 6 }, // fading counts at a tenth
        { { 1, 1, 1, 0.05f, 1, 1, 1, 1 }, { 1, 1, 1, 1, 1, 1, 1, 1 }, 1 << 6, 3 }, // 0.05 < 0.1
        { { 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.25f }, { 1, 1, 1, 1, 1, 1, 1, 1 }, 0, 7 },
    };
    const auto s = constantSample (1000);
    for (const auto& c : cases)
    {
        RowFixture f;
        for (int i = 0; i < 8; ++i)
        {
            tier::Voice* v = f.start (s.get(), W::repitch, 0, 1000, 0.0f, {}, 100 + i);
            ASSERT_EQ (v, &f.row.voices[i]);
            v->envelope = c.envelopes[i];
            v->gain = c.gains[i];
            v->fadeCountdown = (c.fadingMask >> i) & 1 ? 10 : 0;
        }
        const tier::Voice before = f.row.voices[c.expected];
        tier::Voice* v = f.start (s.get(), W::repitch, 0, 1000, 0.0f, {}, 999);
        ASSERT_NE (v, nullptr);
        EXPECT_EQ (v - f.row.voices, c.expected);
        EXPECT_EQ (v->noteId, 999);
        EXPECT_EQ (v->envelope, 0.0f); // the slot starts afresh
        // The voice that gave way fades out in the first fade slot from where it was.
        const tier::Voice& leaving = f.row.voices[tier::TierVoices::voiceCount];
        EXPECT_EQ (leaving.active, 1);
        EXPECT_EQ (leaving.noteId, 100 + c.expected);
        EXPECT_EQ (leaving.envelope, before.envelope);
        EXPECT_EQ (leaving.fadeCountdown, before.fadeCountdown > 0 ? before.fadeCountdown : before.fadeFrames);
        EXPECT_EQ (f.row.activeCount(), 9);
    }
}

TEST (Voices, StartsOnAFullRowKeepEightPlayingAndStopOnlyTheFadeNearestItsEnd)
{
    const auto s = constantSample (100000, 0.5f);
    RowFixture f;
    float l[256] {}, r[256] {};
    for (int i = 0; i < 8; ++i)
        f.start (s.get(), W::repitch, 0, 100000, 0.0f, {}, 100 + i);
    for (auto& v : f.row.voices)
        tier::renderVoice (v, f.engines, 64, l, r, 0.0f, 0.0f);

    // Two more starts fill the fade slots; the fade started first is nearer its end.
    f.start (s.get(), W::repitch, 0, 100000, 0.0f, {}, 200);
    for (auto& v : f.row.voices)
        tier::renderVoice (v, f.engines, 10, l, r, 0.0f, 0.0f);
    f.start (s.get(), W::repitch, 0, 100000, 0.0f, {}, 201);
    ASSERT_EQ (f.row.activeCount(), 10);
    const int first = f.row.voices[8].noteId, second = f.row.voices[9].noteId;
    const int nearEnd = f.row.voices[8].fadeCountdown;
    EXPECT_LT (nearEnd, f.row.voices[9].fadeCountdown);

    // A third: the oldest fade stops, the other goes on, and the new leaver takes the free slot.
    f.start (s.get(), W::repitch, 0, 100000, 0.0f, {}, 202);
    EXPECT_EQ (f.row.activeCount(), 10);
    int playing = 0;
    for (int i = 0; i < tier::TierVoices::voiceCount; ++i)
        playing += f.row.voices[i].active != 0 && f.row.voices[i].fadeCountdown == 0 ? 1 : 0;
    EXPECT_EQ (playing, 8);
    EXPECT_NE (f.row.voices[8].noteId, first);
    EXPECT_EQ (f.row.voices[9].noteId, second);
    EXPECT_EQ (f.row.voices[8].fadeCountdown, f.row.voices[8].fadeFrames);

    // A voice already fading with the fewest frames left is the one that stops: nothing else moves.
    f.row.voices[0].fadeCountdown = 2;
    f.row.voices[0].envelope = 0.0f; // the quietest, so the next start takes it
    const tier::Voice inEight = f.row.voices[8], inNine = f.row.voices[9];
    tier::Voice* v = f.start (s.get(), W::repitch, 0, 100000, 0.0f, {}, 203);
    EXPECT_EQ (v, &f.row.voices[0]);
    EXPECT_EQ (f.row.voices[8].noteId, inEight.noteId);
    EXPECT_EQ (f.row.voices[8].fadeCountdown, inEight.fadeCountdown);
    EXPECT_EQ (f.row.voices[9].noteId, inNine.noteId);

    // The fades run out and the row is back to its eight.
    for (auto& voice : f.row.voices)
        tier::renderVoice (voice, f.engines, 256, l, r, 0.0f, 0.0f);
    EXPECT_EQ (f.row.activeCount(), 8);
}

TEST (Voices, AToneVoiceFadingAfterAFullRowStillHoldsItsEngine)
{
    // Six resampled voices and two TONES voices fill the row; a ninth start moves the TONES voice
    // on engine 0 to a fade slot. A TONES start then takes engine 0 from that fading voice (the
    // other engine's voice still sounds) and stops it, so no engine ever drives two voices.
    const auto marked = markedSample (48000);
    const auto flat = constantSample (48000);
    RowFixture f;
    for (int i = 0; i < 6; ++i)
        f.start (flat.get(), W::repitch, 0, 48000, 0.0f, {}, 100 + i);
    tier::Voice* onZero = f.start (marked.get(), W::tones, 0, 48000, 0.0f, {}, 200);
    tier::Voice* onOne = f.start (marked.get(), W::tones, 0, 48000, 0.0f, {}, 201);
    ASSERT_TRUE (onZero && onOne);
    ASSERT_EQ (onZero->engineSlot, 0);
    ASSERT_EQ (onOne->engineSlot, 1);
    onZero->envelope = 0.1f; // the quietest: the ninth start takes its place
    for (int i = 0; i < 6; ++i)
        f.row.voices[i].envelope = 1.0f;
    onOne->envelope = 1.0f;

    f.start (flat.get(), W::repitch, 0, 48000, 0.0f, {}, 300);
    const tier::Voice& fading = f.row.voices[tier::TierVoices::voiceCount];
    ASSERT_EQ (fading.noteId, 200);
    ASSERT_EQ (fading.active, 1);
    ASSERT_EQ (fading.kind, tier::VoiceKind::tones);
    ASSERT_GT (fading.fadeCountdown, 0);

    tier::Voice* third = f.start (marked.get(), W::tones, 0, 48000, 0.0f, {}, 400);
    ASSERT_NE (third, nullptr);
    EXPECT_EQ (third->engineSlot, 0);
    int onEngine[2] = { 0, 0 };
    for (const auto& v : f.row.voices)
    {
        EXPECT_FALSE (v.active != 0 && v.noteId == 200) << "the voice that held engine 0 still sounds";
        if (v.active != 0 && v.kind == tier::VoiceKind::tones)
            ++onEngine[v.engineSlot & 1];
    }
    EXPECT_EQ (onEngine[0], 1);
    EXPECT_EQ (onEngine[1], 1);
}

TEST (Voices, TonesVoicesShareTheRowsTwoEngines)
{
    // a: the voice on engine 0, b: the voice on engine 1, each 0 sounding, 1 fading, 2 released,
    // 3 fading with less of its fade left than 1.
    struct Case
    {
        int a, b;
        int engine; // taken by the third voice
        int silenced; // index of the voice cut at once
    };
    const Case cases[] = {
        { 0, 1, 1, 1 }, // b fading, a neither: engine 1
        { 0, 2, 1, 1 }, // b released, a neither: engine 1
        { 2, 2, 0, 0 }, // a released too: engine 0
        { 1, 1, 0, 0 }, // a fading: engine 0
        { 1, 3, 1, 1 }, // both fading (hits faster than the fades): the fade nearest its end
        { 3, 1, 0, 0 }, { 0, 0, 0, 0 }, // both sounding: engine 0
        { 2, 0, 0, 0 },
    };
    const auto s = markedSample (48000);
    for (const auto& c : cases)
    {
        RowFixture f;
        tier::Voice* va = f.start (s.get(), W::tones, 0, 48000);
        tier::Voice* vb = f.start (s.get(), W::tones, 0, 48000);
        ASSERT_TRUE (va && vb);
        ASSERT_EQ (va->kind, tier::VoiceKind::tones);
        EXPECT_EQ (va->engineSlot, 0);
        EXPECT_EQ (vb->engineSlot, 1);
        auto setState = [] (tier::Voice& v, int state)
        {
            v.fadeCountdown = state == 1 ? 50 : state == 3 ? 20 : 0;
            v.releaseRequested = state == 2 ? 1 : 0;
        };
        setState (*va, c.a);
        setState (*vb, c.b);
        tier::Voice* third = f.start (s.get(), W::tones, 0, 48000, 0.0f, {}, 7);
        ASSERT_NE (third, nullptr);
        EXPECT_EQ (third->engineSlot, c.engine) << c.a << "/" << c.b;
        // The holder of the taken engine was silenced and its slot reused by the new voice.
        EXPECT_EQ (third - f.row.voices, c.silenced);
        EXPECT_EQ (f.row.activeCount(), 2);
    }
}

TEST (Voices, RegionIsClampedAndTooShortRegionsStartNothing)
{
    const auto s = constantSample (1000);
    RowFixture f;
    EXPECT_EQ (f.start (s.get(), W::repitch, 500, 507), nullptr);
    EXPECT_EQ (f.start (s.get(), W::repitch, 995, 5000), nullptr); // clamped to 995..1000: 5 frames
    EXPECT_EQ (f.start (nullptr, W::repitch, 0, 1000), nullptr);
    EXPECT_EQ (f.row.activeCount(), 0);

    tier::Voice* v = f.start (s.get(), W::repitch, -50, 5000);
    ASSERT_NE (v, nullptr);
    EXPECT_EQ (v->start, 0);
    EXPECT_EQ (v->end, 1000);
    v = f.start (s.get(), W::repitch, 992, 1000);
    ASSERT_NE (v, nullptr);
    EXPECT_EQ (v->end - v->start, 8);
}

TEST (Voices, BankIndexFoldsPitchIntoSevenSemitonesEitherWay)
{
    struct Case
    {
        float semitones;
        int index;
    };
    const Case cases[] = { { 0.0f, 7 },  { 19.0f, 14 }, { -17.0f, 2 }, { 7.0f, 14 }, { 8.0f, 3 },
                           { -7.0f, 0 }, { -8.0f, 11 }, { 12.0f, 7 },  { 2.4f, 9 },  { -24.0f, 7 } };
    for (const auto& c : cases)
        EXPECT_EQ (tier::bankIndexForSemitones (c.semitones), c.index) << c.semitones;
}

TEST (Voices, BankVoicePlaysItsShiftedCopyAtTheSamplesOwnSpeed)
{
    auto s = constantSample (2000, 0.25f);
    s->bankScale = 1.0f / 32768.0f;
    s->bankStereo = true;
    auto& entry = s->shiftBank[14]; // +7 semitones
    entry.resize (2 * 2000);
    for (int i = 0; i < 2000; ++i)
    {
        entry[(size_t) (2 * i)] = (std::int16_t) (i % 100);
        entry[(size_t) (2 * i + 1)] = (std::int16_t) - (i % 100);
    }

    RowFixture f;
    tier::Voice* v = f.start (s.get(), W::slice, 100, 1100, 19.0f);
    ASSERT_NE (v, nullptr);
    ASSERT_EQ (v->kind, tier::VoiceKind::bank);
    EXPECT_EQ (v->engineSlot, 14);
    v->envelope = 1.0f; // skip the attack
    v->attackStep = 1.0f;
    float l[256] {}, r[256] {};
    tier::renderVoice (*v, f.engines, 256, l, r, 0.0f, 0.0f);
    for (int i = 0; i < 256; ++i)
    {
        const float expected = (float) ((100 + i) % 100) / 32768.0f;
        ASSERT_FLOAT_EQ (l[i], expected) << i;
        ASSERT_FLOAT_EQ (r[i], -expected) << i;
    }

    // At 0 semitones the unshifted sample plays.
    tier::Voice* u = f.start (s.get(), W::slice, 0, 2000, 0.0f);
    ASSERT_NE (u, nullptr);
    EXPECT_EQ (u->engineSlot, 7);
    u->envelope = 1.0f;
    std::fill (l, l + 256, 0.0f);
    tier::renderVoice (*u, f.engines, 256, l, r, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ (l[100], 0.25f);
}

TEST (Voices, FadesAttackAndReleaseAreTimesAtTheSampleRateWhateverThePitch)
{
    struct Case
    {
        double sampleRate;
        float semitones;
    };
    const Case cases[]
        = { { 48000.0, 0.0f }, { 48000.0, 12.0f }, { 48000.0, -12.0f }, { 96000.0, 7.0f }, { 44100.0, -24.0f } };
    const auto s = constantSample (2000000);
    for (const auto& c : cases)
    {
        RowFixture f (c.sampleRate);
        tier::VoiceSlotSettings slot;
        slot.attack = 0.010f;
        slot.release = 2.0f;
        tier::Voice* v = f.start (s.get(), W::repitch, 0, 2000000, c.semitones, slot, 5);
        ASSERT_NE (v, nullptr);
        EXPECT_EQ (v->fadeFrames, (int) (0.003 * c.sampleRate)) << c.sampleRate << " " << c.semitones;

        // Attack: full level after 10 ms of output.
        const int attackFrames = (int) std::lround (0.010 * c.sampleRate);
        float l[256], r[256];
        int done = 0;
        while (done < attackFrames - 2)
        {
            const int n = std::min (256, attackFrames - 2 - done);
            tier::renderVoice (*v, f.engines, n, l, r, 0.0f, 0.0f);
            done += n;
        }
        EXPECT_LT (v->envelope, 1.0f);
        tier::renderVoice (*v, f.engines, 4, l, r, 0.0f, 0.0f);
        EXPECT_EQ (v->envelope, 1.0f);

        // Release of 2 s: 60 dB over 2 s, so 80 dB (1e-4) after 2 s x 80/60.
        v->releaseRequested = 1;
        int frames = 0;
        while (v->active != 0 && frames < 20 * (int) c.sampleRate)
        {
            tier::renderVoice (*v, f.engines, 256, l, r, 0.0f, 0.0f);
            frames += 256;
        }
        const double expected = std::log (1e-4) / (-6.9 / (2.0 * c.sampleRate));
        EXPECT_NEAR (frames, expected, expected * 0.005 + 256.0) << c.sampleRate << " " << c.semitones;
    }
}

TEST (Voices, ReversedVoicePlaysDownToItsStartAndFadesOverTheLast3Ms)
{
    const auto s = constantSample (6000);
    RowFixture f;
    tier::VoiceSlotSettings slot;
    slot.reverse = true;
    tier::Voice* v = f.start (s.get(), W::tones, 1000, 5000, 0.0f, slot); // reverse overrides TONES
    ASSERT_NE (v, nullptr);
    EXPECT_EQ (v->kind, tier::VoiceKind::resample);
    EXPECT_EQ (v->position, 4999.0);
    v->envelope = 1.0f;
    const auto out = f.renderToEnd (*v, 10000);
    ASSERT_EQ (out.size(), 3999u); // positions 4999 .. 1000; the last one has a fade of 0
    EXPECT_NEAR (out[1000], 1.0f, 1e-5f);
    EXPECT_NEAR (out[3999 - 144], 1.0f, 1e-5f);
    EXPECT_NEAR (out[3999 - 72], 0.5f, 1e-5f); // 72 frames before the start: half way down
    EXPECT_NEAR (out[3999 - 36], 0.25f, 1e-5f);
}

TEST (Voices, ResampleVoicePlaysFasterWhenPitchedUp)
{
    const auto s = constantSample (20000);
    for (float semis : { 12.0f, 0.0f, -12.0f })
    {
        RowFixture f;
        tier::Voice* v = f.start (s.get(), W::repitch, 0, 8000, semis);
        ASSERT_NE (v, nullptr);
        const auto out = f.renderToEnd (*v, 100000);
        EXPECT_NEAR ((double) out.size(), 8000.0 / std::pow (2.0, semis / 12.0), 2.0) << semis;
    }
}

TEST (Voices, ResampledOutputDoesNotDependOnBlockSizeOrChannelLayout)
{
    // Reads run several frames at a time inside a render call (and one channel for a mono source),
    // frame by frame near the sample's and the region's ends. However a voice's frames are split
    // into calls, and whether a mono source is read once or twice, the sound is the same.
    auto make = [] (bool sameChannels, bool flagged)
    {
        auto s = std::make_shared<tier::SampleData>();
        const int frames = 20000;
        s->numFrames = frames;
        s->left.resize ((size_t) frames);
        s->right.resize ((size_t) frames);
        for (int i = 0; i < frames; ++i)
        {
            s->left[(size_t) i]
                = (float) (0.5 * std::sin (0.05 * i) + 0.3 * std::sin (1.3 * i + 0.2 * std::sin (0.001 * i)));
            s->right[(size_t) i] = sameChannels ? s->left[(size_t) i] : (float) (0.4 * std::cos (0.71 * i));
        }
        s->monoChannels = flagged;
        return s;
    };
    auto render = [] (const tier::SampleData& s, float semitones, bool reverse, int block)
    {
        RowFixture f;
        tier::VoiceSlotSettings slot;
        slot.reverse = reverse;
        tier::Voice* v = f.start (&s, W::repitch, 40, 19990, semitones, slot);
        std::vector<float> out;
        float l[256], r[256];
        while (v != nullptr && v->active != 0 && out.size() < 200000)
        {
            std::fill (l, l + block, 0.0f);
            std::fill (r, r + block, 0.0f);
            tier::renderVoice (*v, f.engines, block, l, r, 0.0f, 0.0f);
            for (int i = 0; i < block; ++i)
            {
                out.push_back (l[i]);
                out.push_back (r[i]);
            }
        }
        return out;
    };
    auto maxDifference = [] (const std::vector<float>& a, const std::vector<float>& b)
    {
        // The same length, give or take the frames of the last call.
        EXPECT_LT (std::abs ((long) a.size() - (long) b.size()) / 2, 256L);
        double worst = 0.0;
        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            worst = std::max (worst, (double) std::abs (a[i] - b[i]));
        return worst;
    };

    const auto stereo = make (false, false);
    const auto mono = make (true, false);
    const auto monoFlagged = make (true, true);
    for (const float semitones : { -12.0f, -0.3f, 7.0f, 12.0f, 19.0f })
        for (const bool reverse : { false, true })
        {
            const auto oneByOne = render (*stereo, semitones, reverse, 3);
            EXPECT_LT (maxDifference (render (*stereo, semitones, reverse, 256), oneByOne), 1e-5)
                << semitones << " st" << (reverse ? ", reversed" : "");
            EXPECT_LT (
                maxDifference (render (*monoFlagged, semitones, reverse, 256), render (*mono, semitones, reverse, 3)),
                1e-5)
                << semitones << " st" << (reverse ? ", reversed" : "");
        }
}

TEST (Voices, ReleaseVoicesFadesOnlyTheMatchingKindAndSparesMinusTwo)
{
    const auto s = constantSample (10000);
    RowFixture f;
    tier::Voice* hit = f.start (s.get(), W::repitch, 0, 10000, 0.0f, {}, 4);
    tier::Voice* loop = f.start (s.get(), W::repitch, 0, 10000, 0.0f, {}, -1, true);
    tier::Voice* kept = f.start (s.get(), W::repitch, 0, 10000, 0.0f, {}, -2);
    ASSERT_TRUE (hit && loop && kept);
    EXPECT_EQ (f.row.loopVoice, 1);
    tier::releaseVoices (f.row, false);
    EXPECT_EQ (hit->fadeCountdown, hit->fadeFrames);
    EXPECT_EQ (loop->fadeCountdown, 0);
    EXPECT_EQ (kept->fadeCountdown, 0);
    hit->fadeCountdown = 3; // already fading: left alone
    tier::releaseVoices (f.row, false);
    EXPECT_EQ (hit->fadeCountdown, 3);
    tier::releaseVoices (f.row, true);
    EXPECT_EQ (loop->fadeCountdown, loop->fadeFrames);

    // A fade-out ends the voice after fadeFrames frames.
    float l[256] {}, r[256] {};
    tier::renderVoice (*loop, f.engines, 256, l, r, 0.0f, 0.0f);
    EXPECT_EQ (loop->active, 0);
}

TEST (Voices, TonesVoiceEndsWithItsEngineAndComplexFallsBackToResample)
{
    const auto s = markedSample (24000);
    RowFixture f;
    tier::Voice* v = f.start (s.get(), W::tones, 0, 12000, 12.0f);
    ASSERT_NE (v, nullptr);
    ASSERT_EQ (v->kind, tier::VoiceKind::tones);
    const auto out = f.renderToEnd (*v, 48000);
    EXPECT_EQ (v->active, 0);
    EXPECT_NEAR ((double) out.size(), 12000.0, 500.0); // same length at double pitch

    // Without the spectral engine a COMPLEX start plays resampled, at the pitch's speed.
    tier::Voice* c = f.start (s.get(), W::complex, 0, 12000, 12.0f);
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (c->kind, tier::VoiceKind::resample);
    const auto cout = f.renderToEnd (*c, 48000);
    EXPECT_NEAR ((double) cout.size(), 6000.0, 2.0);
}

TEST (Voices, StartingStealingAndRenderingEveryKindAllocatesNothing)
{
    const auto marked = markedSample (48000);
    auto banked = constantSample (48000, 0.1f);
    banked->shiftBank[9].assign (48000, 1000);
    RowFixture f;
    (void) tier::sharedReadFilters(); // built when the engine is prepared

    tiertest::ScopedAllocationCount count;
    float l[256] {}, r[256] {};
    for (int i = 0; i < 40; ++i)
    {
        const auto warp = static_cast<tier::WarpMode> (1 + i % 5); // repitch, beats, tones, complex, slice
        tier::VoiceSlotSettings slot;
        slot.reverse = i % 7 == 0;
        tier::startVoice (f.row, f.engines, i % 2 ? marked.get() : banked.get(), slot, warp, i * 10, 2.0f * (i % 5),
                          60.0f, 0.5f, 1.0, 48000, i, false, -1);
        for (auto& v : f.row.voices)
            tier::renderVoice (v, f.engines, 256, l, r, 0.5f, 3.0f);
    }
    tier::releaseVoices (f.row, false);
    for (auto& v : f.row.voices)
        tier::renderVoice (v, f.engines, 256, l, r, 0.0f, 0.0f);
    EXPECT_EQ (count.counts().allocations, 0);
    EXPECT_EQ (count.counts().frees, 0);
    EXPECT_EQ (f.row.activeCount(), 0);
}
