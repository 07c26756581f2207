// The engine's voice rows: reset, counting for the snapshot hand-over, fading voices whose sample a
// new snapshot no longer holds, and the per-row entry points to the voice allocation, start,
// release and render. Audio thread, except resetVoices (prepare).
#include "engine/Engine.h"

namespace tier
{
// Each row owns two neighbouring tone voices, so row 3 gets 6 and 7. Two units let a new voice
// start on one while the old one still uses the other.
VoiceEngines Engine::voiceEngines (int tier) noexcept
{
    VoiceEngines e;
    const int row = std::clamp (tier, 0, slotCount - 1);
    e.tones[0] = &toneVoices[(std::size_t) (2 * row)];
    e.tones[1] = &toneVoices[(std::size_t) (2 * row + 1)];
    e.sampleRate = sampleRate;
    return e;
}

void Engine::resetVoices() noexcept
{
    (void) sharedReadFilters(); // built here, on the preparing thread, if construction did not already
    for (TierVoices& row : rows)
        row.reset();
    for (GhostVoice& g : ghosts)
        g = GhostVoice {};
    for (int i = 0; i < 2 * slotCount; ++i)
    {
        // Dropping the pointer and marking the unit done leaves no tone voice reading a sample
        // from before the reset.
        toneVoices[(std::size_t) i].sample = nullptr;
        toneVoices[(std::size_t) i].done = 1;
    }
}

// A null snapshot holds nothing, so every active voice then counts as stale. Ghosts are counted
// but not tested against the snapshot.
void Engine::countVoices (const RenderSnapshot* snapshot, int& activeGhosts, int& activeTierSlots,
                          int& staleTierSlots) const noexcept
{
    activeGhosts = 0;
    activeTierSlots = 0;
    staleTierSlots = 0;
    for (const GhostVoice& g : ghosts)
        activeGhosts += g.active ? 1 : 0;
    for (const TierVoices& row : rows)
        for (const Voice& v : row.voices)
        {
            if (v.active == 0)
                continue;
            ++activeTierSlots;
            if (snapshot == nullptr || !snapshot->holdsSample (v.sample))
                ++staleTierSlots;
        }
}

void Engine::fadeVoicesMissingFrom (const RenderSnapshot* snapshot) noexcept
{
    // A voice already fading is left alone, so repeated calls do not prolong its fade. Until it
    // stops, countVoices still reports it as stale.
    for (TierVoices& row : rows)
        for (Voice& v : row.voices)
            if (v.active != 0 && (snapshot == nullptr || !snapshot->holdsSample (v.sample)) && v.fadeCountdown <= 0)
                v.fadeCountdown = v.fadeFrames;
}

Voice& Engine::allocVoice (int tier, VoiceKind kind) noexcept
{
    // The namespace qualifier is needed here and below: an unqualified name would find this member
    // itself, not the free function that works on a row.
    return tier::allocVoice (rows[(std::size_t) std::clamp (tier, 0, slotCount - 1)], kind);
}

void Engine::releaseVoices (int tier, bool looping) noexcept
{
    tier::releaseVoices (rows[(std::size_t) std::clamp (tier, 0, slotCount - 1)], looping);
}

Voice* Engine::startVoice (int tier, const SampleData* sample, const SlotParams& slot, int warp, int start,
                           float semitones, float targetNote, float gain, double stretch, int end, int noteId,
                           bool looping, int slice) noexcept
{
    const int row = std::clamp (tier, 0, slotCount - 1);
    // Voices receive just three of the slot's settings; the clamped row picks both the voices and
    // their tone units, so the two always match.
    return tier::startVoice (rows[(std::size_t) row], voiceEngines (row), sample,
                             VoiceSlotSettings { slot.reverse, slot.attack, slot.release }, warp, start, semitones,
                             targetNote, gain, stretch, end, noteId, looping, slice);
}

void Engine::renderVoice (int tier, Voice& voice, int frames, float* left, float* right, float tune,
                          float formant) noexcept
{
    tier::renderVoice (voice, voiceEngines (tier), frames, left, right, tune, formant);
}
} // namespace tier
