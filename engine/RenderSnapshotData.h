#pragma once

#include "analysis/SampleData.h"
#include "dsp/ModelRecords.h"
#include "engine/BlockRecords.h"

#include <array>
#include <cstdint>

namespace tier
{
constexpr int maxSnapshotSlices = 128;

/** What playback needs of one model slot, worked out in advance: the repaired region, the slices
    with their median pitch, the loop length and the root note. Frames are frames of `sample`. */
struct RenderTier
{
    std::int32_t kind = 0; // a TierKind: 0 empty, 1 sample (always with a sample), 2 the track itself
    SamplePtr sample; // sample tiers only
    StepArray steps {};
    std::int32_t start = 0; // first frame of the playable region
    std::int32_t end = 0; // end frame of the playable region (exclusive)
    std::int32_t sliceCount = 0;
    std::array<std::int32_t, maxSnapshotSlices> slices {}; // ascending, slices[0] == start
    std::array<float, maxSnapshotSlices> slicePitch {}; // median MIDI pitch, -1 unvoiced
    double loopBeats = 4.0; // region length in beats when played as a loop
    bool tempoLoop = false; // loopBeats comes from a number of bars
    float rootNote = 60.0f; // MIDI note
};

/** An immutable, self-contained copy of what the audio thread plays from.

    Built on a non-audio thread, handed to the audio thread by pointer, read there without locks
    while current or parked, and freed on the message thread; its shared sample references keep
    every sample it names alive until then. Nothing in a published snapshot changes. */
struct RenderSnapshot
{
    Pattern pattern; // length clamped to 1..64
    std::array<RenderTier, slotCount> tiers {}; // 0..3 the user's tiers, 4 the guide slot
    FillProgram fillProgram;

    /** Whether any of the five slots holds this sample (the test for voices that may go on). */
    bool holdsSample (const SampleData* s) const noexcept
    {
        if (s == nullptr)
            return false;
        for (const auto& t : tiers)
            if (t.sample.get() == s)
                return true;
        return false;
    }
};
} // namespace tier
