#pragma once

#include "engine/BlockRecords.h"
#include "engine/PlaybackModes.h"
#include "engine/RenderSnapshotData.h"

#include <array>
#include <cstdint>

namespace tier
{
struct ClipEventTable;

/** Values of one host block, worked out once at its start and handed to the per-sample and
    per-sub-block work of the block. Times are engine clock samples. */
struct BlockContext
{
    const BlockTransport* transport = nullptr;
    const BlockParams* params = nullptr;
    const RenderSnapshot* snapshot = nullptr; // may be null
    const ClipEventTable* clipTable = nullptr; // may be null
    std::int64_t blockStart = 0; // engine clock of the block's first input sample
    std::int32_t numSamples = 0;
    double tempo = 120.0; // BPM, clamped to 20..400: what the window and the message thread are told
    double songTempo = 120.0; // BPM the song position moves at, the host's within 1..1000
    double samplesPerBeat = 24000.0; // at songTempo
    double beatsPerBar = 4.0;
    double barPhase = 0.0; // the host's bar lines lie at barPhase + k * beatsPerBar, 0 <= barPhase < beatsPerBar
    bool playing = false;
    Page page = Page::tiers;
    GuideSource guide = GuideSource::track; // never automatic
    bool midiNotesDrive = false; // host note-ons drive the tiers in this block
    double beatsPerStep = 0.25;
    double stepSamples = 6000.0;
    std::int64_t gapDelay = 0;
    std::int64_t rollDelay = 0;
    bool gapsNeeded = false;
    std::int64_t hitLatency = 0; // every guide hit of the followed guide is known this long after its onset
    std::int32_t hopPeriod = 512; // input samples between two song-key updates
    float chromaDecay = 0.995f;
    std::int32_t effectiveKey = -1; // 0..23, -1 none
    std::array<SlotModes, slotCount> modes {}; // how each slot plays in this block
};
} // namespace tier
