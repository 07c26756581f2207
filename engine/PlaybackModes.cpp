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

    if (modes.kind == TierKind::track)
    {
        modes.play = slot.play == 0 ? PlayMode::hit : static_cast<PlayMode> (slot.play);
        modes.warp = static_cast<WarpMode> (slot.warp);
        return modes;
    }
    if (modes.kind != TierKind::sample || tier.sample == nullptr)
        return modes;

    const SampleData& sample = *tier.sample;
    const auto play = static_cast<PlayMode> (slot.play != 0 ? slot.play : sample.autoPlay);
    auto warp = static_cast<WarpMode> (slot.warp != 0 ? slot.warp : sample.autoWarp);
    if (slot.reverse)
        warp = WarpMode::repitch;

    const bool gate = play == PlayMode::gate;
    const bool slicedTempoLoop = tier.tempoLoop && tier.sliceCount >= 2;
    if (warp == WarpMode::beats && !(gate && slicedTempoLoop))
        warp = WarpMode::repitch;
    if (warp == WarpMode::slice && (!hasShiftBank (sample) || (gate && !slicedTempoLoop)))
        warp = sample.tonal ? WarpMode::tones : WarpMode::complex;
    if (warp == WarpMode::tones && sample.pitchMarks.size() < 4)
        warp = WarpMode::repitch;
    if (warp < WarpMode::repitch || warp > WarpMode::slice)
        warp = WarpMode::repitch;

    modes.play = play;
    modes.warp = warp;
    return modes;
}
} // namespace tier
