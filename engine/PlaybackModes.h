#pragma once

#include "engine/BlockRecords.h"
#include "engine/RenderSnapshotData.h"

#include <cstdint>

// The modes a block and its slots play in, as types. The records the processor fills (BlockParams,
// SlotParams, RenderTier) carry the raw choice indices; the engine turns them into these once per
// block and compares nothing else.
namespace tier
{
/** What a slot holds (RenderTier::kind). */
enum class TierKind : std::int32_t
{
    empty = 0,
    sample = 1,
    track = 2 // the delayed track itself, replayed by ghost voices
};

/** "Rhythm from" (SlotParams::trig): what makes a tier play. */
enum class RhythmSource : std::int32_t
{
    free = 0,
    guide = 1,
    pattern = 2,
    patternOnHits = 3,
    patternInGaps = 4
};

/** "Play" (SlotParams::play). Automatic takes the sample's own choice. */
enum class PlayMode : std::int32_t
{
    automatic = 0,
    gate = 1,
    chop = 2,
    hit = 3
};

/** "Warp" (SlotParams::warp). Automatic takes the sample's own choice. */
enum class WarpMode : std::int32_t
{
    automatic = 0,
    repitch = 1,
    beats = 2,
    tones = 3,
    complex = 4,
    slice = 5
};

/** "Chop order" (SlotParams::order): which slice a Chop hit plays. */
enum class ChopOrder : std::int32_t
{
    inOrder = 0,
    songPosition = 1,
    byNote = 2,
    random = 3
};

/** The page (BlockParams::mode). */
enum class Page : std::int32_t
{
    tiers = 0,
    roll = 1,
    fill = 2
};

/** The guide a block follows (BlockParams::guide; automatic is only a choice, never the result). */
enum class GuideSource : std::int32_t
{
    automatic = 0,
    track = 1,
    midiIn = 2,
    clip = 3,
    sidechain = 4
};

/** The state of a LEARN take, shared between the message thread and the audio thread. */
enum class LearnState : std::int32_t
{
    idle = 0,
    armed = 1,
    recording = 2
};

inline TierKind tierKindOf (const RenderTier& tier) noexcept
{
    return static_cast<TierKind> (tier.kind);
}
inline RhythmSource rhythmSourceOf (const SlotParams& slot) noexcept
{
    return static_cast<RhythmSource> (slot.trig);
}
inline ChopOrder chopOrderOf (const SlotParams& slot) noexcept
{
    return static_cast<ChopOrder> (slot.order);
}
/** The page the engine works as: the Page parameter's, except in the instrument, whose window
    has only TIERS; there a host that automates or restores the parameter must not silence the
    tiers with no way back from the window. */
inline Page pageOf (const BlockParams& params, bool instrument) noexcept
{
    return instrument ? Page::tiers : static_cast<Page> (params.mode);
}

/** How one slot plays in a block, decided once from its parameters and what it holds.

    For a sample slot: play is the slot's choice or, when automatic, the sample's; warp is the warp
    its hits and its gated loop play with after the fall-backs: reverse plays Repitch; Beats needs
    Gate play of a tempo loop with at least two slices, else Repitch; Slice needs a shift bank and,
    in Gate play, a tempo loop of at least two slices, else Tones for a tonal sample and Complex for
    any other; Tones needs four pitch marks, else Repitch; anything unknown plays Repitch.
    For a track slot play is the slot's choice with automatic meaning Hit, and warp the slot's
    choice as given (only Repitch means anything there). An empty slot keeps the defaults. */
struct SlotModes
{
    TierKind kind = TierKind::empty;
    RhythmSource rhythm = RhythmSource::guide;
    PlayMode play = PlayMode::hit;
    WarpMode warp = WarpMode::repitch;

    /** A gated sample loop cut at its slices (Beats or Slice): it restarts at every slice boundary. */
    bool slicedLoop() const noexcept
    {
        return kind == TierKind::sample && play == PlayMode::gate
            && (warp == WarpMode::beats || warp == WarpMode::slice);
    }
};

/** Whether a sample carries any pre-shifted copy. */
bool hasShiftBank (const SampleData& sample) noexcept;

/** The modes of one slot (see SlotModes). */
SlotModes resolveSlotModes (const SlotParams& slot, const RenderTier& tier) noexcept;
} // namespace tier
