#pragma once

#include "engine/BlockRecords.h"
#include "model/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// The pieces of the audio callback that turn host data into the engine's plain per-block records.
// Audio thread: none of them locks, allocates or frees.
namespace tier
{
/** A tier or guide level in dB as a linear gain: exactly 0 at or below -59.9 dB. */
float levelToGain (float dB) noexcept;

/** The block's parameter record from the parameters' raw (unnormalised) values, read through the
    processor's table of cached pointers (a null pointer reads as 0, a value that is not finite as
    the parameter's default). int fields truncate toward
    zero, bool fields are raw > 0.5. In the instrument build `dry` is always 1. */
BlockParams readBlockParams (const param::CachedValues& cached, bool instrument) noexcept;

/** Every parameter's last finite raw value, in cachedSlot order. */
using LastGoodValues = std::array<float, param::numParameters>;

/** The parameters' defaults, in cachedSlot order: the last good values before any block. */
LastGoodValues defaultParameterValues() noexcept;

/** The same, where a value that is not a finite number (a broken host or state) is replaced by
    the parameter's last finite value, so that it never reaches a filter, envelope or gain. Each
    finite value read is kept in lastGood for later blocks. */
BlockParams readBlockParams (const param::CachedValues& cached, bool instrument, LastGoodValues& lastGood) noexcept;

/** The host transport of a block. Tempo is taken when finite and above 0, bounded to the song
    tempo range (minSongTempoBpm..maxSongTempoBpm), the time signature only when both numbers are above 0. Without a
   play head, a position, or a finite position in quarter notes, the block runs on freePosition (playing), which then
   advances by the block's length at the block's tempo; a valid host position leaves it unchanged. */
BlockTransport readHostTransport (juce::AudioPlayHead* playHead, double& freePosition, int numSamples,
                                  double sampleRate) noexcept;

/** Copies the note messages of a MIDI buffer, in order, into events (at most capacity): a note-on
    above velocity 0 as a note-on of velocity / 127, a note-off or a note-on of velocity 0 as a
    note-off. Other messages are skipped. Returns the number stored. */
int collectHostMidi (const juce::MidiBuffer& midi, HostMidiEvent* events, int capacity) noexcept;
} // namespace tier
