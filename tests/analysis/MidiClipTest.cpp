/*
 * Tests three steps on the way from a MIDI file to playback: reading a file into a clip with
 * readMidiClip, rewriting escape events at byte level with withEscapesAsMetaEvents, and turning a
 * clip into the sorted event table with buildClipEventTable. Ordinary files are written through
 * juce::MidiFile, while the escape tests assemble their bytes by hand to control delta times and
 * running status. Refusals are tried on a clip filled beforehand, which must come out untouched.
 * The table tests share expectWellFormed, which checks the finished table without regard to how it
 * was built.
 */
#include "analysis/MidiClip.h"

#include <unistd.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <vector>

namespace
{
using Track = std::vector<juce::MidiMessage>;

// Time stamps are in ticks here, the unit in which juce::MidiFile writes them.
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
    // Beats become ticks: at 480 ticks a beat, beat 1.5 is tick 720. The ppq given here must match
    // the time format passed to write, or the note lands on another beat.
    track.push_back (on (channel, note, velocity, beat * ppq));
    track.push_back (off (channel, note, (beat + beats) * ppq));
}

// Gives each test a folder of its own and removes it with all its files afterwards.
class MidiClipFile : public testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side apart, and a name that is
        // already taken gets a different one.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("tier-midi-clip-test-" + juce::String ((int) getpid()), "", false);
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }
    void TearDown() override { folder.deleteRecursively(); }

    /** Writes a Standard MIDI File of type 1; a timeFormat of 0 or below is written as it is. */
    juce::File write (const juce::String& name, const std::vector<Track>& tracks, int timeFormat = 480)
    {
        juce::MidiFile midi;
        // The value goes into the 16-bit division field of the header. A negative one has the top
        // bit set, which the format reads as SMPTE time.
        midi.setTicksPerQuarterNote (timeFormat);
        for (const auto& events : tracks)
        {
            // addEvent sorts by time and puts an event behind those of the same tick. Events that
            // share a tick therefore reach the file in the order they were pushed, which the
            // zero-length and legato cases need.
            juce::MidiMessageSequence sequence;
            for (const auto& m : events)
                sequence.addEvent (m);
            midi.addTrack (sequence);
        }
        auto file = folder.getChildFile (name);
        // A FileOutputStream on an existing file appends to it, and some tests write the same name
        // several times.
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

// A clip with values unlike the defaults, so that a refused import shows even if it merely resets
// the clip. expectUnchanged repeats these values and has to change with them.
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
    // The values were stored and never computed with, so they are compared exactly.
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
        // A function, so that a file is written when its case runs and inside the folder of the
        // running test.
        std::function<juce::File()> make;
        const char* message;
    };
    const std::vector<Case> cases = {
        { "2,097,153 bytes of anything",
          [this] {
              // One byte above 2 * 1024 * 1024 = 2097152. The content is all zeros and no MIDI at
              // all, so getting the size message shows that the size is looked at first.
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
              // Six bytes are more than the 4-byte end-of-track event, so the cut reaches into the
              // last note-off, while the track header still states the full length.
              bytes.setSize (bytes.getSize() - 6);
              return writeBytes ("cut.mid", bytes);
          },
          "Cannot read Standard MIDI File." },
        { "SMPTE time",
          [this] {
              Track t;
              addNote (t, 60, 0.0, 1.0);
              // -25 * 256 puts 0xe7, which is -25 as a signed byte, into the high byte; 40 fills
              // the low one.
              return write ("smpte.mid", { t }, ((-25) * 256) | 40); // 25 fps, 40 sub-frames
          },
          "SMPTE MIDI is unsupported; export a PPQ MIDI file." },
        { "0 ticks per quarter note",
          [this] {
              Track t;
              addNote (t, 60, 0.0, 1.0);
              // Zero ticks cannot be turned into beats, and the file is refused with the same
              // message as SMPTE time.
              return write ("zero-division.mid", { t }, 0);
          },
          "SMPTE MIDI is unsupported; export a PPQ MIDI file." },
        { "no tracks", [this] { return write ("empty.mid", {}); }, "MIDI file contains no complete notes." },
        { "a note-on left open at the end of a track",
          [this] {
              Track t;
              addNote (t, 60, 0.0, 1.0);
              addNote (t, 62, 1.0, 1.0);
              // Two complete notes come before it: one open note refuses the whole file, it is not
              // just dropped.
              t.push_back (on (1, 64, 90, 3 * 480));
              return write ("open.mid", { t });
          },
          "MIDI has an unmatched note-on; repair it before import." },
        { "a 1025th note",
          [this] {
              Track t;
              // The last note starts at beat 512, far below the limit of 4096 beats, so the count
              // is the one reason for the refusal.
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
              // A note-on of velocity 0 counts as a note-off. So there is no note here, and no
              // unmatched note-on either, which would give another message.
              t.push_back (on (1, 60, 0, 480));
              return write ("no-notes.mid", { t });
          },
          "MIDI file contains no complete notes." },
        { "a track that ends at beat 4097",
          [this] {
              Track t;
              addNote (t, 60, 0.0, 1.0);
              // The note itself ends at beat 1. The end-of-track alone passes 1024 * 4 = 4096
              // beats, so the limit goes by the last event, not by the last note.
              t.push_back (endOfTrack (4097.0 * 480));
              return write ("long-end.mid", { t });
          },
          "MIDI limit: 1024 bars at 4/4." },
        { "a note that ends after beat 4096",
          [this] {
              Track t;
              // Starts inside the limit and ends at 4096.5, so checking the note starts would not
              // be enough.
              addNote (t, 60, 4095.0, 1.5);
              return write ("long-note.mid", { t });
          },
          "MIDI limit: 1024 bars at 4/4." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Made anew for each case, so that damage done by one refusal is not carried into the
        // next.
        auto clip = sentinelClip();
        const auto result = tier::readMidiClip (c.make(), clip);
        EXPECT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage(), juce::String (c.message));
        expectUnchanged (clip);
    }
}

TEST_F (MidiClipFile, ReadsNotesInBeats)
{
    // Differs from the 480 that the helpers assume, so the reader has to take the division from
    // the header: the note at beat 0.5 stands on tick 48.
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
    // The last event is at beat 3, rounded up to one whole bar.
    EXPECT_EQ (clip.lengthBeats, 4.0);
    struct Expected
    {
        double beat, duration;
        float velocity;
        // The index counts from 1 in file order, track after track, while the list is sorted by
        // beat. The note at beat 0.5 comes second in the list but carries 3, since both notes of
        // the drum track were counted before it.
        int note, channel, index;
    };
    const Expected expected[] = {
        { 0.0, 0.5, 1.0f, 36, 10, 1 },
        { 0.5, 2.0, 80.0f / 127.0f, 67, 1, 3 },
        { 1.0, 0.25, 0.503937f, 38, 10, 2 }, // equal beats keep file order: the first track first
        { 1.0, 2.0, 1.0f / 127.0f, 72, 3, 4 },
    };
    // Stops on a different count, because the loop below indexes both lists.
    ASSERT_EQ (clip.notes.size(), std::size (expected));
    for (size_t k = 0; k < clip.notes.size(); ++k)
    {
        SCOPED_TRACE (k);
        const auto& n = clip.notes[k];
        EXPECT_DOUBLE_EQ (n.beat, expected[k].beat);
        EXPECT_DOUBLE_EQ (n.duration, expected[k].duration);
        // The velocity is the MIDI value over 127, so 64 becomes 0.503937 and 127 becomes 1.
        EXPECT_NEAR (n.velocity, expected[k].velocity, 1e-6f);
        EXPECT_EQ (n.note, expected[k].note);
        EXPECT_EQ (n.channel, expected[k].channel);
        EXPECT_EQ (n.index, expected[k].index);
        // The file says nothing about gain and flag, so they must hold 1 and false, not leftovers
        // of the clip passed in.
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
        // Ticks of one more event: above 0 an end-of-track, below 0 a text event at the positive
        // tick, 0 for none. 801 ticks at 100 a beat are beat 8.01, which already needs a third bar
        // and gives 12.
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
        // The note is one beat long and starts a beat before noteEnd, so noteEnd must be at least
        // 1.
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
    // The last note runs from 511.5 to 511.75, which rounds up to 512 beats or 128 bars.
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
    // Writes the padded file and returns it. Each call replaces the one before under the same
    // name, so the size has to be read before the next call.
    const auto sizeWith = [&] (int textLength) {
        Track t = padded;
        t.push_back (text (juce::String::repeatedString ("x", textLength), 0));
        return write ("2mb.mid", { t });
    };
    // The length of the text is stored as a variable-length number, which takes 3 bytes from 16384
    // to 2097151. The guess and the final length both lie in that range, so the file grows by
    // exactly one byte per character and one correction is enough.
    const int firstGuess = 2000000;
    const auto guessSize = sizeWith (firstGuess).getSize();
    const auto exact = sizeWith (firstGuess + static_cast<int> (2097152 - guessSize));
    // Proves the correction itself; a byte less would no longer test the limit.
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
    // The order of the pushes matters on shared ticks. At tick 960 the note-off of the second note
    // has to stand before the next note-on, or the two notes of pitch 60 would be paired
    // differently.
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
        // All times are halves of a beat at 480 ticks, which doubles hold exactly, so equality is
        // enough.
        EXPECT_TRUE (clip.notes[k].beat == expected[k].beat && clip.notes[k].duration == expected[k].duration
                     && clip.notes[k].note == expected[k].note)
            << k << ": " << clip.notes[k].beat << " " << clip.notes[k].duration << " " << clip.notes[k].note;
        // Skipped notes take no number: the first kept note has index 1 although a note without
        // length precedes it in the file.
        EXPECT_EQ (clip.notes[k].index, static_cast<int> (k) + 1);
    }
}

// --- Escape (F7) events -----------------------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

// The variable-length number of MIDI files: 7 bits a byte, highest group first, with the top bit
// set on all bytes but the last. 480 is 3 * 128 + 96 and becomes 0x83 0x60.
Bytes varLength (std::uint32_t value)
{
    Bytes bytes { static_cast<std::uint8_t> (value & 0x7f) };
    // The lowest group is already in place, so 0 still gives its one byte; higher groups are put
    // in front.
    while ((value >>= 7) != 0)
        bytes.insert (bytes.begin(), static_cast<std::uint8_t> ((value & 0x7f) | 0x80));
    return bytes;
}

/** One event: its delta time in ticks, then its bytes as they stand in the file. */
Bytes event (std::uint32_t delta, const Bytes& bytes)
{
    auto out = varLength (delta);
    out.insert (out.end(), bytes.begin(), bytes.end());
    return out;
}

/** An escape event of `length` data bytes 0x01, 0x02, ... */
Bytes escape (std::uint32_t delta, std::uint8_t length)
{
    // The length goes in as a single plain byte and so must stay below 128; a set top bit would
    // announce a further length byte.
    Bytes bytes { 0xf7, length };
    for (std::uint8_t k = 1; k <= length; ++k)
        bytes.push_back (k);
    return event (delta, bytes);
}

/** A track chunk of the events, closed with an end-of-track unless `close` is false. */
Bytes trackChunk (const std::vector<Bytes>& events, bool close = true)
{
    Bytes body;
    for (const auto& e : events)
        body.insert (body.end(), e.begin(), e.end());
    // With a delta time of 0 the end-of-track falls on the tick of the last event and does not
    // make the clip longer.
    if (close)
        body.insert (body.end(), { 0x00, 0xff, 0x2f, 0x00 });
    const auto n = static_cast<std::uint32_t> (body.size());
    Bytes chunk { 'M', 'T', 'r', 'k' };
    // The length is written highest byte first and counts the body without the 8 bytes of name and
    // length.
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back (static_cast<std::uint8_t> (n >> shift));
    chunk.insert (chunk.end(), body.begin(), body.end());
    return chunk;
}

/** A file of 480 ticks per quarter note: type 0 for one track, type 1 for more. */
Bytes smf (const std::vector<Bytes>& chunks)
{
    // Goes into the low byte of the header's track count, which is enough for up to 255 tracks.
    // The last two header bytes, 0x01 0xe0, are the 480 ticks.
    const auto count = static_cast<std::uint8_t> (chunks.size());
    Bytes file {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<std::uint8_t> (count == 1 ? 0 : 1), 0, count, 0x01, 0xe0
    };
    for (const auto& c : chunks)
        file.insert (file.end(), c.begin(), c.end());
    return file;
}

juce::MemoryBlock block (const Bytes& bytes)
{
    return { bytes.data(), bytes.size() };
}

Bytes rewrite (const Bytes& file)
{
    const auto out = tier::withEscapesAsMetaEvents (block (file));
    const auto* data = static_cast<const std::uint8_t*> (out.getData());
    return { data, data + out.getSize() };
}

struct TickNote
{
    // Absolute ticks, as opposed to the delta times in the file.
    int on, off, note;
};

/** Notes 36, 38, 40, ... one a beat, each 120 ticks long, with running status after the first
    note-on, and the given events placed in front of note `k` (k == count: after the last). */
std::vector<Bytes> notesWith (int count, const std::map<int, std::vector<Bytes>>& before, std::vector<TickNote>& notes)
{
    std::vector<Bytes> events;
    // Runs one round past the last note so that events filed under `count` are still written.
    for (int k = 0; k <= count; ++k)
    {
        // Events placed in front of a note need a delta time of 0, because the ticks recorded
        // below do not take them into account. After the last note they may have any.
        if (const auto found = before.find (k); found != before.end())
            events.insert (events.end(), found->second.begin(), found->second.end());
        if (k == count)
            break;
        // Wraps after 40 notes, which keeps the pitch at 114 or below and thus a valid data byte.
        const auto pitch = static_cast<std::uint8_t> (36 + 2 * (k % 40));
        // The first note brings the status byte 0x90 and later events leave it out, so a reader
        // has to carry that status across whatever is put in between. A delta of 360 leads from
        // the last note-off, 120 ticks into its beat, to the next beat.
        if (k == 0)
            events.push_back (event (0, { 0x90, pitch, 100 }));
        else
            events.push_back (event (360, { pitch, 100 }));
        // Velocity 0 ends the note, so the running note-on status need not change.
        events.push_back (event (120, { pitch, 0 }));
        notes.push_back ({ k * 480, k * 480 + 120, pitch });
    }
    return events;
}

// Escape events of every length, anywhere among the notes and with running status across them,
// leave every note at its tick; a file the reader refused stays refused with the same message.
TEST_F (MidiClipFile, EscapeEventsLeaveEveryNoteAtItsTick)
{
    struct Case
    {
        const char* what;
        // Returns the bytes of the file and fills the list with the notes it should give.
        std::function<Bytes (std::vector<TickNote>&)> make;
        const char* message = nullptr; // refused with this message, or read with the notes made
    };
    const std::vector<Case> cases = {
        { "empty, two-byte and six-byte escapes before the first note",
          [] (auto& n) {
              return smf (
                  { trackChunk (notesWith (4, { { 0, { escape (0, 0), escape (0, 2), escape (0, 6) } } }, n)) });
          } },
        { "escapes between notes, one of them in the middle of a note",
          [] (auto& n)
          {
              auto events
                  = notesWith (8, { { 2, { escape (0, 0) } }, { 4, { escape (0, 6) } }, { 5, { escape (0, 2) } } }, n);
              // Within note 7: its note-off waits 120 ticks, of which the escape takes 100.
              events.insert (events.end() - 1, escape (100, 6));
              // 100 + 20 adds up to the 120 ticks of the original note-off, so the note still ends
              // on the tick recorded for it. Its pitch is 36 + 2 * 7 = 50.
              events.back() = event (20, { 50, 0 });
              return smf ({ trackChunk (events) });
          } },
        { "escapes after the last note",
          [] (auto& n) {
              return smf (
                  { trackChunk (notesWith (3, { { 3, { escape (0, 6), escape (240, 2), escape (0, 0) } } }, n)) });
          } },
        { "whole sysex messages among the notes",
          [] (auto& n)
          {
              // The length byte of a sysex includes the closing F7, so that F7 is data and must
              // not be taken for the start of an escape.
              return smf ({ trackChunk (notesWith (4,
                                                   { { 0, { event (0, { 0xf0, 5, 0x7e, 0x7f, 0x09, 0x01, 0xf7 }) } },
                                                     { 2, { event (0, { 0xf0, 2, 0x01, 0xf7 }) } } },
                                                   n)) });
          } },
        { "a sysex sent in packets: the first packet without its closing F7, the rest escapes",
          [] (auto& n)
          {
              // The last packet ends with F7 as its second data byte. A reader that looks for F7
              // instead of going by the lengths would see another escape there.
              return smf ({ trackChunk (
                  notesWith (4,
                             { { 1,
                                 { event (0, { 0xf0, 3, 0x43, 0x12, 0x00 }), event (0, { 0xf7, 3, 0x10, 0x20, 0x30 }),
                                   event (0, { 0xf7, 2, 0x40, 0xf7 }) } } },
                             n)) });
          } },
        { "escapes in the second track of a type 1 file, after a tempo",
          [] (auto& n)
          {
              // 0x07a120 is 500000 microseconds a beat. The tempo must have no effect on the
              // notes, whose places are given in ticks.
              const auto tempo = trackChunk ({ event (0, { 0xff, 0x51, 3, 0x07, 0xa1, 0x20 }), escape (0, 2) });
              return smf (
                  { tempo, trackChunk (notesWith (4, { { 1, { escape (0, 6) } }, { 3, { escape (0, 2) } } }, n)) });
          } },
        { "in a RIFF wrapper",
          [] (auto& n)
          {
              const auto inner = smf ({ trackChunk (notesWith (3, { { 1, { escape (0, 6) } } }, n)) });
              // Both chunk sizes of the wrapper are left at 0 and the file must still read, so the
              // reader cannot depend on them.
              Bytes file { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a', 0, 0, 0, 0 };
              file.insert (file.end(), inner.begin(), inner.end());
              return file;
          } },
        { "1024 notes, each after an escape",
          [] (auto& n)
          {
              std::map<int, std::vector<Bytes>> before;
              // Escapes must not count towards the limit: 1024 of them next to 1024 notes still
              // read, and the case after this one is refused for its 1025th note.
              for (int k = 0; k < 1024; ++k)
                  before[k] = { escape (0, 6) };
              return smf ({ trackChunk (notesWith (1024, before, n)) });
          } },
        { "1025 notes, each after an escape",
          [] (auto& n)
          {
              std::map<int, std::vector<Bytes>> before;
              for (int k = 0; k < 1025; ++k)
                  before[k] = { escape (0, 2) };
              return smf ({ trackChunk (notesWith (1025, before, n)) });
          },
          "MIDI limit: 1024 notes." },
        { "an escape whose length runs past the end of its track",
          [] (auto&)
          {
              // Read as before: its length byte as a delta time, its data as a note-on left open.
              return smf ({ trackChunk (
                  { event (0, { 0x90, 36, 100 }), event (120, { 36, 0 }), event (0, { 0xf7, 0x7f, 48, 64 }) },
                  false) });
          },
          "MIDI has an unmatched note-on; repair it before import." },
        { "an escape in a file cut short",
          [] (auto& n)
          {
              auto file = smf ({ trackChunk (notesWith (2, { { 1, { escape (0, 2) } } }, n)) });
              // Cuts into the end-of-track event, while the track header still claims those bytes.
              file.resize (file.size() - 3);
              return file;
          },
          "Cannot read Standard MIDI File." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<TickNote> expected;
        const auto bytes = c.make (expected);
        auto clip = sentinelClip();
        const auto result = tier::readMidiClip (writeBytes ("escapes.mid", block (bytes)), clip);
        // A refused case is compared by message and by the untouched clip. The notes it put into
        // the list play no part.
        if (c.message != nullptr)
        {
            EXPECT_EQ (result.getErrorMessage(), juce::String (c.message));
            expectUnchanged (clip);
            continue;
        }
        // Reports the failure and goes on with the next case; an ASSERT would end the whole test.
        // The loop below also relies on both lists having the same size.
        if (!result.wasOk() || clip.notes.size() != expected.size())
        {
            ADD_FAILURE() << result.getErrorMessage() << " " << clip.notes.size() << " notes";
            continue;
        }
        for (size_t k = 0; k < expected.size(); ++k)
        {
            const auto& n = clip.notes[k];
            // The recorded ticks are multiples of 120, a quarter of a beat, which doubles hold
            // exactly, so equality is enough.
            EXPECT_TRUE (n.beat * 480.0 == expected[k].on && (n.beat + n.duration) * 480.0 == expected[k].off
                         && n.note == expected[k].note && n.velocity == 100.0f / 127.0f)
                << k << ": " << n.beat * 480.0 << ".." << (n.beat + n.duration) * 480.0 << " note " << n.note;
        }
    }
}

// The 2 MB limit is the file's: a file of exactly 2 MB, most of it one escape event, still reads.
TEST_F (MidiClipFile, TwoMegabytesOfEscapeStillRead)
{
    std::vector<TickNote> notes;
    // Builds a two-note file with one escape of the given length between the notes, filled with
    // bytes that have the top bit clear.
    const auto sizeWith = [&] (std::uint32_t escapeLength)
    {
        // Each call appends the two notes again, and there are two calls.
        notes.clear();
        Bytes data (escapeLength, 0x55);
        data.insert (data.begin(), 0xf7);
        const auto length = varLength (escapeLength);
        data.insert (data.begin() + 1, length.begin(), length.end());
        return smf ({ trackChunk (notesWith (2, { { 1, { event (0, data) } } }, notes)) });
    };
    // Both lengths are between 16384 and 2097151 and take 3 length bytes, so the size grows one
    // for one with the data and a single correction hits 2 MB exactly.
    const auto guess = sizeWith (2000000).size();
    // Added before the guess is taken off, which keeps the unsigned result from wrapping. The
    // guess is larger than 2000000 by the headers and notes.
    const auto exact = sizeWith (static_cast<std::uint32_t> (2000000 + 2097152 - guess));
    ASSERT_EQ (exact.size(), 2097152u);

    tier::MidiClip clip;
    const auto result = tier::readMidiClip (writeBytes ("2mb.mid", block (exact)), clip);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    ASSERT_EQ (clip.notes.size(), 2u);
    // The second note still stands one beat after the first, so the huge escape was passed over by
    // its length and took no time.
    EXPECT_EQ (clip.notes[1].beat, 1.0);
    EXPECT_EQ (clip.notes[1].duration, 0.25);
}

// The rewrite itself: an escape becomes a meta event of the same length and data, its chunk one
// byte longer; bytes it cannot walk come back as they were.
TEST (EscapeRewrite, TurnsEscapesIntoMetaEventsAndLeavesTheRest)
{
    const Bytes notes = { 0x00, 0x90, 36, 100, 0x83, 0x60, 36, 0 }; // note 36, 480 ticks long
    Bytes body = notes;
    // Two escapes, one with data and one empty, then a note-on of pitch 56 without a status byte.
    // That last event can be walked only if the status 0x90 is carried across the escapes.
    body.insert (body.end(), { 0x10, 0xf7, 0x02, 0x01, 0x02, 0x00, 0xf7, 0x00, 0x20, 0x38, 0x64 });
    Bytes rewritten = notes;
    // F7 becomes FF 7F, the sequencer-specific meta event, and delta time, length and data stay.
    // Two escapes make the track two bytes longer, and trackChunk writes the matching length into
    // the expected file.
    rewritten.insert (rewritten.end(),
                      { 0x10, 0xff, 0x7f, 0x02, 0x01, 0x02, 0x00, 0xff, 0x7f, 0x00, 0x20, 0x38, 0x64 });
    // The first track holds no escape and must come back as it was, beside one that is rewritten.
    const auto from = smf ({ trackChunk ({ notes }), trackChunk ({ body }) });
    const auto to = smf ({ trackChunk ({ notes }), trackChunk ({ rewritten }) });
    EXPECT_EQ (rewrite (from), to);

    struct Case
    {
        const char* what;
        Bytes file;
    };
    // In the tracks that cannot be walked, a well-formed empty escape mostly stands before the
    // trouble, so a rewrite that gave up halfway would show as a change. In the first row the F7
    // is the end of a sysex and has to stay.
    const Case unchanged[] = {
        { "no escape", smf ({ trackChunk ({ notes, { 0x00, 0xf0, 0x03, 0x01, 0x02, 0xf7 } }) }) },
        { "an escape's length past the track's end",
          smf ({ trackChunk ({ notes, { 0x00, 0xf7, 0x05, 0x01 } }, false) }) },
        { "a delta time of five bytes",
          smf ({ trackChunk ({ { 0x00, 0xf7, 0x00, 0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 36, 1 } }) }) },
        { "a data byte with no status before it", smf ({ trackChunk ({ { 0x00, 0xf7, 0x00, 0x00, 36, 100 } }) }) },
        { "a note cut off by the track's end", smf ({ trackChunk ({ { 0x00, 0xf7, 0x00, 0x00, 0x90, 36 } }, false) }) },
        { "a system message that has no place in a file", smf ({ trackChunk ({ { 0x00, 0xf7, 0x00, 0x00, 0xf8 } }) }) },
        { "a chunk longer than the file",
          [&]
          {
              auto f = smf ({ trackChunk ({ body }) });
              // The track header now promises one byte more than the file has.
              f.pop_back();
              return f;
          }() },
        { "text", { 'M', 'T', 'h' } },
    };
    for (const auto& c : unchanged)
        EXPECT_EQ (rewrite (c.file), c.file) << c.what;
}

// --- The audio thread's table ---------------------------------------------------------------

tier::ClipNote note (double beat, double duration, int pitch = 60, float velocity = 0.8f, int channel = 1)
{
    // The index keeps its default, so tests that follow a note through the table set it
    // themselves.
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
    // The counts are checked first because the loops below use them as bounds. An ASSERT in here
    // leaves this helper, not the test that called it.
    ASSERT_EQ (table.eventCount, 2 * table.noteCount);
    ASSERT_LE (table.noteCount, tier::ClipEventTable::maxNotes);
    EXPECT_GE (table.lengthBeats, 0.25);
    for (int i = 0; i < table.noteCount; ++i)
    {
        const auto& n = table.notes[static_cast<size_t> (i)];
        EXPECT_GE (n.beat, 0.0);
        // A note has to start before the loop end but may end exactly on it.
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
        // Note-offs carry velocity 0 and note-ons more than 0, so either field tells the two
        // apart.
        EXPECT_EQ (e.velocity > 0.0f, e.noteOn);
        if (i > 0)
        {
            const auto& p = table.events[static_cast<size_t> (i - 1)];
            // Sorted by beat, and on equal beats the note-offs come first. The other way round, a
            // note repeated without a gap would be ended by the off of the one before it.
            EXPECT_TRUE (p.beat < e.beat || (p.beat == e.beat && (! p.noteOn || e.noteOn))) << "event " << i;
        }
    }
    EXPECT_EQ (ons, table.noteCount);
    // The entries behind the count must hold their default values. ASSERT stops at the first wrong
    // one instead of reporting the rest of the array.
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
    // The third note would last until 5.5 and is cut to 0.5 beats, the fourth starts on the loop
    // end itself.
    clip.notes = { note (0.0, 1.0, 60), note (1.0, 1.0, 60), note (3.5, 2.0, 64), note (4.0, 1.0, 67) };
    // Set on the note that gets cut, to show that shortening it keeps its other fields.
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
    // At beat 1 the first note's off stands before the second note's on, although both have pitch
    // 60. The cut note ends at 4, the loop end.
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
    // The velocity has a floor of 0.001, since 0 would make a note-on look like a note-off in the
    // table. Pitches are held to 0 to 128 and channels to 1 to 16. A NaN, which compares false
    // with any number, must come out at the floor as well.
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
        // The event must carry the same clamped values as the note it was made from.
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
    // Zero, negative and non-finite lengths all come out at the minimum of 0.25 beats, while 7.5
    // stays although it is no whole number of bars.
    for (const Case c : { Case { 0.0, 0.25 }, Case { -8.0, 0.25 }, Case { nan, 0.25 }, Case { inf, 0.25 }, Case { 7.5, 7.5 } })
    {
        tier::MidiClip clip;
        clip.lengthBeats = c.clipLength;
        EXPECT_EQ (tier::buildClipEventTable (clip)->lengthBeats, c.tableLength) << c.clipLength;
    }

    tier::MidiClip clip;
    clip.lengthBeats = 8.0;
    // All but the last break one rule each: a beat or duration that is not finite, a start before
    // 0 or on the loop end, a duration of 0 or less. The last is short but usable and has its own
    // pitch, so it can be recognised in the table.
    clip.notes = { note (nan, 1.0), note (1.0, nan), note (inf, 1.0), note (1.0, inf), note (-0.5, 1.0),
                   note (1.0, 0.0), note (1.0, -1.0), note (8.0, 1.0), note (0.0, 0.125, 61) };
    const auto table = tier::buildClipEventTable (clip);
    expectWellFormed (*table);
    ASSERT_EQ (table->noteCount, 1);
    EXPECT_EQ (table->notes[0].note, 61);

    // A clip without notes still gives a complete table with a usable length.
    const auto empty = tier::buildClipEventTable (tier::MidiClip {});
    EXPECT_EQ (empty->eventCount, 0);
    expectWellFormed (*empty);
}

TEST (ClipEventTable, KeepsTheFirst1024UsableNotes)
{
    tier::MidiClip clip;
    clip.lengthBeats = 4096.0;
    // Of 1500 notes 1200 have a length, more than fit. They start 2 beats apart up to beat 2998,
    // inside the clip, so the loop end removes none of them.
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
        // Steps to the index of the next usable note. Index 1, 6, 11 and so on have no length, so
        // the first expected is 2 and the 1024th is 1280. This shows that unusable notes take no
        // place in the table and that the surplus is dropped from the end.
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
    // The fixed seed makes the clip the same on each run of a build. The order in which the
    // arguments below draw is up to the compiler, but the checks hold for any order.
    juce::Random random (42);
    // Starts lie between 0 and 5.875, below the length of 6, and durations between 0.25 and 4, so
    // no note is dropped and 900 must remain. With 8 pitches and a grid of eighths of a beat, many
    // events share a beat and many notes are cut at the end.
    for (int k = 0; k < 900; ++k)
        clip.notes.push_back (note (random.nextInt (48) * 0.125, (1 + random.nextInt (16)) * 0.25, 36 + random.nextInt (8),
                                    random.nextFloat(), 1 + random.nextInt (16)));
    const auto table = tier::buildClipEventTable (clip);
    EXPECT_EQ (table->noteCount, 900);
    expectWellFormed (*table);
}
} // namespace
