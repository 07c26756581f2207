// The voice rows: the per-sub-block tier render, the start of tier hits on a sample slot, and the
// row-level entry points to voice allocation, start, release and render. A gated tier keeps one
// looping voice in step with the song, opened and closed by a smoothed gate, pitched by key match,
// note following and glide, and sliced for the Beats and Slice warps; every slot then passes
// through its tone filter (a state-variable filter), gain and pan into the tier mix.
#include "engine/TierRows.h"

#include "dsp/OctaveFold.h"
#include "engine/EngineTelemetry.h"
#include "engine/LevelGlide.h"
#include "engine/PlaybackRules.h"
#include "engine/SampleReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace tier
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double sqrt2 = 1.41421356237309504880;
constexpr int maxFrames = maxSubBlockFrames;
// The smallest pitch step of a running loop that counts as a new note rather than a bend or a
// tuning move.
constexpr float noteJumpSemitones = 0.5f;

/** Whether a voice of the row other than `loop` still fades out on a COMPLEX unit. */
bool otherLoopFading (const TierVoices& row, const Voice& loop) noexcept
{
    for (const Voice& v : row.voices)
        if (&v != &loop && v.active != 0 && v.kind == VoiceKind::complex && v.fadeCountdown > 0)
            return true;
    return false;
}

/** The loop voice's engine kind for a continuous loop warp. */
VoiceKind loopKindFor (WarpMode warp) noexcept
{
    return warp == WarpMode::tones  ? VoiceKind::tones
        : warp == WarpMode::complex ? VoiceKind::complex
                                    : VoiceKind::resample;
}

WarpMode warpForKind (VoiceKind kind) noexcept
{
    return kind == VoiceKind::tones  ? WarpMode::tones
        : kind == VoiceKind::complex ? WarpMode::complex
                                     : WarpMode::repitch;
}

bool unitAvailable (const TimeStretchUnit* unit) noexcept
{
    return unit != nullptr && unit->available();
}

int rowIndex (int row) noexcept
{
    return std::clamp (row, 0, slotCount - 1);
}

/** The tone filter a tone asks for: -1 low-pass, 1 high-pass, 0 none (the middle of the knob). */
int toneKind (float tone) noexcept
{
    return std::abs (tone) > 0.01f ? (tone > 0.0f ? 1 : -1) : 0;
}

/** g = tan (pi fc / rate) of the tone filter: high-pass from 20 Hz to 2 kHz, low-pass from 20 kHz to 200 Hz. */
double toneG (float tone, double rate) noexcept
{
    double fc = tone > 0.0f ? 20.0 * std::pow (100.0, (double) tone) : 20000.0 * std::pow (0.01, (double) -tone);
    fc = std::min (fc, 0.45 * rate);
    return std::tan (pi * fc / rate);
}

/** One 12 dB/octave state-variable filter (trapezoidal, after Simper) at one g; kind 1 is the
    high-pass, any other the low-pass. The two states are the caller's, one pair per channel. */
struct ToneFilter
{
    double a1, a2, a3;

    explicit ToneFilter (double g) noexcept
    {
        a1 = 1.0 / (1.0 + sqrt2 * g + g * g);
        a2 = g * a1;
        a3 = g * a2;
    }

    double run (double x, int kind, double& ic1, double& ic2) const noexcept
    {
        const double u = x - ic2;
        const double bp = a1 * ic1 + a2 * u;
        const double lp = ic2 + a2 * ic1 + a3 * u;
        ic1 = 2.0 * bp - ic1;
        ic2 = 2.0 * lp - ic2;
        return kind > 0 ? x - sqrt2 * bp - lp : lp;
    }
};

/** Filters a sub-block in place, the tone having moved from `toneBefore` (where the last sub-block
    ended) to `tone`. A still tone keeps one set of coefficients. A moving one glides g sample by
    sample, as a step of the cutoff at each sub-block edge roughens the sound. Where the filter
    turns on, off or from low-pass to high-pass, the sub-block crossfades from the old sound to the
    new: a low-pass starting from rest begins near silence, and a filter dropped at once jumps to
    the unfiltered sound; either clicks. */
void filterTone (float* left, float* right, int n, float toneBefore, float tone, double rate,
                 float (&state)[4]) noexcept
{
    const int kind = toneKind (tone), kindBefore = toneKind (toneBefore);
    if (kind == 0 && kindBefore == 0)
    {
        std::fill (std::begin (state), std::end (state), 0.0f);
        return;
    }
    double ic1L = state[0], ic2L = state[1], ic1R = state[2], ic2R = state[3];
    if (kind == kindBefore && tone == toneBefore)
    {
        const ToneFilter f (toneG (tone, rate));
        for (int i = 0; i < n; ++i)
        {
            left[i] = (float) f.run (left[i], kind, ic1L, ic2L);
            right[i] = (float) f.run (right[i], kind, ic1R, ic2R);
        }
    }
    else if (kind == kindBefore)
    {
        const double from = toneG (toneBefore, rate), to = toneG (tone, rate);
        for (int i = 0; i < n; ++i)
        {
            const ToneFilter f (from + (to - from) * (double) (i + 1) / (double) n);
            left[i] = (float) f.run (left[i], kind, ic1L, ic2L);
            right[i] = (float) f.run (right[i], kind, ic1R, ic2R);
        }
    }
    else
    {
        const ToneFilter old (kindBefore != 0 ? toneG (toneBefore, rate) : 0.0);
        const ToneFilter next (kind != 0 ? toneG (tone, rate) : 0.0);
        // A low-pass turning on starts where the sound stands (its output state at the input), not
        // from silence: with a crossfade of one sample, as a host's tiny blocks give, a start from
        // rest would drop the sound for a moment.
        double nc1L = 0.0, nc2L = kind < 0 && n > 0 ? left[0] : 0.0, nc1R = 0.0,
               nc2R = kind < 0 && n > 0 ? right[0] : 0.0;
        auto cross = [&] (double x, double w, double& oc1, double& oc2, double& nc1, double& nc2)
        {
            const double a = kindBefore != 0 ? old.run (x, kindBefore, oc1, oc2) : x;
            const double b = kind != 0 ? next.run (x, kind, nc1, nc2) : x;
            return a + (b - a) * w;
        };
        for (int i = 0; i < n; ++i)
        {
            const double w = (double) (i + 1) / (double) n;
            left[i] = (float) cross (left[i], w, ic1L, ic2L, nc1L, nc2L);
            right[i] = (float) cross (right[i], w, ic1R, ic2R, nc1R, nc2R);
        }
        ic1L = nc1L;
        ic2L = nc2L;
        ic1R = nc1R;
        ic2R = nc2R;
    }
    state[0] = (float) ic1L;
    state[1] = (float) ic2L;
    state[2] = (float) ic1R;
    state[3] = (float) ic2R;
}
} // namespace

TierRows::TierRows()
{
    (void) sharedReadFilters(); // the voices' read filters, built here rather than on the audio thread
}

TierRows::~TierRows() = default;

void TierRows::prepare (double sampleRate, const StretchUnitFactory& makeUnit) noexcept
{
    rate = sampleRate;
    for (auto& unit : stretchUnits)
    {
        std::unique_ptr<TimeStretchUnit> fresh;
        try
        {
            if (makeUnit)
                fresh = makeUnit();
            if (fresh != nullptr)
                fresh->prepare (sampleRate, maxFrames);
        }
        catch (...)
        {
            fresh.reset();
        }
        unit = std::move (fresh);
    }
    reset();
}

void TierRows::reset() noexcept
{
    (void) sharedReadFilters();
    for (TierVoices& row : rows)
        row.reset();
    for (int i = 0; i < unitsPerRow * slotCount; ++i)
    {
        toneVoices[(std::size_t) i].sample = nullptr;
        toneVoices[(std::size_t) i].done = 1;
    }
}

VoiceEngines TierRows::voiceEngines (int row) noexcept
{
    VoiceEngines e;
    const int k = rowIndex (row);
    for (int u = 0; u < unitsPerRow; ++u)
    {
        e.tones[u] = &toneVoices[(std::size_t) (unitsPerRow * k + u)];
        e.complex[u] = stretchUnits[(std::size_t) (unitsPerRow * k + u)].get();
    }
    e.sampleRate = rate;
    return e;
}

Voice& TierRows::allocVoice (int row, VoiceKind kind) noexcept
{
    return tier::allocVoice (rows[(std::size_t) rowIndex (row)], kind);
}

void TierRows::releaseVoices (int row, bool looping) noexcept
{
    tier::releaseVoices (rows[(std::size_t) rowIndex (row)], looping);
}

Voice* TierRows::startVoice (int row, const SampleData* sample, const SlotParams& slot, WarpMode warp, int start,
                             float semitones, float targetNote, float gain, double stretch, int end, int noteId,
                             bool looping, int slice, const LoopPlacement* placement) noexcept
{
    const int k = rowIndex (row);
    return tier::startVoice (rows[(std::size_t) k], voiceEngines (k), sample,
                             VoiceSlotSettings { slot.reverse, slot.attack, slot.release }, warp, start, semitones,
                             targetNote, gain, stretch, end, noteId, looping, slice, placement);
}

void TierRows::renderVoice (int row, std::int64_t renderTime, Voice& voice, int frames, float* left, float* right,
                            float tune, float formant) noexcept
{
    VoiceEngines engines = voiceEngines (row);
    engines.renderTime = renderTime;
    tier::renderVoice (voice, engines, frames, left, right, tune, formant);
}

//==================================================================================================
void TierRows::releaseById (int row, std::int32_t id) noexcept
{
    TierVoices& voices = rows[(std::size_t) rowIndex (row)];
    int kept = 0;
    for (int i = 0; i < std::min (voices.heldCount, TierVoices::voiceCount); ++i)
        if (voices.heldIds[i] != id)
            voices.heldIds[kept++] = voices.heldIds[i];
    voices.heldCount = kept;

    for (Voice& v : voices.voices)
        if (v.active != 0 && v.looping == 0 && v.noteId == id)
            v.releaseRequested = 1;
}

void TierRows::stopAll() noexcept
{
    for (TierVoices& row : rows)
    {
        for (Voice& v : row.voices)
        {
            if (v.active == 0)
                continue;
            if (v.looping != 0)
            {
                v.gain *= row.gateLevel;
                v.looping = 0;
            }
            if (v.fadeCountdown <= 0)
                v.fadeCountdown = v.fadeFrames;
        }
        row.heldCount = 0;
        row.gateLevel = 0.0f;
        row.loopVoice = -1;
        row.lastSlice = -1;
        row.lastCycle = -1;
        row.freeBeatValid = 0;
    }
}

void TierRows::fadeVoicesMissingFrom (const RenderSnapshot* snapshot) noexcept
{
    for (TierVoices& row : rows)
        for (Voice& v : row.voices)
            if (v.active != 0 && (snapshot == nullptr || !snapshot->holdsSample (v.sample)) && v.fadeCountdown <= 0)
                v.fadeCountdown = v.fadeFrames;
}

void TierRows::countVoices (const RenderSnapshot* snapshot, int& active, int& stale) const noexcept
{
    active = 0;
    stale = 0;
    for (const TierVoices& row : rows)
        for (const Voice& v : row.voices)
        {
            if (v.active == 0)
                continue;
            ++active;
            if (snapshot == nullptr || !snapshot->holdsSample (v.sample))
                ++stale;
        }
}

double TierRows::takeHitInterval (int row, std::int64_t time, double samplesPerStep) noexcept
{
    TierVoices& r = rows[(std::size_t) rowIndex (row)];
    const double interval = hitInterval (time - r.lastHitTime, rate, samplesPerStep);
    r.lastHitTime = time;
    return interval;
}

void TierRows::noteHitTime (int row, std::int64_t time) noexcept
{
    rows[(std::size_t) rowIndex (row)].lastHitTime = time;
}

//==================================================================================================
bool TierRows::handleTierHit (const EngineEvent& e, const BlockContext& ctx, const TierHitContext& hit,
                              EngineTelemetry& telemetry) noexcept
{
    const int k = e.tier;
    if (k >= slotCount || ctx.snapshot == nullptr)
        return false;
    const BlockParams& params = *ctx.params;
    const RenderTier& rt = ctx.snapshot->tiers[(std::size_t) k];
    const SlotParams& slot = params.slots[(std::size_t) k];
    const SlotModes& modes = ctx.modes[(std::size_t) k];
    TierVoices& row = rows[(std::size_t) k];

    // A live sample tier, with its region bounded by the sample it plays.
    if (modes.kind != TierKind::sample || rt.sample == nullptr || !slot.on || ctx.page != Page::tiers)
        return false;
    const SampleData& sample = *rt.sample;
    const int available
        = std::max (0, std::min (sample.numFrames, (int) std::min (sample.left.size(), sample.right.size())));
    const int start = std::clamp (rt.start, 0, available);
    const int end = std::clamp (rt.end, start, available);
    if (end - start < 16)
        return false;
    const int frames = end - start;

    const int note = hit.note;
    const float level = velocityToLevel (e.velocity);
    const int hitsBefore = row.hitCount;
    row.hitCount = hitsBefore < std::numeric_limits<std::int32_t>::max() ? hitsBefore + 1 : 0;

    // Position in the tier's loop.
    const double loopBeats = std::isfinite (rt.loopBeats) ? std::max (rt.loopBeats, 0.25) : 4.0;
    double phase = 0.0;
    if (hit.positionKnown)
    {
        const double pos = hit.playing ? hit.songBeat : row.freeBeat;
        if (std::isfinite (pos))
            phase = (pos - std::floor (pos / loopBeats) * loopBeats) / loopBeats;
    }

    const float keyMove = (float) keyShift (hit.songKey, sample.key);
    const float rootNote = std::isfinite (rt.rootNote) ? rt.rootNote : 60.0f;
    const auto foldIf = [&slot] (float d) { return slot.fold ? foldOctaves (d) : d; };
    // A Complex hit with nothing to shift plays plain: no stretch unit needed.
    const auto hitWarp = [&] (float pitch)
    {
        return (modes.warp == WarpMode::complex && std::abs (pitch) < 0.01f && std::abs (slot.formant) < 0.01f)
            ? WarpMode::repitch
            : modes.warp;
    };

    const VoiceSlotSettings settings { slot.reverse, slot.attack, slot.release };
    const VoiceEngines engines = voiceEngines (k);

    if (modes.play == PlayMode::chop)
    {
        // Chop: each hit plays the next slice (or the one the order picks), cutting the previous.
        const bool sliced = rt.sliceCount > 0;
        const int count = boundedSliceCount (rt);
        const int i = std::clamp (
            chopSliceIndex (chopOrderOf (slot), rt, hitsBefore, note, phase, start, frames, params.seed, k), 0,
            count - 1);
        const int sliceStart = sliced ? std::clamp ((int) rt.slices[(std::size_t) i], start, end) : start;
        const int sliceEnd
            = (sliced && i + 1 < count) ? std::clamp ((int) rt.slices[(std::size_t) i + 1], sliceStart, end) : end;
        const float slicePitch = sliced ? rt.slicePitch[(std::size_t) i] : -1.0f;
        const int n = chopOrderOf (slot) == ChopOrder::byNote ? -1 : note;

        float pitch = (float) e.semitones + slot.pitch;
        float target = -1.0f;
        if (slot.notes && n >= 0)
        {
            const float base = (std::isfinite (slicePitch) && slicePitch >= 0.0f) ? slicePitch : rootNote;
            pitch += foldIf ((float) n - base);
            target = base;
        }
        else if (slot.keyMatch)
        {
            pitch += keyMove;
        }
        tier::releaseVoices (row, false);
        tier::startVoice (row, engines, &sample, settings, hitWarp (pitch), sliceStart,
                          std::clamp (pitch, -36.0f, 36.0f), target, level, 1.0, sliceEnd, e.id, false, i);
        telemetry.currentSlice[(std::size_t) k].store (i, std::memory_order_relaxed);
        return true;
    }

    if (modes.play == PlayMode::gate)
    {
        // Gate: the looping voice of the tier render opens while something holds it.
        if (e.id >= 0 && row.heldCount < TierVoices::voiceCount)
            row.heldIds[row.heldCount++] = e.id;
        row.heldLevel = level;

        // With notes followed, the loop is pitched from what the sample plays around the loop
        // position (the median of its voiced pitch over the next 150 ms), not from its root note.
        float ref = -1.0f;
        const std::int64_t span = (std::int64_t) std::trunc (0.15 * rate);
        if (slot.notes && note >= 0 && span >= 1 && !sample.framePitch.empty())
        {
            const std::int64_t hop = std::max<std::int32_t> (1, sample.pitchHop);
            const std::int64_t total = (std::int64_t) sample.framePitch.size();
            const std::int64_t p = start + (std::int64_t) std::trunc (std::clamp (phase, 0.0, 1.0) * frames);
            const std::int64_t i0 = std::max<std::int64_t> (0, p / hop);
            const std::int64_t i1 = std::min ((p + span) / hop + 1, total);
            if (i1 > i0)
            {
                const std::int64_t step = std::max<std::int64_t> (0, (i1 - i0) / 256) + 1;
                float values[256];
                int count = 0;
                for (std::int64_t f = i0; f < i1 && count < 256; f += step)
                    if (sample.framePitch[(std::size_t) f] >= 0.0f)
                        values[count++] = sample.framePitch[(std::size_t) f];
                if (count >= 2 && 3 * (std::int64_t) count >= (i1 - i0) / step)
                {
                    std::nth_element (values, values + count / 2, values + count);
                    ref = values[count / 2];
                }
            }
        }

        float pitch = (float) e.semitones + slot.pitch;
        if (slot.notes && note >= 0)
        {
            const float base = ref >= 0.0f ? ref : rootNote;
            pitch += foldIf ((float) note - base);
            row.loopTargetNote = base;
        }
        else if (slot.keyMatch)
        {
            pitch += keyMove;
            row.loopTargetNote = -1.0f;
        }
        row.pitchTarget = std::clamp (pitch, -36.0f, 36.0f);
        if (!(row.pitchLatched != 0 && slot.glide > 0.0005f))
        {
            row.pitchNow = row.pitchTarget;
            row.pitchLatched = 1;
        }
        return true;
    }

    // Hit (and any other play value): the region from the slot's start, whole.
    float pitch = (float) e.semitones + slot.pitch;
    float target = -1.0f;
    if (note >= 0 && slot.notes)
    {
        pitch += foldIf ((float) note - rootNote);
        target = rootNote;
    }
    else if (slot.keyMatch)
    {
        pitch += keyMove;
    }
    const WarpMode w = hitWarp (pitch);
    // TONES and COMPLEX hits do not overlap: each has only the row's two engines.
    if (w == WarpMode::tones || w == WarpMode::complex)
        tier::releaseVoices (row, false);
    const float startFraction = std::isfinite (slot.start) ? std::clamp (slot.start, 0.0f, 0.95f) : 0.0f;
    const int from = start + (int) std::trunc ((double) frames * startFraction);
    tier::startVoice (row, engines, &sample, settings, w, from, std::clamp (pitch, -36.0f, 36.0f), target, level, 1.0,
                      end, e.id, false, -1);
    return true;
}

//==================================================================================================
bool TierRows::renderTier (int tier, std::int64_t renderTime, int n, const PositionSegment& transport, int songKey,
                           const BlockContext& ctx, EngineTelemetry& telemetry, float* mixLeft,
                           float* mixRight) noexcept
{
    if (tier < 0 || tier >= slotCount || n <= 0 || ctx.snapshot == nullptr)
        return false;
    n = std::min (n, maxFrames);

    TierVoices& row = rows[(std::size_t) tier];
    const BlockParams& params = *ctx.params;
    const RenderTier& rt = ctx.snapshot->tiers[(std::size_t) tier];
    const SlotParams& slot = params.slots[(std::size_t) tier];
    const SlotModes& modes = ctx.modes[(std::size_t) tier];
    const std::size_t cell = (std::size_t) tier;

    // The region, bounded by the sample it plays.
    const SampleData* sample = modes.kind == TierKind::sample ? rt.sample.get() : nullptr;
    const int available = sample != nullptr ? readableFrames (*sample) : 0;
    const int start = std::clamp (rt.start, 0, available);
    const int end = std::clamp (rt.end, start, available);
    const int regionFrames = end - start;

    // A silent slot takes the quick way out.
    const bool live = sample != nullptr && slot.on && ctx.page == Page::tiers && regionFrames >= 16;
    bool anyActive = row.activeCount() > 0;

    auto resetLoopState = [&row]
    {
        row.loopVoice = -1;
        row.lastSlice = -1;
        row.lastCycle = -1;
        row.pitchLatched = 0;
        row.freeBeatValid = 0;
        row.heldCount = 0;
    };

    if (!anyActive && !live && row.gateLevel < 0.00001f)
    {
        resetLoopState();
        telemetry.showSilent (tier);
        return false;
    }

    // Only a live gated sample tier has a loop; it plays with the slot's resolved warp.
    const bool gated = live && modes.play == PlayMode::gate;
    const WarpMode loopWarp = gated ? modes.warp : WarpMode::automatic;

    // The gate's target.
    float target = 0.0f;
    bool loopPlays = false;
    if (gated)
    {
        if (modes.rhythm == RhythmSource::free)
            target = transport.playing ? 1.0f : 0.0f;
        else
            target = row.heldCount > 0 ? row.heldLevel : 0.0f;
        loopPlays = target > 0.0f || row.gateLevel > 0.0001f;
    }
    if (!loopPlays)
    {
        releaseVoices (tier, true);
        row.loopVoice = -1;
        row.lastSlice = -1;
        row.lastCycle = -1;
        row.pitchLatched = 0;
        anyActive = row.activeCount() > 0;
        if (!anyActive && row.gateLevel <= 0.0001f)
        {
            resetLoopState();
            row.gateLevel = 0.0f;
            telemetry.showSilent (tier);
            return false;
        }
    }

    const VoiceEngines engines = voiceEngines (tier);
    double displayPosition = -1.0;

    if (loopPlays)
    {
        // Song position in beats: the transport's, or a free-running one while stopped.
        const double spb = transport.samplesPerBeat > 0.0 ? transport.samplesPerBeat : rate * 0.5;
        double beat;
        if (transport.playing)
        {
            beat = transport.positionAt (renderTime);
            row.freeBeatValid = 0;
        }
        else
        {
            beat = row.freeBeatValid != 0 ? row.freeBeat : 0.0;
            row.freeBeat = beat + n / spb;
            row.freeBeatValid = 1;
        }
        if (!std::isfinite (beat))
            beat = 0.0;

        // Pitch: the slot's, key-matched, unless note following has already set it.
        if (!(slot.notes && row.pitchLatched != 0))
        {
            float pitch = slot.pitch;
            if (slot.keyMatch && sample->key >= 0)
                pitch += (float) keyShift (songKey, sample->key);
            pitch = std::isfinite (pitch) ? std::clamp (pitch, -36.0f, 36.0f) : 0.0f;
            if (!slot.notes)
            {
                row.pitchTarget = pitch;
                row.loopTargetNote = -1.0f;
            }
            if (row.pitchLatched == 0)
            {
                row.pitchTarget = row.pitchNow = pitch;
                row.pitchLatched = 1;
            }
        }

        // Glide.
        if (slot.glide > 0.0005f)
            row.pitchNow
                += (row.pitchTarget - row.pitchNow) * (float) (1.0 - std::exp (-n / ((double) slot.glide * rate)));
        else
            row.pitchNow = row.pitchTarget;
        const double ratio = std::pow (2.0, (double) row.pitchNow / 12.0);

        const double loopBeats = std::isfinite (rt.loopBeats) ? std::max (rt.loopBeats, 0.25) : 4.0;
        const double region = (double) regionFrames;
        const double startFraction = std::isfinite (slot.start) ? (double) slot.start : 0.0;

        if (loopWarp == WarpMode::beats || loopWarp == WarpMode::slice)
        {
            // Sliced loops: each slice of the song position starts its own voice.
            const bool shifted = loopWarp == WarpMode::slice;
            const int count = boundedSliceCount (rt);
            auto sliceAt = [&] (int j) { return std::clamp ((int) rt.slices[(std::size_t) j], start, end); };
            const double p = startFraction * loopBeats + beat;
            const double cycleF = std::floor (p / loopBeats);
            const auto cycle = (std::int64_t) std::clamp (cycleF, -1.0e15, 1.0e15);
            const double b = p - cycleF * loopBeats;
            int z = 0;
            for (int j = 0; j < count; ++j)
                if (b + 1e-9 >= (double) (sliceAt (j) - start) / region * loopBeats)
                    z = j;
            const int bank = shifted ? bankIndexForSemitones (row.pitchNow) : -1;

            if (z != row.lastSlice || cycle != row.lastCycle || (shifted && bank != row.lastBank))
            {
                releaseVoices (tier, true);
                const double offset = spb * (b - (double) (sliceAt (z) - start) / region * loopBeats);
                const double speed = shifted ? 1.0 : ratio;
                const int first = offset > 1.5
                    ? sliceAt (z) + (int) std::min (std::trunc (speed * offset), (double) end)
                    : sliceAt (z);
                const int sliceEnd = z + 1 < count ? sliceAt (z + 1) : end;
                if (first < sliceEnd - 8)
                {
                    startVoice (tier, sample, slot, shifted ? WarpMode::slice : WarpMode::repitch, first, row.pitchNow,
                                -1.0f, 1.0f, 1.0, sliceEnd, -1, true, z);
                    row.lastSlice = z;
                    row.lastCycle = cycle;
                    row.lastBank = bank;
                    telemetry.currentSlice[cell].store (z, std::memory_order_relaxed);
                }
            }
            if (!shifted)
                for (Voice& v : row.voices)
                    if (v.active != 0 && v.looping != 0 && v.fadeCountdown <= 0)
                        v.rate = ratio;
            displayPosition = b / loopBeats;
        }
        else
        {
            // Continuous loops, kept in step with the song.
            const bool stretched = loopWarp == WarpMode::tones || loopWarp == WarpMode::complex;
            double speed, voiceRate;
            if (rt.tempoLoop)
            {
                speed = region / (loopBeats * spb);
                voiceRate = speed;
            }
            else
            {
                speed = stretched ? 1.0 : ratio;
                voiceRate = ratio;
            }

            VoiceKind kind = loopKindFor (loopWarp);
            if (kind == VoiceKind::complex
                && ((std::abs (row.pitchNow) < 0.01f && std::abs (slot.formant) < 0.01f
                     && std::abs (speed - 1.0) < 0.0001)
                    || !unitAvailable (engines.complex[0]) || !unitAvailable (engines.complex[1])))
                kind = VoiceKind::resample;

            const double framesPerBeat = rt.tempoLoop ? region / loopBeats : spb * speed;
            double t = (beat - std::floor (beat / loopBeats) * loopBeats) * framesPerBeat + region * startFraction;
            if (rt.tempoLoop)
            {
                t = std::fmod (t, region);
                if (t < 0.0)
                    t += region;
            }
            if (!std::isfinite (t))
                t = 0.0;
            // A reversed loop runs backwards through the region, still in step with the song.
            const bool reversed = slot.reverse;
            const double a = reversed ? (double) end - 1.0 - t : (double) start + t;

            const LoopPlacement placement { start,     end,         a, rt.tempoLoop ? region : spb * loopBeats,
                                            voiceRate, rt.tempoLoop };
            Voice* loop = row.loopVoice >= 0 ? &row.voices[row.loopVoice] : nullptr;
            bool restart = true, holdPitch = false;
            if (loop != nullptr && loop->active != 0 && loop->looping != 0 && loop->fadeCountdown <= 0
                && loop->kind == kind && loop->sample == sample)
            {
                restart = false;
                // The region was moved (its handles dragged, an edit undone) while the loop plays.
                const bool regionMoved = loop->start != start || loop->end != end;
                switch (kind)
                {
                case VoiceKind::resample:
                {
                    // A moved region is taken over in place while the voice lies inside it, clear
                    // of the edge fade (which would otherwise cut in at once); else it starts again.
                    const double edge = (double) loop->fadeFrames * voiceRate + 1.0;
                    const bool inside = reversed
                        ? loop->position >= (double) start + edge && loop->position < (double) end
                        : loop->position >= (double) start && loop->position < (double) end - edge;
                    double e = a - loop->position;
                    // A loop that goes round its region may sit just past its turn while the song
                    // is just before it, or the other way round: the same place.
                    if (loop->wraps != 0)
                    {
                        const double span = (double) (loop->end - loop->start);
                        e -= span * std::round (e / span);
                    }
                    if (std::abs (e) > 64.0 || (regionMoved && !inside))
                    {
                        restart = true;
                        break;
                    }
                    if (regionMoved)
                        loop->wraps = goesRoundItsRegion (*sample, placement) ? 1 : 0;
                    loop->start = start;
                    loop->end = end;
                    const double pull = 0.15 * e;
                    loop->rate = voiceRate;
                    if (std::abs (pull) <= 1.0 / 64.0)
                    {
                        // The drift of a running loop: a step this small cannot be heard.
                        loop->position += pull;
                    }
                    else
                    {
                        // A larger pull, where the song or the region jumped, is spread over the
                        // sub-block through the read rate: moving the read position at once would
                        // skip part of a wave, a click.
                        const double bend = std::clamp (pull / (double) n, -0.05 * voiceRate, 0.05 * voiceRate);
                        loop->rate = voiceRate + (reversed ? -bend : bend);
                    }
                    break;
                }
                case VoiceKind::tones:
                {
                    ToneVoice& engine = *engines.tones[loop->engineSlot & 1];
                    if (regionMoved)
                    {
                        loop->start = start;
                        loop->end = end;
                        engine.end = toneLoopEnd (placement);
                    }
                    moveToneVoice (engine, a);
                    break;
                }
                case VoiceKind::complex:
                {
                    // The unit holds the region it was started on: a moved one starts it again.
                    if (regionMoved)
                    {
                        restart = true;
                        break;
                    }
                    TimeStretchUnit* unit = engines.complex[loop->engineSlot & 1];
                    double playing = unit->position() - start;
                    playing = std::fmod (playing, region);
                    if (playing < 0.0)
                        playing += region;
                    double e = (a - start) - playing;
                    if (e > region * 0.5)
                        e -= region;
                    if (e < -region * 0.5)
                        e += region;
                    // A note that jumps with no glide starts the loop afresh, on the row's other
                    // unit under the voice fade: the running unit would sound the new pitch only
                    // after its window, 60 to 130 ms late, most of a sixteenth at 120 BPM.
                    const bool jumped
                        = slot.glide <= 0.0005f && std::abs (row.pitchNow - loop->semitones) >= noteJumpSemitones;
                    // A jump that comes while the unit the last one left still fades (the notes of
                    // a strummed chord) waits for that fade, at most its 3 ms: starting now would
                    // take that unit from under its fade, a click.
                    holdPitch = jumped && otherLoopFading (row, *loop);
                    if ((jumped && !holdPitch) || std::abs (e) > 0.03 * rate
                        || std::abs (loop->stretch - speed) > 0.05 * speed)
                        restart = true;
                    else
                        unit->nudge (std::clamp (e, -2.0, 2.0));
                    break;
                }
                case VoiceKind::bank:
                    restart = true;
                    break;
                }
                if (!restart)
                {
                    loop->stretch = speed;
                    if (!holdPitch)
                        loop->semitones = row.pitchNow;
                    loop->targetNote = row.loopTargetNote;
                }
            }

            if (restart)
            {
                releaseVoices (tier, true);
                row.loopVoice = -1;
                const bool room = reversed ? a >= (double) start + 8.0 : a < (double) end - 8.0;
                // With both engines of the loop's kind held and one of them by a fade (a new
                // sample dropped while a hit of the old one still rings: both fade out), the loop
                // starts once that fade ends, at most 3 ms on and still in step with the song:
                // taking an engine now would cut its voice off at full level, a click.
                if (room && !engineFreesSoon (row, kind))
                {
                    const int from = reversed ? start : (int) std::trunc (a);
                    const int to = reversed ? std::min (end, (int) std::trunc (a) + 1) : end;
                    startVoice (tier, sample, slot, warpForKind (kind), from, row.pitchNow, row.loopTargetNote, 1.0f,
                                speed, to, -1, true, -1, &placement);
                }
            }
            displayPosition = std::clamp (t / std::max (region, 1.0), 0.0, 1.0);
        }
    }

    // Voices: the loop into a local pair (it goes through the gate), hits straight to the slot.
    float loopL[maxFrames], loopR[maxFrames], slotL[maxFrames], slotR[maxFrames];
    std::fill (loopL, loopL + n, 0.0f);
    std::fill (loopR, loopR + n, 0.0f);
    std::fill (slotL, slotL + n, 0.0f);
    std::fill (slotR, slotR + n, 0.0f);
    bool rendered = false;
    bool loopRendered = false;
    float hitEnvelope = 0.0f;
    double hitDisplay = -1.0;
    for (Voice& v : row.voices)
    {
        if (v.active == 0)
            continue;
        rendered = true;
        if (v.looping != 0)
        {
            loopRendered = true;
            renderVoice (tier, renderTime, v, n, loopL, loopR, slot.tune, slot.formant);
        }
        else
        {
            if (hitDisplay < 0.0 && v.kind == VoiceKind::resample && regionFrames > 0)
                hitDisplay = std::clamp ((v.position - start) / (double) regionFrames, 0.0, 1.0);
            renderVoice (tier, renderTime, v, n, slotL, slotR, slot.tune, slot.formant);
            hitEnvelope = std::max (hitEnvelope, v.envelope);
        }
    }

    // The gate: attack and release are the slot's, reaching about 95 % in their time.
    const float attackK = (float) (1.0 - std::exp (-3.0 / (std::max ((double) slot.attack, 0.0005) * rate)));
    const float releaseK = (float) (1.0 - std::exp (-3.0 / (std::max ((double) slot.release, 0.002) * rate)));
    float gate = row.gateLevel;
    if (gate == target)
    {
        // A settled gate stays where it is, sample for sample; with no loop voice there is
        // nothing to let through either.
        if (loopRendered)
            for (int i = 0; i < n; ++i)
            {
                slotL[i] += loopL[i] * gate;
                slotR[i] += loopR[i] * gate;
            }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            gate += (target - gate) * (target > gate ? attackK : releaseK);
            slotL[i] += loopL[i] * gate;
            slotR[i] += loopR[i] * gate;
        }
    }
    if (target <= 0.0f && gate < 0.000001f)
        gate = 0.0f;
    row.gateLevel = gate;

    // Smoothing of gain (5 ms, per sample), tone and pan (per sub-block, each ramped across it).
    const float slotGain = std::isfinite (slot.gain) ? std::max (slot.gain, 0.0f) : 0.0f;
    const float slotTone = std::isfinite (slot.tone) ? std::clamp (slot.tone, -1.0f, 1.0f) : 0.0f;
    const float slotPan = std::isfinite (slot.pan) ? slot.pan : 0.0f;
    float panBefore = slotPan, toneBefore = slotTone;
    if (row.smoothedGain < 0.0f)
    {
        row.smoothedGain = slotGain;
        row.smoothedTone = slotTone;
        row.smoothedPan = slotPan;
    }
    else
    {
        panBefore = row.smoothedPan;
        toneBefore = row.smoothedTone;
        row.smoothedTone += 0.2f * (slotTone - row.smoothedTone);
        if (std::abs (slotTone - row.smoothedTone) < 1e-5f)
            row.smoothedTone = slotTone;
        row.smoothedPan += 0.2f * (slotPan - row.smoothedPan);
        if (std::abs (slotPan - row.smoothedPan) < 1e-5f)
            row.smoothedPan = slotPan;
    }
    const float gainK = (float) (1.0 - std::exp (-1.0 / (0.005 * rate)));

    // Tone filter: high-pass above 0, low-pass below, in place before the gain and pan.
    filterTone (slotL, slotR, n, toneBefore, row.smoothedTone, rate, row.filterState);

    // Pan and out. A pan on the move ramps from where the last sub-block left it: a step of the
    // gains at each sub-block would click.
    float panL, panR, fromL, fromR;
    panGains (row.smoothedPan, panL, panR);
    panGains (panBefore, fromL, fromR);
    const bool panning = fromL != panL || fromR != panR;
    const float panStep = 1.0f / (float) n;
    float peak = 0.0f;
    float smoothed = row.smoothedGain;
    if (!panning && smoothed == slotGain)
    {
        // The gain and pan have settled: the same products as below, with nothing carried from
        // one sample to the next, so the loop runs on vectors.
        const float gainL = smoothed * panL, gainR = smoothed * panR;
        for (int i = 0; i < n; ++i)
        {
            const float outL = gainL * slotL[i];
            const float outR = gainR * slotR[i];
            mixLeft[i] += outL;
            mixRight[i] += outR;
            const float a = std::abs (outL), b = std::abs (outR);
            const float louder = b > a ? b : a;
            peak = louder > peak ? louder : peak;
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            // Landing on the level where single precision stops moving it, so that a settled tier
            // takes the plain loop again.
            smoothed = glideTowards (smoothed, slotGain, gainK, 1e-7f);
            float gainL = panL, gainR = panR;
            if (panning)
            {
                const float w = (float) (i + 1) * panStep;
                gainL = fromL + (panL - fromL) * w;
                gainR = fromR + (panR - fromR) * w;
            }
            const float outL = smoothed * gainL * slotL[i];
            const float outR = smoothed * gainR * slotR[i];
            mixLeft[i] += outL;
            mixRight[i] += outR;
            peak = std::max ({ peak, std::abs (outL), std::abs (outR) });
        }
    }
    row.smoothedGain = smoothed;

    const bool sounded = row.gateLevel > 0.0001f || rendered;
    if (sounded)
        row.lastActive = renderTime;
    const double shown = displayPosition >= 0.0 ? displayPosition : hitDisplay;
    telemetry.tierDisplayPosition[cell].store (rendered ? (float) shown : -1.0f, std::memory_order_relaxed);
    telemetry.tierDisplayLevel[cell].store (std::max (row.gateLevel, hitEnvelope), std::memory_order_relaxed);
    telemetry.tierDisplayPeak[cell].store (peak, std::memory_order_relaxed);
    return sounded;
}
} // namespace tier
