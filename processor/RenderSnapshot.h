#pragma once

#include "engine/RenderSnapshotData.h"
#include "model/Model.h"

#include <array>
#include <memory>

namespace tier
{
/** Builds a render snapshot from copies of the model: the pattern (length clamped to 1..64), the
    five slots and the fill program. For every sample slot the region is repaired, the slices are
    collected with their median pitch, and the loop length (at `tempo` BPM for regions of free or
    unknown length) and the root note are worked out.

    Pure: reads only its arguments, so a caller holding the model mutex may call it, and so may a
    test without a processor. Runs off the audio thread (it allocates the snapshot). */
std::unique_ptr<RenderSnapshot> makeRenderSnapshot (const Pattern& pattern,
                                                    const std::array<TierSlot, slotCount>& tiers,
                                                    const FillProgram& fillProgram, double tempo);

/** One slot of a snapshot, as makeRenderSnapshot builds it. */
RenderTier makeRenderTier (const TierSlot& tier, double tempo);

/** Median MIDI pitch of the sample's pitch track over frames [a, b), -1 when the stretch is
    unvoiced (fewer than two voiced values, or voiced values on under a third of the visited track
    frames), when it is empty, or when the sample has no usable pitch track. */
float slicePitchMedian (const SampleData& sample, std::int32_t a, std::int32_t b);
} // namespace tier
