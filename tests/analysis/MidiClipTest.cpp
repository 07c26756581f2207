#include "analysis/MidiClip.h"

#include <unistd.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using Track = std::vector<juce::MidiMessage>;

juce::MidiMessage at (juce::MidiMessage m, double tick)
{
    m.setTimeStamp (tick);
    return m;
}
juce::MidiMessage on (int channel, int note, int velocity, double tick)
{
    return at (juce::MidiMessage::noteOn (channel, note, static_cast<juce::uint8> (velocity)), tick);
}
juce::MidiMessage off (int channel, int note, double tick) { return at (juce::MidiMessage::noteOff (channel, note), tick); }
juce::MidiMessage endOfTrack (double tick) { return at (juce::MidiMessage::endOfTrack(), tick); }
juce::MidiMessage text (const juce::String& s, double tick) { return at (juce::MidiMessage::textMetaEvent (1, s), tick); }

/** A note of `beats` length starting at `beat`, on channel 1, at `ppq` ticks per beat. */
void addNote (Track& track, int note, double beat, double beats, int ppq = 480, int velocity = 100, int channel = 1)
{
    track.push_back (on (channel, note, velocity, beat * ppq));
    track.push_back (off (channel, note, (beat + beats) * ppq));
}

class MidiClipFile : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("tier-midi-clip-test-" + juce::String ((int) getpid()), "", false);
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }
    void TearDown() override { folder.deleteRecursively(); }

    /** Writes a Standard MIDI File of type 1; a timeFormat of 0 or below is written as it is. */
    juce::File write (const juce::String& name, const std::vector<Track>& tracks, int timeFormat = 480)
    {
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (timeFormat);
        for (const auto& events : tracks)
        {
            juce::MidiMessageSequence sequence;
            for (const auto& m : events)
                sequence.addEvent (m);
            midi.addTrack (sequence);
        }
        auto file = folder.getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk() && midi.writeTo (out));
        return file;
    }

    juce::File writeBytes (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    juce::File folder;
};

tier::MidiClip sentinelClip()
{
    tier::MidiClip clip;
    clip.name = "before";
    clip.lengthBeats = 12.0;
    tier::ClipNote n;
    n.beat = 2.0;
    n.note = 50;
    n.index = 9;
    clip.notes = { n };
    return clip;
}

void expectUnchanged (const tier::MidiClip& clip)
{
    EXPECT_EQ (clip.name, "before");
    EXPECT_EQ (clip.lengthBeats, 12.0);
    ASSERT_EQ (clip.notes.size(), 1u);
    EXPECT_EQ (clip.notes[0].beat, 2.0);
    EXPECT_EQ (clip.notes[0].note, 50);
    EXPECT_EQ (clip.notes[0].index, 9);
}

// Every refusal, each with a file that triggers it; a refused import leaves the clip as it was.
TEST_F (MidiClipFile, EveryLimitHasItsMessage)
{
    struct Case
    {
        const char* what;
        std::function<juce::File()> make;
        const char* message;
    };
    const std::vector<Case> cases = {
        { "2,097,153 bytes of anything",
          [this] {
              juce::MemoryBlock bytes (2097153, true);
              return writeBytes ("big.mid", bytes);
          },
          "MIDI limit: 2 MB / 1024 notes." },
        { "a file that does not exist", [this] { return folder.getChildFile ("missing.mid"); },
          "Cannot read Standard MIDI File." },
        { "a folder", [this] { return folder; }, "Cannot read Standard MIDI File." },
        { "text, not MIDI", [this] { return writeBytes ("text.mid", juce::MemoryBlock ("hello there", 11)); },
          "Cannot read Standard MIDI File." },
        { "a MIDI file cut short",
          [this] {
              Track t;
              addNote (t, 60, 0.0, 1.0);
              juce::MemoryBlock bytes;
              write ("whole.mid", { t }).loadFileAsData (bytes);
              bytes.setSize (bytes.getSize() - 6);
              return writeBytes ("cut.mid", bytes);
          },
          "Cannot read Standard MIDI File." },
        { "SMPTE time",
          [this] {
              Track t;
              addNote (t, 60, 0.0, 1.0);
              return write ("smpte.mid", { t }, ((-25) * 256) | 40); // 25 fps, 40 sub-frames
          },
          "SMPTE MIDI is unsupported; export a PPQ MIDI file." },
        { "0 ticks per quarter note",
          [this] {
              Track t;
              addNote (t, 60, 0.0, 1.0);
              return write ("zero-division.mid", { t }, 0);
          },
          "SMPTE MIDI is unsupported; export a PPQ MIDI file." },
        { "no tracks", [this] { return write ("empty.mid", {}); }, "MIDI file contains no complete notes." },
        { "a note-on left open at the end of a track",
          [this] {
              Track t;
              addNote (t, 60, 0.0, 1.0);
              addNote (t, 62, 1.0, 1.0);
              t.push_back (on (1, 64, 90, 3 * 480));
              return write ("open.mid", { t });
          },
          "MIDI has an unmatched note-on; repair it before import." },
        { "a 1025th note",
          [this] {
              Track t;
              for (int k = 0; k < 1025; ++k)
                  addNote (t, 36 + k % 48, k * 0.5, 0.25);
              return write ("1025.mid", { t });
          },
          "MIDI limit: 1024 notes." },
        { "only notes without length",
          [this] {
              Track t;
              for (int k = 1; k <= 4; ++k) // drum triggers: note-off on the note-on's tick
              {
                  t.push_back (on (10, 36, 100, k * 480.0));
                  t.push_back (off (10, 36, k * 480.0));
              }
              t.push_back (on (2, 64, 100, 960));
              t.push_back (off (2, 64, 960));
              return write ("zero-length.mid", { t });
          },
          "MIDI file contains no complete notes." },
        { "only a tempo and velocity-0 note-ons",
          [this] {
              Track t;
              t.push_back (at (juce::MidiMessage::tempoMetaEvent (500000), 0));
              t.push_back (on (1, 60, 0, 480));
              return write ("no-notes.mid", { t });
          },
          "MIDI file contains no complete notes." },
        { "a track that ends at beat 4097",
          [this] {
              Track t;
              addNote (t, 60, 0.0, 1.0);
              t.push_back (endOfTrack (4097.0 * 480));
              return write ("long-end.mid", { t });
          },
          "MIDI limit: 1024 bars at 4/4." },
        { "a note that ends after beat 4096",
          [this] {
              Track t;
              addNote (t, 60, 4095.0, 1.5);
              return write ("long-note.mid", { t });
          },
          "MIDI limit: 1024 bars at 4/4." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto clip = sentinelClip();
        const auto result = tier::readMidiClip (c.make(), clip);
        EXPECT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage(), juce::String (c.message));
        expectUnchanged (clip);
    }
}

TEST_F (MidiClipFile, ReadsNotesInBeats)
{
    const int ppq = 96;
    Track drums, keys;
    addNote (drums, 36, 0.0, 0.5, ppq, 127, 10); // channel 10
    addNote (drums, 38, 1.0, 0.25, ppq, 64, 10);
    keys.push_back (text ("pad", 0));
    keys.push_back (on (1, 67, 80, 0.5 * ppq));
    keys.push_back (on (1, 67, 0, 2.5 * ppq)); // a note-on of velocity 0 ends the note
    addNote (keys, 72, 1.0, 2.0, ppq, 1, 3);    // starts with the snare of the other track
    keys.push_back (on (1, 48, 100, 3.0 * ppq));
    keys.push_back (off (1, 48, 3.0 * ppq)); // no length: skipped without a message

    auto clip = sentinelClip();
    const auto result = tier::readMidiClip (write ("Groove Take 3.mid", { drums, keys }, ppq), clip);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    EXPECT_EQ (clip.name, "Groove Take 3");
    EXPECT_EQ (clip.lengthBeats, 4.0);
    struct Expected
    {
        double beat, duration;
        float velocity;
        int note, channel, index;
    };
    const Expected expected[] = {
        { 0.0, 0.5, 1.0f, 36, 10, 1 },
        { 0.5, 2.0, 80.0f / 127.0f, 67, 1, 3 },
        { 1.0, 0.25, 0.503937f, 38, 10, 2 }, // equal beats keep file order: the first track first
        { 1.0, 2.0, 1.0f / 127.0f, 72, 3, 4 },
    };
    ASSERT_EQ (clip.notes.size(), std::size (expected));
    for (size_t k = 0; k < clip.notes.size(); ++k)
    {
        SCOPED_TRACE (k);
        const auto& n = clip.notes[k];
        EXPECT_DOUBLE_EQ (n.beat, expected[k].beat);
        EXPECT_DOUBLE_EQ (n.duration, expected[k].duration);
        EXPECT_NEAR (n.velocity, expected[k].velocity, 1e-6f);
        EXPECT_EQ (n.note, expected[k].note);
        EXPECT_EQ (n.channel, expected[k].channel);
        EXPECT_EQ (n.index, expected[k].index);
        EXPECT_EQ (n.gain, 1.0f);
        EXPECT_FALSE (n.flag);
    }
}

// The length is the last event of any kind rounded up to whole 4/4 bars, at least one bar.
TEST_F (MidiClipFile, LengthIsWholeBarsOfTheLastEvent)
{
    struct Case
    {
        const char* what;
        int ppq;
        double noteEnd, lastEventTicks;
        double length;
    };
    const Case cases[] = {
        { "note ends at 8", 480, 8.0, 0.0, 8.0 },
        { "end of track at 8.01", 100, 2.0, 801.0, 12.0 },
        { "text event at 8.01", 100, 2.0, -801.0, 12.0 },
        { "note ends at 1", 480, 1.0, 0.0, 4.0 },
        { "end of track at 4096", 480, 3.0, 4096.0 * 480, 4096.0 },
        { "note ends at 4096", 960, 4096.0, 0.0, 4096.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Track t;
        addNote (t, 60, c.noteEnd - 1.0, 1.0, c.ppq);
        if (c.lastEventTicks > 0.0)
            t.push_back (endOfTrack (c.lastEventTicks));
        else if (c.lastEventTicks < 0.0)
            t.push_back (text ("cue", -c.lastEventTicks));
        tier::MidiClip clip;
        const auto result = tier::readMidiClip (write ("length.mid", { t }, c.ppq), clip);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (clip.lengthBeats, c.length);
    }
}

TEST_F (MidiClipFile, LimitsAreInclusive)
{
    // Exactly 1024 notes.
    Track many;
    for (int k = 0; k < 1024; ++k)
        addNote (many, 36 + k % 48, k * 0.5, 0.25);
    tier::MidiClip clip;
    auto result = tier::readMidiClip (write ("1024.mid", { many }), clip);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    ASSERT_EQ (clip.notes.size(), 1024u);
    EXPECT_EQ (clip.notes.back().index, 1024);
    EXPECT_EQ (clip.lengthBeats, 512.0);

    // A file of exactly 2,097,152 bytes, padded with a long text event.
    Track padded;
    addNote (padded, 60, 0.0, 1.0);
    const auto sizeWith = [&] (int textLength) {
        Track t = padded;
        t.push_back (text (juce::String::repeatedString ("x", textLength), 0));
        return write ("2mb.mid", { t });
    };
    const int firstGuess = 2000000;
    const auto guessSize = sizeWith (firstGuess).getSize();
    const auto exact = sizeWith (firstGuess + static_cast<int> (2097152 - guessSize));
    ASSERT_EQ (exact.getSize(), 2097152);
    result = tier::readMidiClip (exact, clip);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    ASSERT_EQ (clip.notes.size(), 1u);
    EXPECT_EQ (clip.name, "2mb");
}

// Notes of no length are skipped without disturbing the notes around them, also where a note-off
// and a note-on of the same pitch share a tick.
TEST_F (MidiClipFile, NotesWithoutLengthAreSkippedAmongGoodNotes)
{
    Track t;
    t.push_back (on (1, 60, 100, 0));
    t.push_back (off (1, 60, 0));     // no length
    addNote (t, 60, 1.0, 1.0);         // the same pitch again, 1..2
    t.push_back (on (1, 60, 90, 960)); // legato: starts where the previous one ends, 2..3
    t.push_back (off (1, 60, 1440));
    t.push_back (on (1, 62, 100, 1440));
    t.push_back (off (1, 62, 1440)); // no length
    addNote (t, 62, 3.0, 0.5);       // 3..3.5

    tier::MidiClip clip;
    const auto result = tier::readMidiClip (write ("mixed.mid", { t }), clip);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    struct Expected
    {
        double beat, duration;
        int note;
    };
    const Expected expected[] = { { 1.0, 1.0, 60 }, { 2.0, 1.0, 60 }, { 3.0, 0.5, 62 } };
    ASSERT_EQ (clip.notes.size(), std::size (expected));
    for (size_t k = 0; k < clip.notes.size(); ++k)
    {
        EXPECT_TRUE (clip.notes[k].beat == expected[k].beat && clip.notes[k].duration == expected[k].duration
                     && clip.notes[k].note == expected[k].note)
            << k << ": " << clip.notes[k].beat << " " << clip.notes[k].duration << " " << clip.notes[k].note;
        EXPECT_EQ (clip.notes[k].index, static_cast<int> (k) + 1);
    }
}

// --- The audio thread's table ---------------------------------------------------------------

tier::ClipNote note (double beat, double duration, int pitch = 60, float velocity = 0.8f, int channel = 1)
{
    tier::ClipNote n;
    n.beat = beat;
    n.duration = duration;
    n.note = pitch;
    n.velocity = velocity;
    n.channel = channel;
    return n;
}

/** The invariants every table keeps, checked independently of how it was built. */
void expectWellFormed (const tier::ClipEventTable& table)
{
    ASSERT_EQ (table.eventCount, 2 * table.noteCount);
    ASSERT_LE (table.noteCount, tier::ClipEventTable::maxNotes);
    EXPECT_GE (table.lengthBeats, 0.25);
    for (int i = 0; i < table.noteCount; ++i)
    {
        const auto& n = table.notes[static_cast<size_t> (i)];
        EXPECT_GE (n.beat, 0.0);
        EXPECT_LT (n.beat, table.lengthBeats);
        EXPECT_GT (n.duration, 0.0);
        EXPECT_LE (n.beat + n.duration, table.lengthBeats);
    }
    int ons = 0;
    for (int i = 0; i < table.eventCount; ++i)
    {
        const auto& e = table.events[static_cast<size_t> (i)];
        ons += e.noteOn ? 1 : 0;
        EXPECT_LE (e.beat, table.lengthBeats);
        EXPECT_EQ (e.velocity > 0.0f, e.noteOn);
        if (i > 0)
        {
            const auto& p = table.events[static_cast<size_t> (i - 1)];
            EXPECT_TRUE (p.beat < e.beat || (p.beat == e.beat && (! p.noteOn || e.noteOn))) << "event " << i;
        }
    }
    EXPECT_EQ (ons, table.noteCount);
    for (size_t i = static_cast<size_t> (table.eventCount); i < table.events.size(); ++i)
    {
        const auto& e = table.events[i];
        ASSERT_TRUE (e.beat == 0.0 && e.velocity == 0.0f && e.note == 60 && e.channel == 1 && ! e.noteOn) << i;
    }
    for (size_t i = static_cast<size_t> (table.noteCount); i < table.notes.size(); ++i)
    {
        const auto& n = table.notes[i];
        ASSERT_TRUE (n.beat == 0.0 && n.duration == 1.0 && n.velocity == 0.8f && n.note == 60 && n.index == 0) << i;
    }
}

TEST (ClipEventTable, NotesBecomeSortedEventsCutAtTheLoopEnd)
{
    tier::MidiClip clip;
    clip.lengthBeats = 4.0;
    clip.notes = { note (0.0, 1.0, 60), note (1.0, 1.0, 60), note (3.5, 2.0, 64), note (4.0, 1.0, 67) };
    clip.notes[2].gain = 0.5f;
    clip.notes[2].index = 7;
    clip.notes[2].flag = true;

    const auto table = tier::buildClipEventTable (clip);
    expectWellFormed (*table);
    EXPECT_EQ (table->lengthBeats, 4.0);
    ASSERT_EQ (table->noteCount, 3) << "the note at the loop end is left out";
    EXPECT_EQ (table->notes[2].duration, 0.5);
    EXPECT_EQ (table->notes[2].gain, 0.5f);
    EXPECT_EQ (table->notes[2].index, 7);
    EXPECT_TRUE (table->notes[2].flag);

    struct Expected
    {
        double beat;
        int note;
        bool noteOn;
    };
    const Expected expected[] = { { 0.0, 60, true }, { 1.0, 60, false }, { 1.0, 60, true },
                                  { 2.0, 60, false }, { 3.5, 64, true }, { 4.0, 64, false } };
    ASSERT_EQ (table->eventCount, 6);
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& e = table->events[i];
        EXPECT_TRUE (e.beat == expected[i].beat && e.note == expected[i].note && e.noteOn == expected[i].noteOn)
            << "event " << i << ": " << e.beat << " " << e.note << " " << e.noteOn;
        EXPECT_EQ (e.velocity, e.noteOn ? 0.8f : 0.0f);
    }
}

TEST (ClipEventTable, ClampsVelocityNoteAndChannel)
{
    struct Case
    {
        float velocity;
        int note, channel;
        float tableVelocity;
        int tableNote, tableChannel;
    };
    const Case cases[] = {
        { 0.0005f, 200, 0, 0.001f, 128, 1 },
        { 1.5f, -3, 17, 1.0f, 0, 16 },
        { 0.5f, 128, 16, 0.5f, 128, 16 },
        { std::numeric_limits<float>::quiet_NaN(), 127, 1, 0.001f, 127, 1 },
    };
    for (const auto& c : cases)
    {
        tier::MidiClip clip;
        clip.notes = { note (0.5, 1.0, c.note, c.velocity, c.channel) };
        const auto table = tier::buildClipEventTable (clip);
        ASSERT_EQ (table->eventCount, 2);
        for (const auto& n : { table->notes[0] })
            EXPECT_TRUE (n.velocity == c.tableVelocity && n.note == c.tableNote && n.channel == c.tableChannel)
                << n.velocity << " " << n.note << " " << n.channel;
        const auto& noteOn = table->events[0];
        EXPECT_TRUE (noteOn.noteOn && noteOn.velocity == c.tableVelocity && noteOn.note == c.tableNote
                     && noteOn.channel == c.tableChannel);
    }
}

TEST (ClipEventTable, UnusableNotesAndLengthsAreSetAside)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double clipLength;
        double tableLength;
    };
    for (const Case c : { Case { 0.0, 0.25 }, Case { -8.0, 0.25 }, Case { nan, 0.25 }, Case { inf, 0.25 }, Case { 7.5, 7.5 } })
    {
        tier::MidiClip clip;
        clip.lengthBeats = c.clipLength;
        EXPECT_EQ (tier::buildClipEventTable (clip)->lengthBeats, c.tableLength) << c.clipLength;
    }

    tier::MidiClip clip;
    clip.lengthBeats = 8.0;
    clip.notes = { note (nan, 1.0), note (1.0, nan), note (inf, 1.0), note (1.0, inf), note (-0.5, 1.0),
                   note (1.0, 0.0), note (1.0, -1.0), note (8.0, 1.0), note (0.0, 0.125, 61) };
    const auto table = tier::buildClipEventTable (clip);
    expectWellFormed (*table);
    ASSERT_EQ (table->noteCount, 1);
    EXPECT_EQ (table->notes[0].note, 61);

    const auto empty = tier::buildClipEventTable (tier::MidiClip {});
    EXPECT_EQ (empty->eventCount, 0);
    expectWellFormed (*empty);
}

TEST (ClipEventTable, KeepsTheFirst1024UsableNotes)
{
    tier::MidiClip clip;
    clip.lengthBeats = 4096.0;
    for (int k = 0; k < 1500; ++k)
    {
        auto n = note (k * 2.0, k % 5 == 0 ? 0.0 : 1.5, 36 + k % 40); // every fifth note has no length
        n.index = k + 1;
        clip.notes.push_back (n);
    }
    const auto table = tier::buildClipEventTable (clip);
    expectWellFormed (*table);
    ASSERT_EQ (table->noteCount, 1024);
    EXPECT_EQ (table->eventCount, 2048);
    int expectedIndex = 0;
    for (int i = 0; i < table->noteCount; ++i)
    {
        do
            ++expectedIndex;
        while ((expectedIndex - 1) % 5 == 0);
        ASSERT_EQ (table->notes[static_cast<size_t> (i)].index, expectedIndex) << i;
    }
}

TEST (ClipEventTable, DenseOverlappingClipStaysWellFormed)
{
    tier::MidiClip clip;
    clip.lengthBeats = 6.0;
    juce::Random random (42);
    for (int k = 0; k < 900; ++k)
        clip.notes.push_back (note (random.nextInt (48) * 0.125, (1 + random.nextInt (16)) * 0.25, 36 + random.nextInt (8),
                                    random.nextFloat(), 1 + random.nextInt (16)));
    const auto table = tier::buildClipEventTable (clip);
    EXPECT_EQ (table->noteCount, 900);
    expectWellFormed (*table);
}
} // namespace
