#include "analysis/MidiClip.h"

#include "analysis/PlainFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace tier
{
namespace
{
constexpr juce::int64 maxFileBytes = 2097152;
constexpr int maxClipNotes = 1024;
constexpr double maxExtentBeats = 4096.0;

using EventHolder = juce::MidiMessageSequence::MidiEventHolder;

/** Pairs the note-ons of one track with their note-offs.

    The reader moves every note-off ahead of the note-ons of the same tick before it links each
    note-on to the next note-off (or next note-on) of its note and channel. A note whose note-off
    lies on its own note-on tick therefore reaches us with its note-off in front of it and its
    note-on linked to a later event or to nothing, which would turn a note of no length into a
    long phantom note or a refused file. So a note-on first takes a note-off of its own tick, read
    from the file, that no earlier note has used, and then is a note of no length; otherwise it
    takes the reader's link. */
class NotePairing
{
public:
    /** Links the track's note-ons the reader's way, remembering which note-offs came from the file
        (linking adds note-offs of its own where a note-on follows a note-on). */
    explicit NotePairing (juce::MidiMessageSequence& track)
    {
        for (int i = 0; i < track.getNumEvents(); ++i)
        {
            const auto* holder = track.getEventPointer (i);
            if (holder->message.isNoteOff (true))
                offsAtTick[keyOf (holder->message)].push_back (holder);
        }
        track.updateMatchedPairs();
    }

    /** The note-off that ends the note-on, or nullptr when it has none. Call in track order. */
    const EventHolder* noteOffFor (const EventHolder& noteOn)
    {
        const auto found = offsAtTick.find (keyOf (noteOn.message));
        if (found != offsAtTick.end())
        {
            // Note-offs of this tick all precede the note-on; skip those earlier notes ended with.
            auto& candidates = found->second;
            auto& next = cursor[found->first];
            while (next < candidates.size() && used.count (candidates[next]) != 0)
                ++next;
            if (next < candidates.size())
            {
                used.insert (candidates[next]);
                return candidates[next++];
            }
        }
        if (noteOn.noteOffObject != nullptr)
            used.insert (noteOn.noteOffObject);
        return noteOn.noteOffObject;
    }

private:
    static std::uint64_t keyOf (const juce::MidiMessage& m)
    {
        const auto tick = static_cast<std::uint64_t> (std::max (0.0, m.getTimeStamp()));
        return (tick << 11) | static_cast<std::uint64_t> (((m.getChannel() - 1) << 7) | m.getNoteNumber());
    }

    std::unordered_map<std::uint64_t, std::vector<const EventHolder*>> offsAtTick;
    std::unordered_map<std::uint64_t, size_t> cursor;
    std::unordered_set<const EventHolder*> used;
};

/** A variable-length quantity of at most four bytes, the most juce::MidiFile reads; on success
    `at` moves past it. */
std::optional<std::uint32_t> readVarLength (const std::uint8_t* data, size_t size, size_t& at)
{
    std::uint32_t value = 0;
    for (int k = 0; k < 4 && at < size; ++k)
    {
        const auto byte = data[at++];
        value = (value << 7) | (byte & 0x7fu);
        if ((byte & 0x80) == 0)
            return value;
    }
    return std::nullopt;
}

/** Where juce::MidiFile ends a sysex event whose F0 is at `status`: after any length bytes it
    reads data up to and with the next F7, or up to the next other byte of 0x80 or more. */
size_t juceSysexEnd (const std::uint8_t* data, size_t size, size_t status)
{
    size_t at = status + 1;
    bool lengthRead = false;
    while (at < size)
    {
        const auto byte = data[at];
        if (byte >= 0x80)
        {
            if (byte == 0xf7)
                return at + 1;
            if (lengthRead)
                return at;
        }
        else
        {
            lengthRead = true;
        }
        ++at;
    }
    return at;
}

/** The offsets of the status bytes in one track chunk's events that are to become FF 7F, or
    nothing when the events do not run well-formed to the chunk's end. Running status carries
    across meta and sysex events, as juce::MidiFile reads it. */
std::optional<std::vector<size_t>> escapesToRewrite (const std::uint8_t* data, size_t size)
{
    std::vector<size_t> found;
    std::uint8_t runningStatus = 0;
    size_t at = 0;
    while (at < size)
    {
        if (!readVarLength (data, size, at))
            return std::nullopt;
        if (at == size)
            break; // a last delta time without an event is skipped by the reader too

        const size_t statusAt = at;
        std::uint8_t status = data[at];
        if (status < 0x80)
        {
            if (runningStatus == 0)
                return std::nullopt;
            status = runningStatus;
        }
        else
        {
            ++at;
        }

        if (status < 0xf0)
        {
            const size_t dataBytes = (status & 0xe0) == 0xc0 ? 1 : 2; // program change, channel pressure
            if (size - at < dataBytes)
                return std::nullopt;
            for (size_t k = 0; k < dataBytes; ++k)
                if (data[at++] >= 0x80)
                    return std::nullopt;
            runningStatus = status;
            continue;
        }

        if (status == 0xff)
        {
            if (at == size || data[at] >= 0x80)
                return std::nullopt;
            ++at; // the meta type
        }
        else if (status != 0xf0 && status != 0xf7)
        {
            return std::nullopt; // no other system message belongs in a file
        }

        const auto length = readVarLength (data, size, at);
        if (!length || size - at < *length)
            return std::nullopt;
        at += *length;

        if (status == 0xf7 || (status == 0xf0 && juceSysexEnd (data, size, statusAt) != at))
            found.push_back (statusAt);
    }
    return found;
}
} // namespace

juce::MemoryBlock withEscapesAsMetaEvents (const juce::MemoryBlock& smf)
{
    const auto* data = static_cast<const std::uint8_t*> (smf.getData());
    const size_t size = smf.getSize();
    const auto word = [data] (size_t at) { return juce::ByteOrder::bigEndianInt (data + at); };

    // The header as juce::MidiFile finds it: at the start, or within a RIFF wrapper's first words.
    size_t at = 0;
    if (size < 4)
        return smf;
    if (word (0) != juce::ByteOrder::bigEndianInt ("MThd"))
    {
        if (word (0) != juce::ByteOrder::bigEndianInt ("RIFF"))
            return smf;
        bool found = false;
        for (int k = 0; k < 8 && !found; ++k)
        {
            at += 4;
            if (size - at < 4)
                return smf;
            found = word (at) == juce::ByteOrder::bigEndianInt ("MThd");
        }
        if (!found)
            return smf;
    }
    // The reader takes six bytes of header whatever length the header states.
    at += 14;
    if (size < at)
        return smf;
    const auto numTracks = static_cast<short> (juce::ByteOrder::bigEndianShort (data + at - 4));

    struct TrackEdit
    {
        size_t lengthAt;
        std::uint32_t newLength;
    };
    std::vector<TrackEdit> tracks;
    std::vector<size_t> statuses; // absolute offsets, ascending
    for (int t = 0; t < numTracks; ++t)
    {
        if (size - at < 8)
            return smf;
        const auto type = word (at);
        const auto length = word (at + 4);
        const size_t body = at + 8;
        if (size - body < length)
            return smf;
        if (type == juce::ByteOrder::bigEndianInt ("MTrk"))
        {
            const auto found = escapesToRewrite (data + body, length);
            if (found && !found->empty()
                && length + found->size() <= static_cast<size_t> (std::numeric_limits<int>::max()))
            {
                tracks.push_back ({ at + 4, static_cast<std::uint32_t> (length + found->size()) });
                for (const auto offset : *found)
                    statuses.push_back (body + offset);
            }
        }
        at = body + length;
    }
    if (statuses.empty())
        return smf;

    juce::MemoryOutputStream out (size + statuses.size());
    size_t copied = 0;
    auto nextTrack = tracks.begin();
    auto nextStatus = statuses.begin();
    while (copied < size)
    {
        const size_t lengthAt = nextTrack != tracks.end() ? nextTrack->lengthAt : size;
        const size_t statusAt = nextStatus != statuses.end() ? *nextStatus : size;
        const size_t until = std::min (lengthAt, statusAt);
        out.write (data + copied, until - copied);
        copied = until;
        if (copied == size)
            break;
        if (lengthAt < statusAt)
        {
            out.writeIntBigEndian (static_cast<int> ((nextTrack++)->newLength));
            copied += 4;
        }
        else
        {
            out.writeByte (static_cast<char> (0xff));
            out.writeByte (0x7f);
            ++copied;
            ++nextStatus;
        }
    }
    return out.getMemoryBlock();
}

juce::Result readMidiClip (const juce::File& file, MidiClip& clip)
{
    if (!isPlainFile (file))
        return juce::Result::fail ("Cannot read Standard MIDI File.");
    if (file.getSize() > maxFileBytes)
        return juce::Result::fail ("MIDI limit: 2 MB / 1024 notes.");

    // Read at most one byte beyond the limit, so a file that grew since the size check is still
    // refused without being read whole.
    juce::MemoryBlock bytes;
    {
        juce::FileInputStream stream (file);
        if (stream.failedToOpen())
            return juce::Result::fail ("Cannot read Standard MIDI File.");
        stream.readIntoMemoryBlock (bytes, maxFileBytes + 1);
    }
    if (static_cast<juce::int64> (bytes.getSize()) > maxFileBytes)
        return juce::Result::fail ("MIDI limit: 2 MB / 1024 notes.");

    // The size limit is the file's; the rewrite adds a byte for each escape event.
    bytes = withEscapesAsMetaEvents (bytes);

    juce::MidiFile midi;
    {
        juce::MemoryInputStream input (bytes, false);
        // Note-offs are matched per track below, so that those the file holds stay known.
        if (! midi.readFrom (input, false))
            return juce::Result::fail ("Cannot read Standard MIDI File.");
    }

    const int timeFormat = midi.getTimeFormat();
    if (timeFormat <= 0)
        return juce::Result::fail ("SMPTE MIDI is unsupported; export a PPQ MIDI file.");
    const double ticksPerBeat = timeFormat;

    MidiClip working;
    working.lengthBeats = 4.0;
    working.name = file.getFileNameWithoutExtension();

    if (midi.getNumTracks() == 0)
        return juce::Result::fail ("MIDI file contains no complete notes.");

    double extent = 0.0;
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        juce::MidiMessageSequence track (*midi.getTrack (t));
        NotePairing pairing (track);
        const int numEvents = track.getNumEvents();
        if (numEvents > 0)
            extent = std::max (extent, track.getEventPointer (numEvents - 1)->message.getTimeStamp() / ticksPerBeat);

        for (int i = 0; i < numEvents; ++i)
        {
            const auto* holder = track.getEventPointer (i);
            const auto& m = holder->message;
            const auto* raw = m.getRawData();
            if (m.getRawDataSize() < 3 || (raw[0] & 0xf0) != 0x90 || raw[2] == 0)
                continue;

            const auto* noteOff = pairing.noteOffFor (*holder);
            if (noteOff == nullptr)
                return juce::Result::fail ("MIDI has an unmatched note-on; repair it before import.");

            const double start = m.getTimeStamp() / ticksPerBeat;
            const double end = noteOff->message.getTimeStamp() / ticksPerBeat;
            if (! (std::isfinite (start) && std::isfinite (end) && start >= 0.0 && start < end))
                continue;

            if (static_cast<int> (working.notes.size()) >= maxClipNotes)
                return juce::Result::fail ("MIDI limit: 1024 notes.");

            ClipNote note;
            note.beat = start;
            note.duration = end - start;
            note.velocity = static_cast<float> (raw[2]) / 127.0f;
            note.gain = 1.0f;
            note.note = raw[1] & 0x7f;
            note.channel = (raw[0] & 0x0f) + 1;
            note.index = static_cast<std::int32_t> (working.notes.size()) + 1;
            note.flag = false;
            working.notes.push_back (note);
            extent = std::max (extent, end);
        }
    }

    if (working.notes.empty())
        return juce::Result::fail ("MIDI file contains no complete notes.");

    if (extent > maxExtentBeats)
        return juce::Result::fail ("MIDI limit: 1024 bars at 4/4.");

    std::stable_sort (working.notes.begin(), working.notes.end(),
                      [] (const ClipNote& a, const ClipNote& b) { return a.beat < b.beat; });

    working.lengthBeats = std::max (4.0, std::ceil ((extent - 1e-9) / 4.0) * 4.0);
    clip = std::move (working);
    return juce::Result::ok();
}

std::unique_ptr<ClipEventTable> buildClipEventTable (const MidiClip& clip)
{
    auto table = std::make_unique<ClipEventTable>();

    // A length that is not a finite number gives the shortest loop rather than an endless one.
    const double length = std::isfinite (clip.lengthBeats) ? std::max (0.25, clip.lengthBeats) : 0.25;
    table->lengthBeats = length;

    for (const auto& source : clip.notes)
    {
        if (table->noteCount >= ClipEventTable::maxNotes)
            break;
        if (! (std::isfinite (source.beat) && std::isfinite (source.duration)) || source.beat < 0.0
            || source.duration <= 0.0 || source.beat >= length)
            continue;

        ClipNote note = source;
        note.duration = std::min (length - source.beat, source.duration);
        note.velocity = source.velocity >= 0.001f ? std::min (source.velocity, 1.0f) : 0.001f;
        note.note = std::clamp (source.note, 0, 128);
        note.channel = std::clamp (source.channel, 1, 16);
        table->notes[static_cast<size_t> (table->noteCount++)] = note;

        auto& on = table->events[static_cast<size_t> (table->eventCount++)];
        on = { note.beat, note.velocity, note.note, note.channel, true };
        auto& off = table->events[static_cast<size_t> (table->eventCount++)];
        // Bounded by the loop end, which rounding of beat + (length - beat) could pass by an ulp.
        off = { std::min (note.beat + note.duration, length), 0.0f, note.note, note.channel, false };
    }

    // Note-offs before note-ons at equal beats, so a note ending where the next one of the same
    // pitch starts is released first. The stable sort keeps the clip's order among equals.
    std::stable_sort (table->events.begin(), table->events.begin() + table->eventCount,
                      [] (const ClipEvent& a, const ClipEvent& b)
                      {
                          if (a.beat != b.beat)
                              return a.beat < b.beat;
                          return ! a.noteOn && b.noteOn;
                      });
    return table;
}
} // namespace tier
