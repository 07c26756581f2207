#pragma once

#include "dsp/BandMeter.h"
#include "dsp/OnsetDetector.h"
#include "dsp/PitchTracker.h"
#include "engine/BlockContext.h"
#include "engine/BlockRecords.h"
#include "engine/EngineRecords.h"

#include <array>
#include <cstdint>

namespace tier
{
class EngineSink;
struct ClipEventTable;

/** The guide the tiers follow, as it arrives: the track or sidechain audio with its live analysers
    (onsets, bands, pitch), the host's MIDI notes and the dropped clip's notes; which of them a
    block follows; the song key and the guide note heard so far; and the recent guide hits and
    notes that scheduling and note following look back on.

    Guide hits are handed to an EngineSink (the engine) at the input sample where they are found or
    start; hit ends become hitEnd events. Prepared on the preparing thread; everything else on the
    audio thread, without allocating. Times are engine clock samples. */
class GuideInput
{
public:
    static constexpr int mainInput = 0;
    static constexpr int sidechainInput = 1;

    /** Prepares the analysers for the rate and forgets everything heard. [preparing thread] */
    void prepare (double sampleRate, bool instrumentBuild, std::int32_t lookaheadSamples) noexcept;

    /** The guide a block follows: the page's (the track outside TIERS) or the choice, with Auto
        picking the clip when one is present, else host MIDI in the instrument or when a note-on
        arrived in this block or within 4 s before it, else the track; a missing sidechain or clip
        falls back to the track, and the instrument's track to host MIDI. */
    GuideSource chooseSource (const BlockParams& params, const HostMidiEvent* midi, int midiCount, bool clipPresent,
                              bool haveSidechain, std::int64_t blockStart) noexcept;

    /** Where inside a block Auto's choice between the track and host MIDI changes: the offset
        (1..numSamples-1) of a note-on after more than 4 s without one, or of the end of the 4 s
        the last note-on keeps MIDI followed; 0 when the choice holds for the whole block or is
        not Auto's to make. The engine splits the block there, so that track hits before a first
        note-on are still answered. Events are taken in order, a late stamp no earlier than the one
        before it, as the block consumes them. */
    int autoChoiceChangeWithin (const BlockParams& params, const HostMidiEvent* midi, int midiCount, bool clipPresent,
                                std::int64_t blockStart, int numSamples) const noexcept;

    /** The transport stopped: the held notes of the clip and of the host are forgotten (the stop
        releases every voice). A key held through the stop would otherwise keep its entry, and the
        next note-off of that key would end it and leave the key's next note sounding for ever. */
    void transportStopped() noexcept
    {
        midiHeld.fill (HeldNote {});
        clipHeld.fill (HeldNote {});
        clipFollowed = false;
    }

    /** Collects the clip's notes that start or end in the block (looped in song time). When the
        song position jumped, the clip table changed or the clip is no longer followed, the clip
        notes still held end at the block's start: their own ends will not come. */
    void collectClipHits (const BlockContext& ctx, EngineSink& sink) noexcept;

    /** One input sample i (engine clock c, song beat) of the block: feeds the pitch trackers, the
        song key, the live hit detection of each live input (the track, and the sidechain when
        present), which takes new hits from the followed one only, and the guide notes due at it.
        mono and side are the input samples; side is used only when sidechainPresent. */
    void processSample (const BlockContext& ctx, int i, std::int64_t c, double beat, float mono, float side,
                        bool sidechainPresent, const HostMidiEvent* midi, int midiCount, EngineSink& sink) noexcept;

    /** Resets the guide-note cursors of a block (call before the block's first processSample). */
    void beginBlock() noexcept
    {
        nextMidi = 0;
        nextClipHit = 0;
    }

    /** One input sample of guide audio of an analyser instance (mainInput, sidechainInput): finds
        live hits (unless takeNewHits is false) and hands them to the sink once their band and pitch
        are known; ends the open hit when it has decayed. */
    void detectLiveHits (std::int64_t position, int instance, const BlockContext& ctx, float sample, double beat,
                         EngineSink& sink, bool takeNewHits = true) noexcept;

    /** True while a hit of the instance waits for its answer or its end. */
    bool hitsInFlight (int instance) const noexcept;

    /** Notes a guide hit (note -1 none) for the histories and, while the guide is host MIDI or the
        clip, for the song key. */
    void recordGuideHit (std::int64_t time, int note, float strength) noexcept;

    /** The guide the latest block followed. */
    GuideSource currentSource() const noexcept { return source; }

    /** The latest guide hit time at most maxAge before reference (not after it); false if none. */
    bool latestHitWithin (std::int64_t reference, std::int64_t maxAge, std::int64_t& found) const noexcept;

    /** The same, with the hit's strength. */
    bool latestHitWithin (std::int64_t reference, std::int64_t maxAge, HitTime& found) const noexcept;

    /** Whether a guide hit with its onset in [from, to] is known: handed on already, or found in
        the audio and waiting for its dispatch. */
    bool hitBetween (std::int64_t from, std::int64_t to) const noexcept;

    /** How long after its onset every hit of a guide is known: the onset detector's look-back for
        audio, nothing for notes. */
    std::int64_t hitLatency (GuideSource guide) const noexcept;

    /** The note of the latest guide note at or before limit, -1 when none. */
    int latestNoteUpTo (std::int64_t limit) const noexcept;

    /** Guide pitch of the main tracker at an input position, else the guide note. */
    float guidePitchAt (std::int64_t position) const noexcept;

    /** The median of the main tracker's confident pitches (MIDI note; 60 until heard). */
    std::int32_t guideNote() const noexcept { return guideNoteValue; }

    /** The song key found in what the guide played: 0..11 major, 12..23 minor, -1 none yet. Audio
        whose held notes fit no key well enough (drums) leaves the last key as it was. */
    std::int32_t detectedKey() const noexcept { return detectedKeyValue; }

    /** The song key and the guide note as they stood when the input reached render time t plus
        the look-ahead: the input sample that leaves the engine with the output at t. The input
        runs a whole host block ahead of the output it makes, so the newest values would move a
        change to wherever the host's block ends. */
    std::int32_t detectedKeyForRender (std::int64_t t) const noexcept { return keyMarkFor (t).key; }

    /** Guide pitch of the main tracker at render time t, else the guide note as it stood then
        (see detectedKeyForRender). */
    float guidePitchForRender (std::int64_t t) const noexcept;

    /** The song-key histogram's weight of pitch class pc (0..11). */
    float keyWeight (int pc) const noexcept { return keyChroma[(std::size_t) pc]; }

    /** The main tracker's latest pitch (MIDI note, -1 none). */
    float trackerPitch() const noexcept { return analysers[mainInput].pitch.pitch; }

    /** The band meter of an analyser instance (mainInput, sidechainInput), as it stands. */
    const BandMeter& bandMeter (int instance) const noexcept { return analysers[(std::size_t) (instance & 1)].bands; }

    /** Input samples between two song-key updates. */
    std::int32_t hopPeriod() const noexcept;

    /** Engine clock of the latest host note-on (longAgo when none since prepare). */
    std::int64_t lastMidiNoteOn() const noexcept { return lastNoteOn; }

    /** The hit id a sounding host (fromClip false) or clip note holds, -1 when it is not held. */
    std::int32_t heldSerial (bool fromClip, int note) const noexcept;

private:
    struct Analyser
    {
        OnsetDetector onsets;
        PitchTracker pitch;
        BandMeter bands;
        OpenHit open;
    };

    // Guide notes of host MIDI and the clip: collected at block start, consumed per input sample.
    struct ClipHit
    {
        std::int32_t offset = 0;
        std::int32_t note = 0;
        float velocity = 0.0f;
        bool noteOn = false;
    };
    static constexpr int maxClipHits = 128;

    void consumeGuideNotes (const BlockContext& ctx, int i, std::int64_t c, double beat, const HostMidiEvent* midi,
                            int midiCount, EngineSink& sink) noexcept;
    void songKeyUpdate (const BlockContext& ctx, std::int64_t c) noexcept;
    void dropBandWatches (int instance, std::int64_t before) noexcept;
    bool laterOnsetPending (int instance, std::int64_t onset) const noexcept;

    double sampleRate = 48000.0;
    bool instrument = false;
    std::int32_t lookahead = 0;
    GuideSource source = GuideSource::track;

    std::array<Analyser, 2> analysers {};
    std::array<PendingHit, maxPendingHits> pendingHits {};
    std::int32_t pendingHitCount = 0;

    // Where the song last jumped back (a host's loop wrap or a locate): the first input sample
    // after the jump, and where the block before it began. A host that carries its block past a
    // loop's end reports the samples after the end at song positions beyond it while it plays the
    // loop's start there, and only its next block tells.
    std::int64_t songJumpBackAt = -1;
    std::int64_t blockBeforeJumpBack = -1;
    std::int64_t blockStartClock = -1, previousBlockStart = -1;
    double blockStartBeat = 0.0;
    std::int64_t lastSongClock = -1; // the last sample heard while the song played, and its beat
    double lastSongBeat = 0.0;

    // A hit answered before its band time (no look-ahead) is heard again once the full band time
    // has passed: a kick or snare may turn out to hold a hat that struck a few ms after it, or to be
    // a hat whose first moment sounded like a drum, and a hit answered as a hat a kick or snare
    // struck a few ms after the hat; the hat or drum found then is answered too. A drum without a
    // hat is listened to a little longer, for a hat that joins it later still, and a hat for a drum
    // struck behind it (heard for a band time of its own once it begins). The full decision
    // also teaches the meter this guide's kit, both for itself and for the decisions at the onset.
    struct BandWatch
    {
        std::int64_t onset = 0;
        std::int64_t due = 0;
        double beat = 0.0;
        float strength = 0.0f;
        std::int32_t hitId = -1;
        std::uint8_t band = 0; // the band the hit was answered as
        std::uint8_t instance = 0;
        bool mayJoin = false; // a late hat or drum may still join the answer
        bool lateHat = false; // past the band time, listening for a hat that joins a drum
        bool lateDrum = false; // past the band time, listening for a drum that joins a hat
        float airAtBand = 0.0f; // the meter's air energy at the band time
        float lowAtBand = 0.0f, trebleAtBand = 0.0f; // and its energy below and above 1 kHz
        std::int64_t drumFrom = -1; // where a drum joining a hat was first heard
        EarlyLook attack;
    };
    std::array<BandWatch, maxPendingHits> bandWatches {};
    std::int32_t bandWatchCount = 0;

    std::array<HeldNote, maxHeldNotes> midiHeld {};
    std::array<HeldNote, maxHeldNotes> clipHeld {};
    std::array<ClipHit, maxClipHits> clipHits {};
    std::int32_t clipHitCount = 0;
    std::int32_t nextMidi = 0;
    std::int32_t nextClipHit = 0;
    bool clipFollowed = false; // the previous block played the clip
    double clipNextBeat = 0.0; // song position where the previous block's clip window ended
    const ClipEventTable* clipTableSeen = nullptr;
    std::int64_t lastNoteOn = longAgo;

    std::array<HitTime, hitHistorySize> hitTimes {};
    std::int32_t hitTimeCount = 0;
    std::int32_t hitTimeWrite = 0;
    std::array<NoteHit, hitHistorySize> noteHits {};
    std::int32_t noteHitCount = 0;

    std::int32_t guideNoteValue = 60;
    std::array<float, 64> pitchRing {};
    std::int32_t pitchRingCount = 0;
    std::int32_t pitchRingPos = 0;
    std::int32_t hopSampleCounter = 0;
    std::int32_t chromaUpdates = 0;
    std::array<float, 12> keyChroma {};
    std::int32_t detectedKeyValue = -1;

    // The latest changes of the song key and the guide note, each with the input clock it took
    // effect at; a host block holds only a few.
    struct KeyMark
    {
        std::int64_t from = 0;
        std::int32_t key = -1;
        std::int32_t note = 60;
    };
    static constexpr int keyMarkCount = 16;
    std::array<KeyMark, keyMarkCount> keyMarks {};
    std::int32_t keyMarksKept = 0;
    std::int32_t keyMarkNewest = 0;
    void markKeyChange (std::int64_t c) noexcept;
    KeyMark keyMarkFor (std::int64_t renderTime) const noexcept;
    float trackedPitchAt (std::int64_t position) const noexcept;
};
} // namespace tier
