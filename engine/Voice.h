#pragma once

#include "analysis/SampleData.h"
#include "dsp/SincKernels.h"
#include "engine/EngineRecords.h"
#include "engine/PlaybackModes.h"
#include "engine/TimeStretchUnit.h"
#include "engine/ToneVoice.h"

#include <cstdint>

namespace tier
{
/** How a voice turns its sample into sound. */
enum class VoiceKind : std::uint8_t
{
    resample = 0, // windowed-sinc read at a playback ratio (pitch and speed together)
    tones = 1, // pitch-synchronous TONES engine (pitch without speed)
    complex = 2, // spectral stretch engine
    bank = 3 // one of the sample's pre-shifted copies, read at its own speed
};

/** One voice of a tier row. Audio thread only. The sample pointer does not own: a replaced render
    snapshot is kept alive until no voice plays a sample only it holds. Positions and regions are
    frames of the sample; rate is sample frames per output frame; envelope steps are per output
    frame. Defaults are what every allocation resets a voice to. */
struct Voice
{
    std::uint8_t active = 0;
    std::uint8_t releaseRequested = 0; // note-off, hit end: the envelope releases
    std::uint8_t looping = 0; // the row's gated loop voice (else a hit voice)
    std::uint8_t reverse = 0;
    std::uint8_t wraps = 0; // a resampled loop that reads on across its turn instead of ending there
    VoiceKind kind = VoiceKind::resample;
    std::uint8_t engineSlot = 0; // tones/complex: which of the row's two engines; bank: index 0..14
    const SampleData* sample = nullptr;
    std::int32_t noteId = -1;
    double position = 0.0;
    double rate = 1.0;
    double stretch = 1.0;
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::int32_t fadeCountdown = 0; // frames left of the short fade-out, 0 none
    std::int32_t fadeFrames = 1; // length of that fade and of the region edge fades
    std::int32_t slice = -1;
    float envelope = 0.0f;
    float attackStep = 1.0f;
    float releaseCoef = 0.99f;
    float gain = 1.0f;
    float semitones = 0.0f;
    float targetNote = -1.0f;
};

/** One tier slot's eight voices and the per-row state of gating, pitch, slicing, filtering and
    smoothing. Written by the event dispatch (held ids, gate level, pitch targets, hit count) and by
    the tier render; audio thread only. The voices past the first voiceCount only finish the fade
    of a voice that a new start took the place of, so at most eight voices play at once while the
    one that gave way still fades out instead of stopping dead. */
struct TierVoices
{
    static constexpr int voiceCount = 8; // voices that new starts take
    static constexpr int fadeSlotCount = 2; // further voices that only fade out
    static constexpr int allSlotCount = voiceCount + fadeSlotCount;

    Voice voices[allSlotCount] {};
    std::int32_t heldIds[voiceCount] {};
    std::int32_t heldCount = 0;
    float gateLevel = 0.0f;
    float heldLevel = 1.0f;
    float pitchTarget = 0.0f;
    float pitchNow = 0.0f;
    float loopTargetNote = -1.0f;
    std::uint8_t pitchLatched = 0;
    std::int32_t hitCount = 0;
    std::int64_t lastHitTime = longAgo;
    std::int64_t lastCycle = -1;
    std::int32_t lastSlice = -1;
    std::int32_t lastBank = -1;
    std::int32_t loopVoice = -1;
    double freeBeat = 0.0;
    std::uint8_t freeBeatValid = 0;
    float filterState[4] {};
    float smoothedGain = -1.0f;
    float smoothedTone = 0.0f;
    float smoothedPan = 0.0f;
    std::int64_t lastActive = longAgo;

    /** Back to the prepared state: every voice idle, every field its default. */
    void reset() noexcept { *this = TierVoices {}; }

    int activeCount() const noexcept
    {
        int n = 0;
        for (const Voice& v : voices)
            n += v.active != 0 ? 1 : 0;
        return n;
    }
};

/** What a row's voices use besides the row: its two TONES engines, its two time-stretch units
    (a COMPLEX voice plays resampled when either is missing or unavailable) and the output rate. */
struct VoiceEngines
{
    ToneVoice* tones[2] { nullptr, nullptr };
    TimeStretchUnit* complex[2] { nullptr, nullptr };
    double sampleRate = 48000.0;
    std::int64_t renderTime = 0; // the engine's output frame of the block being rendered
};

/** What a voice start takes from the slot's parameters. Times in seconds. */
struct VoiceSlotSettings
{
    bool reverse = false;
    float attack = 0.0f;
    float release = 0.0f;
};

/** Bank index 0..14 for a pitch in semitones: rounded, folded by octaves into -7..7, plus 7
    (the copy at index s is shifted by s - 7 semitones). */
int bankIndexForSemitones (float semitones) noexcept;

/** Takes a voice of the row for a new start: for TONES and COMPLEX one of the row's two engines
    (silencing the voice that held it, wherever it sounds; of two fading voices the one nearest the
    end of its fade), then the first idle one of the first voiceCount slots, else the quietest of
    them (envelope x gain, a tenth for a voice already fading; the lower index on a tie). A voice
    taken that way moves to a fade slot and fades out from where it is; with both fade slots busy
    the fade nearest its end stops there. The voice returned is reset to its defaults with kind and
    engine set. */
Voice& allocVoice (TierVoices& row, VoiceKind kind) noexcept;

/** Whether both of the row's engines of a TONES or COMPLEX kind are held, at least one of them by
    a voice fading out: a start now would cut a voice off, while waiting at most that fade's 3 ms
    frees an engine. False for the other kinds, which need no engine. */
bool engineFreesSoon (const TierVoices& row, VoiceKind kind) noexcept;

/** Starts the short fade-out of every active voice whose looping flag equals looping, that is not
    already fading and whose id is not -2. */
void releaseVoices (TierVoices& row, bool looping) noexcept;

/** Where a continuous loop voice starts: the loop's region, the source position in step with the
    song, how far the source wraps (0: it does not), the resampled read rate, and whether the song
    position wraps inside the region (a loop fitted to its region) rather than running past its end. */
struct LoopPlacement
{
    int regionStart = 0;
    int regionEnd = 0;
    double position = 0.0;
    double loopLength = 0.0;
    double readRate = 1.0;
    bool wrapsInRegion = false;
};

/** Whether a resampled loop so placed reads on across its turn instead of ending there: a loop
    fitted to its bars whose region's end runs on into its start (loopEndsMeet). */
bool goesRoundItsRegion (const SampleData& sample, const LoopPlacement& placement) noexcept;

/** The source frame at which a looping TONES engine stops its grains: the region's end, so that
    nothing past it sounds, unless the loop wraps inside the region, when the engine runs on and is
    moved back to the start at each turn. */
int toneLoopEnd (const LoopPlacement& placement) noexcept;

/** Starts one voice on a region of a sample; returns it, or null when nothing started (no sample,
    or a clamped region under 8 frames). The voice plays resampled when reversed and for Repitch,
    Beats or anything unknown, through a TONES engine for Tones, a stretch unit for Complex and the
    sample's shift bank for Slice. With a placement the voice (and its engine, started once) takes
    the loop's region and position in place of start..end. */
Voice* startVoice (TierVoices& row, const VoiceEngines& engines, const SampleData* sample,
                   const VoiceSlotSettings& slot, WarpMode warp, int start, float semitones, float targetNote,
                   float gain, double stretch, int end, int noteId, bool looping, int slice,
                   const LoopPlacement* placement = nullptr) noexcept;

/** Adds up to 256 frames of a voice into left/right; the voice goes idle when its envelope, fade
    or region ends inside the call. tune and formant go to the TONES and COMPLEX engines. */
void renderVoice (Voice& voice, const VoiceEngines& engines, int frames, float* left, float* right, float tune,
                  float formant) noexcept;
} // namespace tier
