#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

// The plain records the audio callback fills for the engine on every host block. They live on the
// audio thread's stack (the MIDI events in an array preallocated by the processor) and are read by
// the engine only for the duration of one Engine::process call.
namespace tier
{
/** The tempi the song position follows, BPM. The host's own tempo moves its position from block to
    block, so inside a block the position moves at that tempo too, however far it lies from the
    range the sounds are made for: hosts run from 1 BPM (the slowest any lets a song be set to) to
    999 BPM. The bounds only keep a broken host's figure from dividing by zero or making a beat
    longer than the engine's counters and the track's history are meant for. */
constexpr double minSongTempoBpm = 1.0;
constexpr double maxSongTempoBpm = 1000.0;

/** The tempo the song position moves at for a host tempo: within the bounds above, or 120 BPM for
    one that is not a tempo at all (not finite, zero or below). */
inline double songTempoOf (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm > 0.0 ? std::clamp (bpm, minSongTempoBpm, maxSongTempoBpm) : 120.0;
}

/** The host transport of one block. */
struct BlockTransport
{
    bool valid = true;
    bool playing = false; // true as well when the block runs on the free-running position
    double ppq = 0.0; // position of the block start, quarter notes
    double bpm = 120.0; // beats per minute
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
    // Where the host's bar lines fall: at barPhase plus whole bars of the current meter, in
    // [0, bar length). A meter change in the middle of a song moves them off multiples of the bar
    // counted from position 0; a host that does not report its last bar start leaves 0.
    double barPhase = 0.0;
    // The host's loop, where it reports one: whether it says at all (loopKnown), whether the loop
    // plays, and its span [loopStart, loopEnd) in quarter notes.
    bool loopKnown = false;
    bool looping = false;
    double loopStart = 0.0, loopEnd = 0.0;
};

/** One host MIDI note message of the block. */
struct HostMidiEvent
{
    std::int32_t sample = 0; // sample offset within the block, as the host gives it
    std::int32_t note = 0; // 0..127, allNotesOff or allSoundOff
    float velocity = 0.0f; // velocity / 127 for a note-on, 0 for a note-off
    bool noteOn = false;
};

/** The note of a note-off that releases every held note: a host's or keyboard's all-notes-off. */
constexpr std::int32_t allNotesOff = -1;

/** All-sound-off, a host's panic: it releases every held note as allNotesOff does and also
    silences whatever still sounds, one-shots and ghost notes that no note holds. */
constexpr std::int32_t allSoundOff = -2;

constexpr int maxHostMidiEvents = 512;

/** The per-block values of one voice row: tiers 0..3 from their parameters, row 4 the guide clip. */
struct SlotParams
{
    bool on = false;
    bool notes = false;
    bool fold = false;
    bool reverse = false;
    bool keyMatch = false;
    std::int32_t trig = 0;
    std::int32_t play = 0;
    std::int32_t warp = 0;
    std::int32_t order = 0;
    std::int32_t band = 0;
    float gain = 0.0f; // linear
    float pan = 0.0f; // -1..1
    float pitch = 0.0f; // semitones, fine tuning included
    float attack = 0.0f; // seconds
    float release = 0.0f; // seconds
    float length = 0.0f;
    float tone = 0.0f;
    float start = 0.0f;
    float tune = 0.0f;
    float formant = 0.0f;
    float glide = 0.0f; // seconds
};

/** The most frames the engine renders in one go: host blocks are cut into sub-blocks of at most
    this many, so every per-sub-block buffer has this fixed size. */
constexpr int maxSubBlockFrames = 256;

constexpr int tierCount = 4; // the user's tiers, slots 0..3
constexpr int slotCount = 5; // the tiers and the guide-clip slot
constexpr int guideSlot = 4;

/** The global and per-slot parameter values of one block, already in the units the engine uses. */
struct BlockParams
{
    std::int32_t mode = 0; // page: 0 TIERS, 1 ROLL, 2 FILL
    float mix = 1.0f;
    float dry = 1.0f;
    float outputDb = 0.0f;
    float sense = 0.5f;
    float swing = 0.0f;
    float width = 0.0f;
    std::int32_t guide = 0; // 0 Auto, 1 Track, 2 MIDI in, 3 Clip, 4 Sidechain
    bool guideHear = false;
    std::int32_t keyRoot = -1; // -1 automatic, 0..11 C..B
    std::int32_t scale = 0; // choice index, 0 automatic
    std::array<SlotParams, slotCount> slots {};
    float roll = 0.0f;
    float rollTone = 0.0f;
    float rollPitch = 0.0f;
    float rollDecay = 0.0f;
    float humanize = 0.0f;
    std::int32_t rollStyle = 0;
    float fillAmount = 0.0f;
    float fillBeats = 1.0f; // the fill's length in quarter notes, when fillLengthBars is 0
    std::int32_t fillLengthBars = 0; // the fill's length in the host's bars; 0 when counted in fillBeats
    std::int32_t fillBars = 1;
    bool fillAll = false;
    std::int32_t seed = 0;
};
} // namespace tier
