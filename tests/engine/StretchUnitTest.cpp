// The engine's time-stretch units: made by the engine's factory in prepare, two per slot, and what a
// COMPLEX voice plays through when they can stretch (the resampling reader when they cannot).
#include "PlaybackRig.h"

#include "engine/TimeStretchUnit.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tiertest::playback;

namespace
{
/** A unit that stretches nothing but says what it was asked: it plays a constant 0.25. */
class RecordingUnit final : public tier::TimeStretchUnit
{
public:
    bool prepare (double rate, int maxBlock) override
    {
        preparedRate = rate;
        preparedBlock = maxBlock;
        return true;
    }
    bool available() const noexcept override { return true; }
    void start (const tier::SampleData* s, std::int32_t from, std::int32_t to, double position, double rate,
                double loop) noexcept override
    {
        ++starts;
        sample = s;
        regionStart = from;
        regionEnd = to;
        startPosition = position;
        startRate = rate;
        loopLength = loop;
        now = position;
    }
    void render (float* left, float* right, int frames, bool, double rate, float semitones, float,
                 std::int64_t time) noexcept override
    {
        renderedFrames += frames;
        lastTime = time;
        lastSemitones = semitones;
        for (int i = 0; i < frames; ++i)
            left[i] = right[i] = 0.25f;
        now += frames * rate;
    }
    double position() const noexcept override { return now; }
    void nudge (double frames) noexcept override { now += frames; }
    int latencyFrames() const noexcept override { return 0; }

    double preparedRate = 0.0;
    int preparedBlock = 0;
    int starts = 0;
    const tier::SampleData* sample = nullptr;
    std::int32_t regionStart = -1, regionEnd = -1;
    double startPosition = -1.0, startRate = 0.0, loopLength = -1.0, now = 0.0;
    long renderedFrames = 0;
    std::int64_t lastTime = -1;
    float lastSemitones = 0.0f;
};

/** A rig whose engine makes recording units, prepared again so the factory is used. */
struct UnitRig : Rig
{
    std::vector<RecordingUnit*> units;

    explicit UnitRig (double rate = 48000.0)
        : Rig (rate)
    {
        engine->setStretchUnitFactory (
            [this]
            {
                auto unit = std::make_unique<RecordingUnit>();
                units.push_back (unit.get());
                return unit;
            });
        engine->prepare (512, false, rate);
    }
};

tier::EngineEvent hitOn (int tier, int id)
{
    tier::EngineEvent e;
    e.kind = tier::EventKind::tierHit;
    e.tier = (std::uint8_t) tier;
    e.id = id;
    return e;
}

const tier::Voice* voiceWithId (const tier::TierVoices& row, int id)
{
    for (const auto& v : row.voices)
        if (v.active != 0 && v.noteId == id)
            return &v;
    return nullptr;
}
} // namespace

TEST (StretchUnits, TenAreMadeAndPreparedInEveryPrepare)
{
    UnitRig rig (44100.0);
    ASSERT_EQ (rig.units.size(), 10u);
    for (const auto* u : rig.units)
    {
        EXPECT_EQ (u->preparedRate, 44100.0);
        EXPECT_EQ (u->preparedBlock, tier::Engine::subBlockSize);
    }
    rig.engine->prepare (512, false, 96000.0);
    ASSERT_EQ (rig.units.size(), 20u);
    EXPECT_EQ (rig.units.back()->preparedRate, 96000.0);
}

TEST (StretchUnits, ComplexHitsPlayThroughAnAvailableUnitWithoutAllocating)
{
    UnitRig rig;
    const auto sample = oneShot (300.0, 0.5, 0.5f);
    putSample (*rig.snapshot, 0, sample);
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].warp = 4; // Complex
    rig.params.slots[0].pitch = 5.0f; // something to shift, so the hit needs the unit
    const auto& row = rig.engine->tiers().row (0);

    std::vector<float> l (256), r (256);
    tiertest::ScopedAllocationCount count;
    rig.dispatch (hitOn (0, 1), 1000);
    rig.engine->renderTier (0, 1000, 256, tier::PositionSegment {}, rig.ctx(), l.data(), r.data());
    EXPECT_EQ (count.counts().allocations, 0);
    EXPECT_EQ (count.counts().frees, 0);

    const tier::Voice* v = voiceWithId (row, 1);
    ASSERT_NE (v, nullptr);
    EXPECT_EQ (v->kind, tier::VoiceKind::complex);
    int started = 0;
    for (const auto* u : rig.units)
        if (u->starts > 0)
        {
            ++started;
            EXPECT_EQ (u->sample, sample.get());
            EXPECT_EQ (u->regionStart, 0);
            EXPECT_EQ (u->regionEnd, sample->numFrames);
            EXPECT_EQ (u->startPosition, 0.0);
            EXPECT_EQ (u->startRate, 1.0);
            EXPECT_EQ (u->renderedFrames, 256);
            EXPECT_EQ (u->lastTime, 1000); // the engine's clock, which units take turns by
            EXPECT_FLOAT_EQ (u->lastSemitones, 5.0f);
        }
    EXPECT_EQ (started, 1);
    EXPECT_NEAR (l[200], 0.25f, 1e-4f); // the unit's sound, once the attack is through
}

TEST (StretchUnits, WithoutAUnitThatCanStretchComplexPlaysResampled)
{
    Rig rig; // the engine's own units cannot stretch
    putSample (*rig.snapshot, 0, oneShot (300.0, 0.5, 0.5f));
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].warp = 4;
    rig.params.slots[0].pitch = 5.0f;
    rig.dispatch (hitOn (0, 1), 1000);
    const tier::Voice* v = voiceWithId (rig.engine->tiers().row (0), 1);
    ASSERT_NE (v, nullptr);
    EXPECT_EQ (v->kind, tier::VoiceKind::resample);
    EXPECT_DOUBLE_EQ (v->rate, std::pow (2.0, 5.0 / 12.0));
}

// A COMPLEX loop hands its unit the loop's region, its place in the song and the loop length in a
// single start: every start makes the unit throw away its stream and seek.
TEST (StretchUnits, ALoopStartsItsUnitOnceInStepWithTheSong)
{
    UnitRig rig;
    const auto sample = oneShot (220.0, 2.0, 0.5f); // 96000 frames, two bars at 120 BPM
    putSample (*rig.snapshot, 0, sample);
    rig.snapshot->tiers[0].start = 1000;
    rig.snapshot->tiers[0].end = 90000;
    rig.snapshot->tiers[0].tempoLoop = true;
    rig.snapshot->tiers[0].loopBeats = 8.0;
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].play = 1; // Gate
    rig.params.slots[0].trig = 0; // Free: it loops while the song plays
    rig.params.slots[0].warp = 4; // Complex
    rig.params.slots[0].pitch = 3.0f;

    std::vector<int> startsBefore (rig.units.size(), 0);
    // The units started since the last look.
    const auto newlyStarted = [&]
    {
        std::vector<const RecordingUnit*> started;
        for (std::size_t i = 0; i < rig.units.size(); ++i)
        {
            for (int k = startsBefore[i]; k < rig.units[i]->starts; ++k)
                started.push_back (rig.units[i]);
            startsBefore[i] = rig.units[i]->starts;
        }
        return started;
    };
    float l[256], r[256];
    // The song is at beat ppq at engine time 0 (and moves on at 24000 frames a beat).
    const auto renderAt = [&] (double ppq, std::int64_t time)
    {
        const tier::PositionSegment seg { 0, 1000000000, ppq, 24000.0, 4.0, true };
        rig.engine->renderTier (0, time, 256, seg, rig.ctx(), l, r);
    };

    // The song is one beat in: the loop starts an eighth of its length in.
    renderAt (1.0, 0);
    auto started = newlyStarted();
    ASSERT_EQ (started.size(), 1u);
    EXPECT_EQ (started[0]->sample, sample.get());
    EXPECT_EQ (started[0]->regionStart, 1000);
    EXPECT_EQ (started[0]->regionEnd, 90000);
    EXPECT_NEAR (started[0]->startPosition, 1000.0 + 89000.0 / 8.0, 1e-6);
    EXPECT_DOUBLE_EQ (started[0]->loopLength, 89000.0);
    EXPECT_NEAR (started[0]->startRate, 89000.0 / (8.0 * 24000.0), 1e-12);
    EXPECT_FLOAT_EQ (started[0]->lastSemitones, 3.0f);

    // In step a block later: no new start.
    renderAt (1.0, 256);
    EXPECT_TRUE (newlyStarted().empty());

    // The song jumps two beats on: the loop restarts there, again with one start.
    renderAt (3.0, 512);
    started = newlyStarted();
    ASSERT_EQ (started.size(), 1u);
    EXPECT_NEAR (started[0]->startPosition, 1000.0 + (3.0 + 512.0 / 24000.0) * 89000.0 / 8.0, 1e-6);
    EXPECT_DOUBLE_EQ (started[0]->loopLength, 89000.0);
}
