#pragma once

#include "engine/BlockRecords.h"
#include "engine/EnvelopeHistory.h"
#include "engine/PlaybackModes.h"
#include "engine/TrackHit.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace tier
{
/** What the audio thread publishes for other threads, and the LEARN hand-over.

    The engine writes everything here on the audio thread, once per block or sub-block, with
    relaxed stores unless a field says otherwise; the editor and the processor's service read it
    from the message thread. The message thread also arms a LEARN take (learnState idle -> armed)
    and drains the two FIFOs; the audio thread is their only producer. */
struct EngineTelemetry
{
    EngineTelemetry() { reset (GuideSource::track); }

    // LEARN hand-over: the audio thread starts and ends the recording, the message thread arms a
    // take and collects what it heard.
    std::atomic<LearnState> learnState { LearnState::idle };
    std::atomic<bool> learnTakeDone { false };
    LearnFifo learnFifo;

    // Hits for the editor's hit list.
    HitFifo hitFifo;

    // Display envelopes of the track (input) and the output.
    EnvelopeHistory trackEnvelope;
    EnvelopeHistory outputEnvelope;

    // Block status.
    std::atomic<double> shownPosition { 0.0 }; // quarter notes at the block start
    std::atomic<double> tempo { 120.0 }; // host tempo clamped to 20..400, BPM
    std::atomic<double> shownBeatsPerBar { 4.0 }; // the host's bar in quarter notes, as the song grid counts it
    std::atomic<double> shownBarPhase { 0.0 }; // where the host's bar lines fall, as the fill cycles count them
    std::atomic<bool> shownPlaying { false };
    std::atomic<std::int32_t> shownKey { -1 };
    std::atomic<std::int32_t> activeVoiceCount { 0 };
    std::atomic<GuideSource> guideMode { GuideSource::track };
    std::atomic<float> guidePitch { -1.0f };
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };

    // Per slot: play position 0..1 (-1 while silent), level, peak and the slice last started.
    std::array<std::atomic<float>, slotCount> tierDisplayPosition;
    std::array<std::atomic<float>, slotCount> tierDisplayLevel;
    std::array<std::atomic<float>, slotCount> tierDisplayPeak;
    std::array<std::atomic<std::int32_t>, slotCount> currentSlice; // -1 none

    // Active tier voices whose sample the current snapshot no longer holds: the processor frees a
    // replaced snapshot only when this reaches 0 (stored with release ordering).
    std::atomic<std::int32_t> staleVoiceCount { 0 };

    /** Clears the envelopes and the per-slot displays, shows nothing playing (showIdle) and `guide`
        as the guide; the LEARN state, the FIFOs, the position, tempo, meter and key are left as
        they are. [preparing thread] */
    void reset (GuideSource guide) noexcept
    {
        trackEnvelope.clear();
        outputEnvelope.clear();
        for (int k = 0; k < slotCount; ++k)
            currentSlice[(std::size_t) k].store (-1, std::memory_order_relaxed);
        showIdle();
        staleVoiceCount.store (0, std::memory_order_relaxed);
        guideMode.store (guide, std::memory_order_relaxed);
    }

    /** Shows that no block runs through the engine: no voice, no playing song, every slot silent
        and the meters at rest. What the last block published would otherwise stay on show while
        the host bypasses the instrument or has released it. Atomics only. [any thread] */
    void showIdle() noexcept
    {
        activeVoiceCount.store (0, std::memory_order_relaxed);
        shownPlaying.store (false, std::memory_order_relaxed);
        inputPeak.store (0.0f, std::memory_order_relaxed);
        outputPeak.store (0.0f, std::memory_order_relaxed);
        for (int k = 0; k < slotCount; ++k)
            showSilent (k);
    }

    /** Shows slot k as silent. [audio thread] */
    void showSilent (int k) noexcept
    {
        tierDisplayPosition[(std::size_t) k].store (-1.0f, std::memory_order_relaxed);
        tierDisplayLevel[(std::size_t) k].store (0.0f, std::memory_order_relaxed);
        tierDisplayPeak[(std::size_t) k].store (0.0f, std::memory_order_relaxed);
    }
};
} // namespace tier
