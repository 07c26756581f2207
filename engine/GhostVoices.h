#pragma once

#include "engine/BlockContext.h"
#include "engine/EventQueue.h"
#include "engine/GhostVoice.h"

#include <array>
#include <cstdint>

namespace tier
{
class DelayedTrack;
class GuideInput;

/** The 32 ghost voices: short replays of the delayed track itself (roll ghost notes, and the sound
    of a tier that is the track), started by ghostStart events and mixed per sub-block.

    Audio thread only, except reset() (preparing thread); nothing allocates. Times are render-side
    engine clock samples; sources are positions of the delayed track. */
class GhostVoices
{
public:
    /** Every ghost idle; the rate turns the queued envelope times into per-sample steps. */
    void reset (double sampleRate) noexcept;

    /** Starts the ghost of a ghostStart event at render time r: a free voice, else the quietest
        one that is not held; a reverse ghost needs 64 samples of written track behind its source
        and is refused (nothing changes) without them. */
    void start (const EngineEvent& e, std::int64_t r, const DelayedTrack& track, const GuideInput& guide) noexcept;

    /** Adds n frames from renderTime into mixL/mixR; true when any ghost was active. A held ghost
        of a slot that is no longer a live track tier lets go. */
    bool render (std::int64_t renderTime, int n, const BlockContext& ctx, const DelayedTrack& track,
                 const GuideInput& guide, float* mixL, float* mixR) noexcept;

    /** Releases the ghosts of a slot that carry id as their voice or hold id. */
    void releaseById (int slot, std::int32_t id) noexcept;

    /** Retunes the running ghosts with voice id voiceId towards targetNote; a holdId >= 0 becomes
        the hit whose end releases them. */
    void retune (std::int32_t voiceId, float targetNote, std::int32_t holdId) noexcept;

    /** The transport stopped: every active ghost releases within 12 ms. */
    void stopAll() noexcept;

    /** Whether a held ghost with this voice id sounds and is not releasing. */
    bool heldRunning (std::int32_t voiceId) const noexcept;

    int activeCount() const noexcept;

    const GhostVoice& voice (int i) const noexcept { return ghosts[(std::size_t) i]; }

private:
    std::array<GhostVoice, ghostVoiceCount> ghosts {};
    double rate = 48000.0;
};
} // namespace tier
