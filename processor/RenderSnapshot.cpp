/*
 * Turns the editable model into the precomputed values that playback reads. makeRenderSnapshot()
 * copies the pattern and fill program and runs makeRenderTier() on each slot, which settles
 * region, slices, slice pitches, loop length and root note for the given tempo. Separately,
 * playedGuideClip() chooses between the stored MIDI clip and one that clipFromHits() derives from
 * the guide sample's onsets. Both paths estimate pitch with slicePitchMedian().
 */
#include "processor/RenderSnapshot.h"

#include "model/SlicePoints.h"

#include <algorithm>
#include <cmath>

namespace tier
{
namespace
{
constexpr int maxGuideHitNotes = 1000;
} // namespace

MidiClip clipFromHits (const SampleData& s, double tempo)
{
    MidiClip clip;
    clip.name = s.name;

    // The clip loops over the very length the heard guide loops over, so that the two stay together.
    const double bpm = std::max (minTempoBpm, tempo);
    clip.lengthBeats = regionLengthBeats (effectiveRegion (0, 0, s.numFrames), 0.0, s, bpm).beats;
    // With a known bar count the spacing is independent of tempo: 2 bars over 192000 frames gives
    // 8 / 192000 beats per frame. Otherwise the tempo sets it: at 120 BPM and 48 kHz, 24000 frames
    // make one beat.
    const double beatsPerFrame
        = s.bars > 0.0 ? 4.0 * s.bars / (double) (s.numFrames < 2 ? 1 : s.numFrames) : bpm / (s.rate * 60.0);

    for (size_t i = 0; i < s.onsets.size() && (int) clip.notes.size() < maxGuideHitNotes; ++i)
    {
        const auto onset = s.onsets[i];
        const double start = onset * beatsPerFrame;
        // Leaving the loop here relies on onsets being in ascending order.
        if (start >= clip.lengthBeats)
            break;
        const auto hitEnd = i < s.hitEnds.size() ? s.hitEnds[i] : onset;

        ClipNote note;
        note.beat = start;
        // A hit lasts at least 0.05 beats, which also covers a missing hit end, but is cut at the
        // loop end so that no note runs past it.
        note.duration = std::min (clip.lengthBeats - start, std::max ((hitEnd - onset) * beatsPerFrame, 0.05));
        const float pitch = slicePitchMedian (s, onset, hitEnd);
        // 128 lies just outside the MIDI range and marks a hit without a usable pitch.
        note.note = pitch < 0.0f ? 128 : std::clamp ((std::int32_t) std::lround (pitch), 0, 127);
        const float strength = i < s.onsetStrength.size() ? s.onsetStrength[i] : 1.0f;
        note.velocity = std::clamp (std::isfinite (strength) ? strength : 1.0f, 0.1f, 1.0f);
        note.gain = 1.0f;
        note.channel = 1;
        note.index = (std::int32_t) clip.notes.size() + 1;
        note.flag = false;
        clip.notes.push_back (note);
    }
    return clip;
}

// True when the clip has to be derived again for each tempo. The negated comparison also counts a
// NaN bar count as unknown.
bool guideClipFollowsTempo (const TierSlot& guide)
{
    return guide.kind == 1 && guide.sample != nullptr && !(guide.sample->bars > 0.0);
}

MidiClip playedGuideClip (const MidiClip& stored, const TierSlot& guide, double tempo)
{
    return guideClipFollowsTempo (guide) ? clipFromHits (*guide.sample, tempo) : stored;
}

// Returns the median of the pitch track between frames a and b, or -1 when the range is empty or
// too little of it is pitched.
float slicePitchMedian (const SampleData& sample, std::int32_t a, std::int32_t b)
{
    // Without a positive hop the track cannot be mapped onto frames at all.
    const std::int64_t hop = sample.pitchHop;
    const auto trackFrames = (std::int64_t) sample.framePitch.size();
    if (b <= a || trackFrames == 0 || hop <= 0)
        return -1.0f;

    const std::int64_t g0 = std::max<std::int64_t> (a / hop, 0);
    const std::int64_t g1 = std::min<std::int64_t> (b / hop + 1, trackFrames);
    const std::int64_t span = g1 - g0;
    if (span <= 0)
        return -1.0f;
    // Thins long ranges so that the reads fit the 256-entry buffer: a span of 1000 gives step 4
    // and 250 reads.
    const std::int64_t step = std::max<std::int64_t> (span / 256, 0) + 1;

    constexpr int maxValues = 256;
    std::array<float, maxValues> values {};
    int collected = 0;
    for (std::int64_t g = g0; g < g1 && collected < maxValues; g += step)
    {
        const float v = sample.framePitch[(size_t) g];
        if (v >= 0.0f)
            values[(size_t) collected++] = v;
    }

    // Requires two values and about a third of the reads to be pitched; with 250 reads, 83 values
    // are rejected and 84 accepted.
    if (collected < 2 || 3 * (std::int64_t) collected < span / step)
        return -1.0f;

    // For an even count this is the upper of the two middle values.
    const auto mid = values.begin() + collected / 2;
    std::nth_element (values.begin(), mid, values.begin() + collected);
    return *mid;
}

RenderTier makeRenderTier (const TierSlot& tier, double tempo)
{
    RenderTier rt;
    rt.kind = tier.kind;
    rt.steps = tier.steps;
    // Other kinds carry only their kind and steps; the remaining fields keep their defaults.
    if (tier.kind != 1)
        return rt;
    if (tier.sample == nullptr)
    {
        rt.kind = 0; // a missing source plays as an empty slot
        return rt;
    }

    const SampleData& s = *tier.sample;
    rt.sample = tier.sample;

    // Region: at least 16 frames inside the sample (the whole sample when it is shorter).
    const auto region = effectiveRegion (tier.start, tier.end, s.numFrames);
    rt.start = region.start;
    rt.end = region.end;

    // Slices: the region start, then the tier's points strictly inside the region and not within
    // 16 frames of its end, in the tier's order while there is room; sorted.
    int count = 0;
    rt.slices[(size_t) count++] = rt.start;
    for (const auto p : tier.slices)
    {
        if (count >= maxSnapshotSlices)
            break;
        // In a region of 0..1000, point 983 is kept and 984 dropped. Repeated points are kept and
        // form empty slices, whose pitch is -1.
        if (p > rt.start && (std::int64_t) p < (std::int64_t) rt.end - 16)
            rt.slices[(size_t) count++] = p;
    }
    std::sort (rt.slices.begin(), rt.slices.begin() + count);
    rt.sliceCount = count;

    for (int i = 0; i < count; ++i)
    {
        const std::int32_t a = rt.slices[(size_t) i];
        const std::int32_t b = i + 1 < count ? rt.slices[(size_t) (i + 1)] : rt.end;
        rt.slicePitch[(size_t) i] = slicePitchMedian (s, a, b);
    }

    const auto beats = regionLengthBeats (region, tier.bars, s, tempo);
    rt.loopBeats = beats.beats;
    rt.tempoLoop = beats.fromBars;

    // The user's root wins, including note 0, then the sample's detected root, then middle C.
    rt.rootNote = tier.root >= 0 ? (float) tier.root : (s.rootNote >= 0.0f ? s.rootNote : 60.0f);
    return rt;
}

std::unique_ptr<RenderSnapshot> makeRenderSnapshot (const Pattern& pattern,
                                                    const std::array<TierSlot, slotCount>& tiers,
                                                    const FillProgram& fillProgram, double tempo)
{
    auto snapshot = std::make_unique<RenderSnapshot>();
    snapshot->pattern = pattern;
    // Guards the step array's bounds even if the model's pattern was never clamped.
    snapshot->pattern.length = std::clamp (pattern.length, 1, maxSteps);
    snapshot->fillProgram = fillProgram;
    for (int k = 0; k < slotCount; ++k)
        snapshot->tiers[(size_t) k] = makeRenderTier (tiers[(size_t) k], tempo);
    return snapshot;
}
} // namespace tier
