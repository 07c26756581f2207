#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tier
{
/** One note of a guide clip. Positions and lengths are in beats (quarter notes) from the clip's
    start, never seconds: the clip follows the host's tempo. */
struct ClipNote
{
    double beat = 0.0;     // start, 0 or more
    double duration = 1.0; // more than 0
    float velocity = 0.8f; // 0..1
    float gain = 1.0f;
    std::int32_t note = 60;    // MIDI note 0..127; 128 = a hit without a pitch
    std::int32_t channel = 1;  // 1..16
    std::int32_t index = 0;    // 1-based order in which the note was read or found; 0 for restored notes
    bool flag = false;
};

/** A guide clip as the model holds it: notes ascending by beat, a loop length in beats and a name.
    Lives in the model and is touched on the message thread only; the audio thread reads the clip
    through a ClipEventTable built from it. */
struct MidiClip
{
    std::vector<ClipNote> notes;
    double lengthBeats = 4.0;
    juce::String name;
};

/** One note-on or note-off of a ClipEventTable; the defaults are the values of an empty slot. */
struct ClipEvent
{
    double beat = 0.0;
    float velocity = 0.0f; // the note's velocity for a note-on, 0 for a note-off
    std::int32_t note = 60; // 0..128
    std::int32_t channel = 1; // 1..16
    bool noteOn = false;
};

/** The guide clip as the audio thread reads it: one fixed-size block of note-on and note-off events
    sorted by beat (note-offs first at equal beats), looping every lengthBeats.

    Built off the audio thread by buildClipEventTable, never changed afterwards; handed to the audio
    thread by pointer and handed back to the message thread to be freed. An eventCount of 0 means
    no clip. Invariants: each note has 0 <= beat < lengthBeats and beat + duration <= lengthBeats;
    eventCount == 2 * noteCount. */
struct ClipEventTable
{
    static constexpr int maxEvents = 2048;
    static constexpr int maxNotes = 1024;

    std::array<ClipEvent, maxEvents> events {};
    std::array<ClipNote, maxNotes> notes {};
    std::int32_t eventCount = 0;
    std::int32_t noteCount = 0;
    double lengthBeats = 0.25; // at least 0.25
};

/** Reads a Standard MIDI File into a clip of at most 1024 notes whose length is a whole number of
    4/4 bars (4 to 4096 beats). On success clip is replaced as a whole; on failure it is left as it
    was and the result carries the message to show the user. Message thread (or any non-audio
    thread); reads the whole file (at most 2 MB) into memory. */
juce::Result readMidiClip (const juce::File& file, MidiClip& clip);

/** The bytes of a Standard MIDI File rewritten so that juce::MidiFile reads every event at its
    tick. That reader takes an escape event (F7 <length> <data>) as a one-byte message and then
    reads its length as a delta time and its data as notes, and it finds the end of a sysex event
    (F0 <length> <data>) by looking for a closing F7 rather than by the stated length, so a sysex
    packet continued by escapes runs on into the events after it. Each escape event, and each
    sysex event whose end that reader would misplace, becomes a sequencer-specific meta event
    (FF 7F) holding the same length and data at the same delta time, and its track chunk grows by
    one byte for each. Every other byte stays as it is; a track whose events cannot be walked to
    its exact end is left as it is, and so is a file whose chunks cannot be walked. */
juce::MemoryBlock withEscapesAsMetaEvents (const juce::MemoryBlock& smf);

/** Builds the audio thread's table of a clip: the first 1024 usable notes, cut at the loop end,
    with velocity, note and channel clamped into range. Always returns a table (an empty clip gives
    one with no events); throws std::bad_alloc only when memory runs out. Non-audio threads only. */
std::unique_ptr<ClipEventTable> buildClipEventTable (const MidiClip& clip);
} // namespace tier
