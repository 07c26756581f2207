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

/** The guide clip an audio guide's hits make: one note per onset (its note the median pitch of
    the hit, 128 when unvoiced), in beats of the sample's bar length, or of `tempo` BPM when it has
    none; the clip's length in whole bars from 4 to 256 beats. */
MidiClip clipFromHits (const SampleData& sample, double tempo);

/** Whether the guide slot holds an audio guide of no bar length: its audio plays at its own speed,
    so its hits fall on other beats at another tempo. */
bool guideClipFollowsTempo (const TierSlot& guide);

/** The clip the tiers follow: for an audio guide of no bar length the one its hits make at
    `tempo` (the tempo its heard loop is worked out at), else the stored clip. Off the audio thread. */
MidiClip playedGuideClip (const MidiClip& stored, const TierSlot& guide, double tempo);

/** Median MIDI pitch of the sample's pitch track over frames [a, b), -1 when the stretch is
    unvoiced (fewer than two voiced values, or voiced values on under a third of the visited track
    frames), when it is empty, or when the sample has no usable pitch track. */
float slicePitchMedian (const SampleData& sample, std::int32_t a, std::int32_t b);
} // namespace tier
