// The engine record, prepare, block processing and the output stage: delay-line sizing, the
// transport history, the guide source, sub-block planning, the Track and Tiers levels, output gain
// and the soft clip, the transport stop, and the guide notes of host MIDI and the clip.
#include "engine/Engine.h"

#include "analysis/MidiClip.h"
#include "engine/PlaybackRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
/** An engine with one block's worth of host records, driven the way the audio callback drives it. */
struct Rig
{
    std::unique_ptr<tier::Engine> engine = std::make_unique<tier::Engine>();
    tier::BlockParams params;
    tier::BlockTransport transport;
    std::vector<tier::HostMidiEvent> midi;
    const tier::RenderSnapshot* snapshot = nullptr;
    const tier::ClipEventTable* table = nullptr;
    const float* sideL = nullptr;

    explicit Rig (bool instrument = false, double rate = 48000.0) { engine->prepare (512, instrument, rate); }

    /** Processes one block of stereo input in place; returns left and right output. */
    void block (std::vector<float>& left, std::vector<float>& right)
    {
        engine->process (left.data(), right.data(), sideL, nullptr, left.data(), right.data(), (int) left.size(),
                         transport, midi.data(), (int) midi.size(), params, snapshot, table);
    }

    /** Processes n samples of silence in blocks of blockSize. */
    void silence (int n, int blockSize = 512)
    {
        for (int done = 0; done < n; done += blockSize)
        {
            std::vector<float> l ((size_t) std::min (blockSize, n - done), 0.0f), r = l;
            block (l, r);
            midi.clear();
        }
    }

    /** Runs the whole signal through in blocks of blockSize; returns the left output. */
    std::vector<float> run (const std::vector<float>& input, int blockSize)
    {
        std::vector<float> out;
        for (size_t pos = 0; pos < input.size(); pos += (size_t) blockSize)
        {
            const auto end = std::min (input.size(), pos + (size_t) blockSize);
            std::vector<float> l (input.begin() + (long) pos, input.begin() + (long) end), r = l;
            block (l, r);
            out.insert (out.end(), l.begin(), l.end());
        }
        return out;
    }
};

/** A silent ghost note of 0.2 s from the next render position: a tier sounds, so the Track level
    applies. */
void startSilentGhost (Rig& rig)
{
    tier::EngineEvent ghost;
    ghost.kind = tier::EventKind::ghostStart;
    ghost.time = rig.engine->clock() - rig.engine->lookahead();
    ghost.gain = 0.0f;
    ghost.hold = 0.2f;
    rig.engine->insertEvent (ghost);
}

std::vector<float> testSignal (int n)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (float) (0.95 * std::sin (0.0123 * i) * std::cos (0.00071 * i)); // reaches above 0.7
    return x;
}

//==================================================================================================
struct PrepareCase
{
    bool instrument;
    double rate;
    double expectedRate;
    int lookahead;
    std::int64_t delayFrames;
    tier::GuideSource guideMode;
};

TEST (EnginePrepare, ratesLookaheadAndDelayLength)
{
    const PrepareCase cases[] = {
        { false, 0.0, 48000.0, 3840, 2097152, tier::GuideSource::track },
        { false, -1.0, 48000.0, 3840, 2097152, tier::GuideSource::track },
        { false, std::nan (""), 48000.0, 3840, 2097152, tier::GuideSource::track },
        { false, 44100.0, 44100.0, 3528, 2097152, tier::GuideSource::track },
        { true, 44100.0, 44100.0, 0, 16384, tier::GuideSource::midiIn },
        { true, 48000.0, 48000.0, 0, 16384, tier::GuideSource::midiIn },
        { false, 96000.0, 96000.0, 7680, 4194304, tier::GuideSource::track },
        { false, 192000.0, 192000.0, 15360, 4194304,
          tier::GuideSource::track }, // the history shrinks to 20 s above 100 kHz
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "instrument " << c.instrument << " rate " << c.rate);
        auto engine = std::make_unique<tier::Engine>();
        engine->prepare (512, c.instrument, c.rate);
        EXPECT_EQ (engine->sampleRate(), c.expectedRate);
        EXPECT_EQ (engine->lookahead(), c.lookahead);
        EXPECT_EQ (engine->track().frames(), c.delayFrames);
        EXPECT_EQ (engine->track().indexMask(), c.delayFrames - 1);
        EXPECT_EQ (engine->telemetry().guideMode.load(), c.guideMode);
    }
}

TEST (EnginePrepare, keepsLearnStateSerialAndTempoButEmptiesQueueAndHistory)
{
    Rig rig;
    rig.transport.bpm = 90.0;
    rig.transport.playing = true;
    rig.params.guide = 1;
    std::vector<float> tone (48000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * (float) std::sin (2.0 * M_PI * 440.0 * (double) i / 48000.0);
    rig.run (tone, 512); // long enough for a song key
    ASSERT_GE (rig.engine->guide().detectedKey(), 0);
    auto& telemetry = rig.engine->telemetry();
    telemetry.learnState = tier::LearnState::recording;
    rig.engine->takeSerial();
    const auto serial = rig.engine->serials().peek();
    tier::EngineEvent e;
    e.time = 1000000;
    rig.engine->insertEvent (e);

    rig.engine->prepare (512, false, 48000.0);
    EXPECT_EQ (telemetry.learnState.load(), tier::LearnState::recording);
    EXPECT_EQ (rig.engine->serials().peek(), serial);
    EXPECT_EQ (telemetry.tempo.load(), 90.0);
    EXPECT_TRUE (rig.engine->queue().empty());
    EXPECT_EQ (rig.engine->history().size(), 0);
    EXPECT_EQ (rig.engine->clock(), 0);
    EXPECT_EQ (rig.engine->guide().detectedKey(), -1);

    // The transport is not taken to have played before: a stopped block queues no stop.
    rig.transport.playing = false;
    rig.silence (512);
    EXPECT_TRUE (rig.engine->queue().empty());
}

TEST (EnginePrepare, unpreparedEngineRendersSilenceInsteadOfTheUndelayedInput)
{
    auto engine = std::make_unique<tier::Engine>();
    std::vector<float> l (256, 0.5f), r (256, 0.5f);
    tier::BlockTransport transport;
    tier::BlockParams params;
    engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), 256, transport, nullptr, 0, params,
                     nullptr, nullptr);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_TRUE (l[i] == 0.0f && r[i] == 0.0f) << i;
    EXPECT_EQ (engine->clock(), 0);
}

//==================================================================================================
TEST (EngineTransport, tempoIsClampedAndMeterReadOnlyWhenBothPartsArePositive)
{
    // The window and the message thread are told a tempo within 20..400 BPM; the song position
    // moves at the host's own, within 1..1000 BPM, as the host's position does from block to block.
    struct Case
    {
        double bpm;
        int numerator, denominator;
        double tempo, samplesPerBeat, beatsPerBar;
    };
    const Case cases[] = {
        { 120.0, 4, 4, 120.0, 24000.0, 4.0 },
        { 10.0, 4, 4, 20.0, 288000.0, 4.0 },
        { 999.0, 4, 4, 400.0, 2880000.0 / 999.0, 4.0 },
        { 1000.0, 4, 4, 400.0, 2880.0, 4.0 },
        { 5000.0, 4, 4, 400.0, 2880.0, 4.0 },
        { 0.5, 4, 4, 20.0, 2880000.0, 4.0 },
        { 0.0, 4, 4, 120.0, 24000.0, 4.0 },
        { 120.0, 6, 8, 120.0, 24000.0, 3.0 },
        { 120.0, 0, 4, 120.0, 24000.0, 4.0 },
        { 120.0, 3, 0, 120.0, 24000.0, 4.0 },
        { 120.0, 7, 4, 120.0, 24000.0, 7.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bpm << " BPM " << c.numerator << "/" << c.denominator);
        Rig rig;
        rig.transport.bpm = c.bpm;
        rig.transport.numerator = c.numerator;
        rig.transport.denominator = c.denominator;
        rig.silence (512);
        EXPECT_EQ (rig.engine->telemetry().tempo.load(), c.tempo);
        ASSERT_EQ (rig.engine->history().size(), 1);
        EXPECT_DOUBLE_EQ (rig.engine->history().newest (0).samplesPerBeat, c.samplesPerBeat);
        EXPECT_DOUBLE_EQ (rig.engine->history().newest (0).beatsPerBar, c.beatsPerBar);
        EXPECT_DOUBLE_EQ (rig.engine->telemetry().shownBeatsPerBar.load(), c.beatsPerBar);
    }
}

TEST (EngineTransport, continuingBlocksExtendASegmentAndJumpsOpenNewOnes)
{
    Rig rig;
    rig.transport.playing = true;
    rig.transport.ppq = 8.0;
    for (int b = 0; b < 4; ++b)
    {
        rig.silence (512);
        rig.transport.ppq += 512.0 / 24000.0;
    }
    const auto& history = rig.engine->history();
    ASSERT_EQ (history.size(), 1);
    EXPECT_EQ (history.newest (0).start, 0);
    EXPECT_EQ (history.newest (0).length, 2048);
    EXPECT_EQ (history.newest (0).ppq, 8.0);

    // A change of meter alone continues the segment; a loop jump does not.
    rig.transport.numerator = 3;
    rig.silence (512);
    EXPECT_EQ (history.size(), 1);
    rig.transport.ppq = 0.0;
    rig.silence (512);
    ASSERT_EQ (history.size(), 2);
    EXPECT_EQ (history.newest (0).start, 2560);
    EXPECT_EQ (history.newest (0).ppq, 0.0);

    // A render time finds the newest segment that starts at or before it.
    EXPECT_EQ (history.find (2559).segment, &history.newest (1));
    EXPECT_EQ (history.find (2560).segment, &history.newest (0));
    EXPECT_EQ (history.find (-1).segment, nullptr);
    EXPECT_EQ (history.find (-1).oldestStart, 0);

    // A tempo change opens one as well, and only the newest 64 are kept.
    for (int jump = 0; jump < 65; ++jump)
    {
        rig.transport.ppq = 100.0 + jump;
        rig.silence (64);
    }
    EXPECT_EQ (history.size(), 64);
    const auto& newest = history.newest (0);
    EXPECT_EQ (newest.ppq, 164.0);
    EXPECT_EQ (newest.start, 3072 + 64 * 64);
    EXPECT_EQ (history.newest (63).ppq, 101.0); // the oldest kept
}

TEST (EngineTransport, stopQueuesStopAndDryEffectAtTheBlockStartAndEndsARecordingTake)
{
    // A clip note held when the transport stops.
    tier::MidiClip clip;
    tier::ClipNote held;
    held.note = 40;
    held.duration = 2.0;
    clip.notes = { held };
    const auto table = tier::buildClipEventTable (clip);

    Rig rig;
    rig.params.guide = 3;
    rig.table = table.get();
    rig.transport.playing = true;
    rig.transport.bpm = 100.0;
    rig.transport.numerator = 3;
    rig.silence (512);
    ASSERT_GE (rig.engine->guide().heldSerial (true, 40), 0);
    auto& telemetry = rig.engine->telemetry();
    telemetry.learnState = tier::LearnState::recording;

    rig.transport.playing = false;
    rig.silence (512);

    // Both events sit at the stop (clock 512) until the delayed track gets there.
    const auto& queue = rig.engine->queue();
    ASSERT_EQ (queue.size(), 2);
    EXPECT_EQ (queue[0].kind, tier::EventKind::stopAll);
    EXPECT_EQ (queue[0].time, 512);
    const auto& fx = queue[1];
    EXPECT_EQ (fx.kind, tier::EventKind::trackFx);
    EXPECT_EQ (fx.time, 512);
    EXPECT_EQ (fx.fxOp, 0);
    EXPECT_EQ (fx.fxAmount, 1.0f);
    EXPECT_DOUBLE_EQ (fx.samplesPerBeat, 28800.0);
    EXPECT_DOUBLE_EQ (fx.samplesPerBar, 28800.0 * 3.0);

    EXPECT_EQ (telemetry.learnState.load(), tier::LearnState::idle);
    EXPECT_TRUE (telemetry.learnTakeDone.load());
    EXPECT_EQ (rig.engine->guide().heldSerial (true, 40), -1); // its end will not come
    EXPECT_EQ (rig.engine->songGrid().pendingCandidates(), 0);

    // Stopped blocks after that queue nothing more; an armed LEARN stays armed.
    telemetry.learnState = tier::LearnState::armed;
    rig.silence (512);
    EXPECT_EQ (queue.size(), 2);
    EXPECT_EQ (telemetry.learnState.load(), tier::LearnState::armed);
}

//==================================================================================================
struct GuideCase
{
    const char* name;
    bool instrument;
    int mode;
    int guide;
    bool clip;
    bool sidechain;
    double noteOnSecondsAgo; // < 0: never
    tier::GuideSource expected;
};

TEST (EngineGuideSource, choiceOfTheBlock)
{
    const GuideCase cases[] = {
        { "auto follows the track", false, 0, 0, false, false, -1.0, tier::GuideSource::track },
        { "auto follows a note-on 3.9 s ago", false, 0, 0, false, false, 3.9, tier::GuideSource::midiIn },
        { "auto returns to the track after 4 s", false, 0, 0, false, false, 4.0, tier::GuideSource::track },
        { "auto follows a clip first", false, 0, 0, true, false, 1.0, tier::GuideSource::clip },
        { "auto in the instrument", true, 0, 0, false, false, -1.0, tier::GuideSource::midiIn },
        { "sidechain without one", false, 0, 4, false, false, -1.0, tier::GuideSource::track },
        { "sidechain", false, 0, 4, false, true, -1.0, tier::GuideSource::sidechain },
        { "clip without one", false, 0, 3, false, false, -1.0, tier::GuideSource::track },
        { "clip", false, 0, 3, true, false, -1.0, tier::GuideSource::clip },
        { "track in the instrument", true, 0, 1, false, false, -1.0, tier::GuideSource::midiIn },
        { "clip without one in the instrument", true, 0, 3, false, false, -1.0, tier::GuideSource::midiIn },
        { "MIDI in", false, 0, 2, false, false, -1.0, tier::GuideSource::midiIn },
        { "roll page follows the track", false, 1, 3, true, false, -1.0, tier::GuideSource::track },
        { "fill page follows the track", false, 2, 2, false, false, 1.0, tier::GuideSource::track },
        { "the page leaves the instrument's clip alone", true, 1, 3, true, false, -1.0, tier::GuideSource::clip },
        { "the page leaves the instrument's MIDI alone", true, 2, 1, false, false, -1.0, tier::GuideSource::midiIn },
    };

    auto table = tier::buildClipEventTable (
        []
        {
            tier::MidiClip clip;
            clip.notes.push_back (tier::ClipNote {});
            return clip;
        }());
    ASSERT_GT (table->eventCount, 0);
    const std::vector<float> side (512, 0.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (c.instrument);
        rig.params.mode = c.mode;
        rig.params.guide = c.guide;
        rig.table = c.clip ? table.get() : nullptr;
        rig.sideL = c.sidechain ? side.data() : nullptr;

        // Walk the clock so that the last note-on lies exactly noteOnSecondsAgo before the block.
        const int total = 48000 * 5;
        if (c.noteOnSecondsAgo >= 0.0)
        {
            const int before = total - (int) std::lround (c.noteOnSecondsAgo * 48000.0);
            rig.silence (before, 4096);
            rig.midi.push_back ({ 0, 60, 1.0f, true });
            rig.silence (total - before, 4096);
            ASSERT_EQ (rig.engine->clock(), total);
        }
        rig.silence (512);
        EXPECT_EQ (rig.engine->telemetry().guideMode.load(), c.expected);
        EXPECT_EQ (rig.engine->guide().currentSource(), c.expected);
    }
}

TEST (EngineGuideSource, firstNoteOnAfterASilenceIsFollowedInTheBlockWhereItArrives)
{
    Rig rig;
    rig.silence (48000 * 5); // no MIDI for 5 s: Auto follows the track
    EXPECT_EQ (rig.engine->telemetry().guideMode.load(), tier::GuideSource::track);

    const auto serialBefore = rig.engine->serials().peek();
    rig.midi.push_back ({ 300, 64, 0.5f, true });
    rig.silence (512);
    EXPECT_EQ (rig.engine->telemetry().guideMode.load(), tier::GuideSource::midiIn);
    EXPECT_EQ (rig.engine->guide().lastMidiNoteOn(), 48000 * 5 + 300);
    EXPECT_EQ (rig.engine->guide().heldSerial (false, 64), serialBefore) << "the note-on drove the tiers";

    // Its note-off, two blocks later, finds it and ends the hit.
    rig.silence (512);
    rig.midi.push_back ({ 10, 64, 0.0f, false });
    const auto offClock = rig.engine->clock() + 10;
    rig.silence (512);
    EXPECT_EQ (rig.engine->guide().heldSerial (false, 64), -1);
    const auto& queue = rig.engine->queue();
    bool ended = false;
    for (int i = 0; i < queue.size(); ++i)
        ended |= queue[i].kind == tier::EventKind::hitEnd && queue[i].id == serialBefore && queue[i].time == offClock;
    EXPECT_TRUE (ended);
}

//==================================================================================================
TEST (EngineGuideNotes, hostNotesTakeSerialsOnlyWhenTheyDriveTheTiers)
{
    Rig rig;
    rig.params.guide = 1; // Track, TIERS page: note-ons only refresh the MIDI clock
    rig.midi.push_back ({ 5, 60, 1.0f, true });
    rig.silence (512);
    const auto& guide = rig.engine->guide();
    const auto& queue = rig.engine->queue();
    EXPECT_EQ (guide.lastMidiNoteOn(), 5);
    EXPECT_EQ (rig.engine->serials().peek(), 1);
    EXPECT_EQ (guide.heldSerial (false, 60), -1);

    rig.params.guide = 2; // MIDI in
    rig.midi = { { 0, 60, 1.0f, true }, { 100, 60, 0.8f, true }, { 200, 60, 0.0f, false }, { 511, 72, 1.0f, true } };
    rig.silence (512);
    // Two entries for the same note; the first note-off releases the older one, whose entry the
    // next note takes.
    EXPECT_EQ (guide.heldSerial (false, 72), 3);
    EXPECT_EQ (guide.heldSerial (false, 60), 2);
    EXPECT_EQ (guide.lastMidiNoteOn(), 512 + 511);
    ASSERT_EQ (queue.size(), 1);
    EXPECT_EQ (queue[0].kind, tier::EventKind::hitEnd);
    EXPECT_EQ (queue[0].id, 1);
    EXPECT_EQ (queue[0].time, 512 + 200);

    // A note-off without a held note is ignored; the second 60 still ends its own hit.
    rig.midi = { { 0, 50, 0.0f, false } };
    rig.silence (512);
    EXPECT_EQ (queue.size(), 1);
    rig.midi = { { 0, 60, 0.0f, false } };
    rig.silence (512);
    EXPECT_EQ (guide.heldSerial (false, 60), -1);
    EXPECT_EQ (guide.heldSerial (false, 72), 3);
}

// A stop or a panic (all notes off) ends every held key; a key held through either and played
// again later must still end its new note at its own note-off.
TEST (EngineGuideNotes, aStopOrAPanicEndsEveryHeldNoteAndTheKeysNextNoteEndsToo)
{
    const struct
    {
        const char* name;
        bool playing; // the transport before the stop or panic
        bool panic; // an all-notes-off; otherwise the transport stops
    } cases[] = {
        { "the transport stops with keys held", true, false },
        { "all notes off while playing", true, true },
        { "all notes off with the transport stopped", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.params.guide = 2; // MIDI in
        rig.transport.playing = c.playing;
        const auto& guide = rig.engine->guide();
        const auto& queue = rig.engine->queue();
        const auto hasEnd = [&queue] (std::int32_t serial, std::int64_t time)
        {
            for (int i = 0; i < queue.size(); ++i)
                if (queue[i].kind == tier::EventKind::hitEnd && queue[i].id == serial && queue[i].time == time)
                    return true;
            return false;
        };

        rig.midi = { { 0, 60, 1.0f, true }, { 5, 64, 1.0f, true } };
        rig.silence (512);
        const auto first = guide.heldSerial (false, 60), second = guide.heldSerial (false, 64);
        ASSERT_NE (first, -1);
        ASSERT_NE (second, -1);

        if (c.panic)
        {
            rig.midi = { { 20, tier::allNotesOff, 0.0f, false } };
            rig.silence (512);
            EXPECT_TRUE (hasEnd (first, 512 + 20));
            EXPECT_TRUE (hasEnd (second, 512 + 20));
        }
        else
        {
            rig.transport.playing = false;
            rig.silence (512);
            rig.transport.playing = true;
        }
        EXPECT_EQ (guide.heldSerial (false, 60), -1);
        EXPECT_EQ (guide.heldSerial (false, 64), -1);

        // The same key again: its note-off ends this note, not an entry left from before.
        rig.midi = { { 0, 60, 1.0f, true } };
        rig.silence (512);
        const auto again = guide.heldSerial (false, 60);
        ASSERT_NE (again, -1);
        rig.midi = { { 7, 60, 0.0f, false } };
        const auto offClock = rig.engine->clock() + 7;
        rig.silence (512);
        EXPECT_EQ (guide.heldSerial (false, 60), -1);
        EXPECT_TRUE (hasEnd (again, offClock));
    }
}

TEST (EngineGuideNotes, clipEventsLoopInSongTimeAndPlayInOffsetOrder)
{
    tier::MidiClip clip;
    clip.lengthBeats = 4.0;
    tier::ClipNote first;
    first.beat = 0.0;
    first.duration = 0.5;
    first.note = 40;
    tier::ClipNote last;
    last.beat = 3.875;
    last.duration = 0.0625;
    last.note = 41;
    clip.notes = { first, last };
    const auto table = tier::buildClipEventTable (clip);

    Rig rig;
    rig.params.guide = 3;
    rig.table = table.get();
    rig.transport.playing = true;
    // A block across the loop end, from beat 3.75 to 4.0625 (7500 samples at 24000 per beat).
    rig.transport.ppq = 3.75;
    rig.silence (7500, 7500);

    // The note at 3.875 comes first and its note-off at 3.9375 releases it; then the clip's beat 0
    // plays again at song beat 4.
    const auto& guide = rig.engine->guide();
    const auto& queue = rig.engine->queue();
    EXPECT_EQ (guide.heldSerial (true, 40), 2);
    EXPECT_EQ (guide.heldSerial (true, 41), -1);
    ASSERT_EQ (queue.size(), 1);
    EXPECT_EQ (queue[0].kind, tier::EventKind::hitEnd);
    EXPECT_EQ (queue[0].id, 1);
    EXPECT_EQ (queue[0].time, 4500);

    // Stopped, the clip plays nothing and its held notes are freed.
    rig.transport.playing = false;
    rig.silence (512);
    EXPECT_EQ (guide.heldSerial (true, 40), -1);
    EXPECT_EQ (rig.engine->serials().peek(), 3);
}

TEST (EngineGuideNotes, serialWrapsToOneAfterTheLargestId)
{
    tier::HitSerials serials (999999999);
    EXPECT_EQ (serials.take(), 999999999);
    EXPECT_EQ (serials.take(), 1000000000);
    EXPECT_EQ (serials.take(), 1);
    EXPECT_EQ (tier::Engine().serials().peek(), 1);
}

//==================================================================================================
TEST (EngineSubBlocks, plannedAtEventsHistoryAndSliceBoundaries)
{
    {
        Rig rig;
        auto& e = *rig.engine;

        // No history yet: the default segment, limited only by the 256-sample maximum.
        auto plan = e.planSubBlock (e.contextFor (rig.params, nullptr), -3840, 512);
        EXPECT_EQ (plan.frames, 256);
        EXPECT_FALSE (plan.segment.playing);

        // One playing block of 1024 samples from song position 2.
        rig.transport.playing = true;
        rig.transport.ppq = 2.0;
        rig.silence (1024, 1024);
        const auto ctx = e.contextFor (rig.params, nullptr);

        // Before the recorded history begins, the sub-block ends where it starts.
        plan = e.planSubBlock (ctx, -100, 512);
        EXPECT_EQ (plan.frames, 100);
        EXPECT_EQ (plan.segment.start, -100);
        EXPECT_FALSE (plan.segment.playing);

        // Inside it: the segment's song position, up to the segment's end.
        plan = e.planSubBlock (ctx, 900, 512);
        EXPECT_EQ (plan.frames, 124);
        EXPECT_TRUE (plan.segment.playing);
        EXPECT_DOUBLE_EQ (plan.segment.positionAt (900), 2.0 + 900.0 / 24000.0);

        // A queued event 100 samples ahead ends the sub-block there; never fewer than one sample.
        tier::EngineEvent ev;
        ev.time = 100;
        e.insertEvent (ev);
        EXPECT_EQ (e.planSubBlock (ctx, 0, 512).frames, 100);
        EXPECT_EQ (e.planSubBlock (ctx, 150, 512).frames, 1);
        EXPECT_EQ (e.planSubBlock (ctx, 0, 7).frames, 7);
    }

    // A gated Beats loop of 4 one-beat slices on a 4-beat tempo loop changes slice on a boundary.
    auto sample = std::make_shared<tier::SampleData>();
    sample->numFrames = 96000;
    sample->left.assign (96000, 0.0f);
    sample->right = sample->left;
    tier::RenderSnapshot snap;
    auto& rt = snap.tiers[0];
    rt.kind = 1;
    rt.sample = sample;
    rt.start = 0;
    rt.end = 96000;
    rt.sliceCount = 4;
    rt.slices[0] = 0;
    rt.slices[1] = 24000;
    rt.slices[2] = 48000;
    rt.slices[3] = 72000;
    rt.loopBeats = 4.0;
    rt.tempoLoop = true;

    Rig rig;
    rig.transport.playing = true;
    rig.transport.ppq = 1.0 - 100.0 / 24000.0; // 100 samples before the second slice
    rig.silence (1024, 1024);
    auto& slot = rig.params.slots[0];
    slot.on = true;
    slot.play = 1;
    slot.warp = 2;
    const auto framesAtZero
        = [&] { return rig.engine->planSubBlock (rig.engine->contextFor (rig.params, &snap), 0, 512).frames; };
    EXPECT_EQ (framesAtZero(), 100);
    slot.start = 0.25f; // one beat later in the loop: same distance to the next slice
    EXPECT_EQ (framesAtZero(), 100);
    slot.play = 3; // Hit play has no gated loop
    EXPECT_EQ (framesAtZero(), 256);
    slot.play = 1;
    rt.tempoLoop = false; // Beats falls back to Repitch without a tempo loop: no slices
    EXPECT_EQ (framesAtZero(), 256);
    rt.tempoLoop = true;
    rig.params.mode = 1; // not on the TIERS page
    EXPECT_EQ (framesAtZero(), 256);
}

TEST (EngineSubBlocks, dueEventsAreTakenAtTheStartOfTheirSubBlock)
{
    Rig rig;
    rig.silence (512);
    // Render position of the next block's first sample is 512 - 3840.
    const std::int64_t r = 512 - 3840;
    tier::EngineEvent soon, later;
    soon.time = r + 100;
    later.time = r + 600;
    rig.engine->insertEvent (later);
    rig.engine->insertEvent (soon);
    rig.silence (512);
    ASSERT_EQ (rig.engine->queue().size(), 1);
    EXPECT_EQ (rig.engine->queue()[0].time, r + 600);
}

//==================================================================================================
TEST (EngineOutput, untouchedTrackIsDelayedBitExactlyAtEveryBlockSize)
{
    const auto input = testSignal (3840 + 6000);
    for (int blockSize : { 1, 7, 256, 512, 4096 })
    {
        SCOPED_TRACE (blockSize);
        for (float mix : { 0.0f, 1.0f })
        {
            Rig rig;
            rig.params.mix = mix;
            const auto out = rig.run (input, blockSize);
            for (size_t i = 0; i < out.size(); ++i)
            {
                const float expected = i < 3840 ? 0.0f : input[i - 3840];
                ASSERT_EQ (out[i], expected) << "sample " << i << " mix " << mix;
            }
        }
    }
}

TEST (EngineOutput, trackLevelAppliesOnlyAfterATierHasSounded)
{
    // No tier has sounded: the track passes at full level whatever the Track level says.
    Rig rig;
    rig.params.dry = 0.0f;
    const auto input = testSignal (8000);
    const auto out = rig.run (input, 512);
    for (size_t i = 3840; i < out.size(); ++i)
        ASSERT_EQ (out[i], input[i - 3840]) << i;

    // A ghost (silent, but sounding) plays from the next render position on: the track falls to
    // the Track level (at once, as this is the first time it applies since the prepare).
    startSilentGhost (rig);
    std::vector<float> l (4800, 0.5f), r = l;
    rig.block (l, r);
    EXPECT_EQ (rig.engine->ghosts().activeCount(), 1);
    EXPECT_LT (std::abs (l.back()), 0.5f * 1e-3f);
}

TEST (EngineOutput, aLevelSetBackGivesTheTrackBackUntouched)
{
    // The Output level, or the Track level while a tier sounds, moves away and back: once the
    // glide is over the delayed track passes exactly as it did, its peaks above 0.7 not clipped.
    struct Case
    {
        const char* what;
        float outputDb;
        bool ghost; // a ghost sounds, so the Track level applies until 4 s after it
    };
    const Case cases[] = {
        { "output down and back", -6.0f, false },
        { "output up and back", 6.0f, false },
        { "output a hair down and back", -0.1f, false },
        { "the Track level applied and released", 0.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        rig.params.dry = c.ghost ? 0.5f : 1.0f;
        const auto input = testSignal (7 * 48000);
        std::vector<float> out;
        for (size_t pos = 0; pos < input.size(); pos += 512)
        {
            const double t = (double) pos / 48000.0;
            rig.params.outputDb = (t >= 0.5 && t < 1.0) ? c.outputDb : 0.0f;
            if (c.ghost && pos == 48000)
                startSilentGhost (rig);
            std::vector<float> l (input.begin() + (long) pos,
                                  input.begin() + (long) std::min (input.size(), pos + 512)),
                r = l;
            rig.block (l, r);
            out.insert (out.end(), l.begin(), l.end());
        }
        // The last second: the track as it came in, 3840 samples (the look-ahead) later.
        int differing = 0;
        for (size_t i = out.size() - 48000; i < out.size(); ++i)
            differing += out[i] != input[i - 3840] ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }
}

TEST (EngineOutput, gainedOutputIsSoftClippedAboveSevenTenthsAndNeverExceedsOne)
{
    Rig rig;
    rig.params.outputDb = 6.0f;
    const float gain = (float) std::pow (10.0, 6.0 / 20.0);
    std::vector<float> input;
    for (float v : { 0.1f, 0.3f, 0.35f, 0.45f, -0.45f, 0.6f, -2.0f, 50.0f, -1000.0f })
        input.insert (input.end(), 600, v);
    const auto out = rig.run (input, 512);
    auto tail = rig.run (std::vector<float> (3840, 0.0f), 512);
    std::vector<float> all (out);
    all.insert (all.end(), tail.begin(), tail.end());

    for (size_t i = 0; i < input.size(); ++i)
    {
        const double x = (double) (input[i] * gain);
        const double a = std::abs (x);
        const double expected = a <= 0.7 ? x : std::copysign (0.7 + 0.3 * std::tanh ((a - 0.7) / 0.3), x);
        ASSERT_NEAR (all[i + 3840], expected, 1e-6) << "input " << input[i];
        ASSERT_LE (std::abs (all[i + 3840]), 1.0f);
    }
}

TEST (EngineOutput, nonFiniteInputEntersAsSilenceAndTheTrackRecovers)
{
    Rig rig;
    auto input = testSignal (12000);
    for (int i = 1000; i < 1300; ++i)
        input[(size_t) i] = i % 3 == 0 ? std::nanf ("") : (i % 3 == 1 ? INFINITY : -INFINITY);
    const auto out = rig.run (input, 512);
    for (size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out[i])) << i;
        if (i >= 3840)
        {
            const auto source = i - 3840;
            const float expected = source >= 1000 && source < 1300 ? 0.0f : input[source];
            ASSERT_EQ (out[i], expected) << i;
        }
    }
}

TEST (EngineOutput, fillPageWithoutAnEffectPassesTheTrack)
{
    Rig rig;
    rig.params.mode = 2;
    const auto input = testSignal (6000);
    const auto out = rig.run (input, 256);
    for (size_t i = 3840; i < out.size(); ++i)
        ASSERT_EQ (out[i], input[i - 3840]) << i;
}

TEST (EngineOutput, instrumentHasNoDryPath)
{
    Rig rig (true);
    std::vector<float> l (512, 0.8f), r = l;
    rig.engine->process (nullptr, nullptr, nullptr, nullptr, l.data(), r.data(), 512, rig.transport, nullptr, 0,
                         rig.params, nullptr, nullptr);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_TRUE (l[i] == 0.0f && r[i] == 0.0f) << i;
}

TEST (EngineOutput, monoBlockReadsTheMissingRightChannelAsTheLeft)
{
    Rig rig;
    const auto input = testSignal (5000);
    std::vector<float> out (input);
    rig.engine->process (out.data(), nullptr, nullptr, nullptr, out.data(), nullptr, (int) out.size(), rig.transport,
                         nullptr, 0, rig.params, nullptr, nullptr);
    for (size_t i = 3840; i < out.size(); ++i)
        ASSERT_EQ (out[i], input[i - 3840]) << i;
    EXPECT_EQ (rig.engine->track().right (100), input[100]);
}

//==================================================================================================
TEST (EngineBlockStatus, effectiveKeyFollowsKeyRootScaleAndDetectedKey)
{
    struct Case
    {
        int keyRoot, scale, detected, expected;
    };
    const Case cases[] = {
        { -1, 0, -1, -1 }, { -1, 3, 5, 5 }, { -1, 0, 17, 17 }, { 0, 3, -1, 12 }, // C Dorian is C minor
        { 0, 2, 17, 0 },   { 2, 0, 4, 2 },  { 2, 0, 16, 14 },  { 2, 0, -1, 14 }, { 9, 1, 9, 21 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tier::effectiveKey (c.keyRoot, c.scale, c.detected), c.expected)
            << c.keyRoot << " " << c.scale << " " << c.detected;

    // The block shows the effective key of its parameters (nothing detected yet).
    Rig rig;
    rig.params.keyRoot = 2;
    rig.params.scale = 0;
    rig.silence (64);
    EXPECT_EQ (rig.engine->telemetry().shownKey.load(), 14);
}

TEST (EngineBlockStatus, steadyToneBecomesTheGuideNoteAndFeedsTheSongKey)
{
    Rig rig;
    rig.params.guide = 1;
    std::vector<float> tone (48000 * 2);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * (float) std::sin (2.0 * M_PI * 440.0 * (double) i / 48000.0);
    rig.run (tone, 512);
    const auto& guide = rig.engine->guide();
    EXPECT_EQ (guide.guideNote(), 69);
    EXPECT_NEAR (rig.engine->telemetry().guidePitch.load(), 69.0f, 0.3f);
    EXPECT_GT (guide.keyWeight (9), 0.0f);
    for (int b = 0; b < 12; ++b)
    {
        if (b != 9)
        {
            EXPECT_EQ (guide.keyWeight (b), 0.0f) << b;
        }
    }

    // Following MIDI in, the heard audio adds nothing to the song key, which only decays.
    const float before = guide.keyWeight (9);
    rig.params.guide = 2;
    rig.run (tone, 512);
    EXPECT_LT (guide.keyWeight (9), before);
    EXPECT_GT (rig.engine->telemetry().inputPeak.load(), 0.49f);
}

TEST (EngineBlockStatus, displayEnvelopesFollowTheSongPositionWhilePlaying)
{
    Rig rig;
    rig.transport.playing = true;
    std::vector<float> l (512, 0.25f), r (512, 0.75f);
    rig.block (l, r);
    // 512 samples at 24000 per beat cover cells 0 and 1 (1/48 beat = 500 samples).
    const auto& telemetry = rig.engine->telemetry();
    EXPECT_FLOAT_EQ (telemetry.trackEnvelope.cells[0].load(), 0.5f);
    EXPECT_FLOAT_EQ (telemetry.trackEnvelope.cells[1].load(), 0.5f);
    EXPECT_EQ (telemetry.trackEnvelope.cells[2].load(), 0.0f);
    EXPECT_FLOAT_EQ (telemetry.inputPeak.load(), 0.5f);
    EXPECT_TRUE (telemetry.shownPlaying.load());
}

// The FILL page shows a whole cycle of up to sixteen bars from the level histories: each bar of
// the longest cycle keeps its own level, and the bars the song has not reached yet this time round
// show the cycle before; what the history no longer holds shows nothing.
TEST (EngineBlockStatus, levelHistoriesHoldAWholeCycleOfTheLongestMeter)
{
    struct Case
    {
        int numerator;
        int bars;
    };
    for (const Case c : { Case { 4, 8 }, Case { 7, 16 }, Case { 16, 16 } })
    {
        SCOPED_TRACE (testing::Message() << c.numerator << "/4, " << c.bars << " bars");
        Rig rig;
        rig.transport.playing = true;
        rig.transport.bpm = 400.0;
        rig.transport.numerator = c.numerator;
        const double samplesPerBeat = 48000.0 * 60.0 / 400.0;
        const double barBeats = c.numerator;
        const double cycleBeats = c.bars * barBeats;
        // Bar k of the first cycle at 0.01 (k + 1); the second cycle's first bar and a half at 0.5.
        const auto levelAt = [&] (double beat)
        {
            const int bar = (int) std::floor (beat / barBeats);
            return beat < cycleBeats ? 0.01f * (float) (bar + 1) : 0.5f;
        };
        const double stop = cycleBeats + 1.5 * barBeats;
        for (double beat = 0.0; beat < stop; beat += 512.0 / samplesPerBeat)
        {
            rig.transport.ppq = beat;
            std::vector<float> l (512, levelAt (beat)), r = l;
            rig.block (l, r);
        }

        const auto& telemetry = rig.engine->telemetry();
        const double cycleSteps = cycleBeats * 48.0;
        // The steps of one bar of the second cycle, a beat in from either end: the output runs
        // behind the track by the look-ahead, and a block that starts a bar carries the level
        // of the bar before into its first cell.
        const auto barPeak = [&] (const tier::EnvelopeHistory& history, int bar, double from, double to)
        {
            const double start = cycleBeats + bar * barBeats;
            return history.peakOver ((start + from) * 48.0, (start + to) * 48.0, cycleSteps);
        };
        for (const auto* history : { &telemetry.trackEnvelope, &telemetry.outputEnvelope })
        {
            EXPECT_NEAR (barPeak (*history, 0, 1.0, barBeats - 1.0), 0.5f, 1.0e-4f);
            EXPECT_NEAR (barPeak (*history, 1, 1.0, 0.5 * barBeats - 1.0), 0.5f, 1.0e-4f);
            EXPECT_NEAR (barPeak (*history, 1, 0.5 * barBeats + 1.0, barBeats - 1.0), 0.02f, 1.0e-4f);
            for (int bar = 2; bar < c.bars; ++bar)
                EXPECT_NEAR (barPeak (*history, bar, 1.0, barBeats - 1.0), 0.01f * (float) (bar + 1), 1.0e-4f) << bar;
            // A cycle as long as the history: its first bar has been written over by the second's.
            if (cycleBeats == tier::EnvelopeHistory::beats)
            {
                EXPECT_EQ (history->peakOver (48.0, (barBeats - 1.0) * 48.0, cycleSteps), 0.0f);
            }
        }
    }

    // A history nothing has been written to shows nothing.
    Rig idle;
    EXPECT_EQ (idle.engine->telemetry().trackEnvelope.peakOver (0.0, 480.0, 480.0), 0.0f);
}
} // namespace
