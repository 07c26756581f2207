/*
 * Turns a slot's raw choice indices and the sample it holds into the modes it plays with. Track
 * slots and slots without a sample leave early. For a sample, the warp is narrowed step by step,
 * each test working on what the one before left, so their order matters.
 */
#include "engine/PlaybackModes.h"

namespace tier
{
bool hasShiftBank (const SampleData& sample) noexcept
{
    for (const auto& b : sample.shiftBank)
        if (!b.empty())
            return true;
    return false;
}

SlotModes resolveSlotModes (const SlotParams& slot, const RenderTier& tier) noexcept
{
    SlotModes modes;
    modes.kind = tierKindOf (tier);
    modes.rhythm = rhythmSourceOf (slot);

    const auto chosenPlay = static_cast<PlayMode> (slot.play);
    const auto chosenWarp = static_cast<WarpMode> (slot.warp);
    if (modes.kind == TierKind::track)
    {
        modes.play = chosenPlay == PlayMode::automatic ? PlayMode::hit : chosenPlay;
        modes.warp = chosenWarp;
        return modes;
    }
    if (modes.kind != TierKind::sample || tier.sample == nullptr)
        return modes;

    // A sample's own choices are the analysis's: play and warp choice indices like the slot's.
    const SampleData& sample = *tier.sample;
    const auto play = chosenPlay != PlayMode::automatic ? chosenPlay : static_cast<PlayMode> (sample.autoPlay);
    auto warp = chosenWarp != WarpMode::automatic ? chosenWarp : static_cast<WarpMode> (sample.autoWarp);
    // Set before the tests below, which all leave Repitch as it is.
    if (slot.reverse)
        warp = WarpMode::repitch;

    const bool gate = play == PlayMode::gate;
    const bool slicedTempoLoop = tier.tempoLoop && tier.sliceCount >= 2;
    if (warp == WarpMode::beats && !(gate && slicedTempoLoop))
        warp = WarpMode::repitch;
    // Must run before the pitch mark test: a tonal sample on Slice with no shift bank and three
    // marks becomes Tones here, then Repitch.
    if (warp == WarpMode::slice && (!hasShiftBank (sample) || (gate && !slicedTempoLoop)))
        warp = sample.tonal ? WarpMode::tones : WarpMode::complex;
    if (warp == WarpMode::tones && sample.pitchMarks.size() < 4)
        warp = WarpMode::repitch;
    // Also catches an Automatic that came from the sample's own choice.
    if (warp < WarpMode::repitch || warp > WarpMode::slice)
        warp = WarpMode::repitch;

    modes.play = play;
    modes.warp = warp;
    return modes;
}
} // namespace tier
