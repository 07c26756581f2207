#include "engine/Voice.h"

#include "dsp/OctaveFold.h"
#include "dsp/SincDot.h"
#include "engine/SampleReader.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace tier
{
namespace
{
constexpr int maxRenderFrames = maxSubBlockFrames;
constexpr float envelopeFloor = 0.0001f;

VoiceKind kindForWarp (bool reverse, WarpMode warp) noexcept
{
    if (reverse)
        return VoiceKind::resample;
    switch (warp)
    {
    case WarpMode::tones:
        return VoiceKind::tones;
    case WarpMode::slice:
        return VoiceKind::bank;
    case WarpMode::complex:
        return VoiceKind::complex;
    default:
        return VoiceKind::resample;
    }
}

bool unitAvailable (const TimeStretchUnit* unit) noexcept
{
    return unit != nullptr && unit->available();
}

/** Linear fade over the last fadeFrames output frames before a region boundary. */
inline float edgeFade (double framesLeft, int fadeFrames) noexcept
{
    return (double) fadeFrames > framesLeft ? (float) (std::max (0.0, framesLeft) / (double) fadeFrames) : 1.0f;
}

/** Sample value of one bank entry at frame p, or false beyond its data. */
inline bool readBank (const SampleData& s, int index, std::int64_t p, float& l, float& r) noexcept
{
    const auto& bank = s.shiftBank[(std::size_t) index];
    if (s.bankStereo)
    {
        const auto k = (std::size_t) (2 * p);
        if (k + 1 >= bank.size())
            return false;
        l = (float) bank[k] * s.bankScale;
        r = (float) bank[k + 1] * s.bankScale;
    }
    else
    {
        if ((std::size_t) p >= bank.size())
            return false;
        l = r = (float) bank[(std::size_t) p] * s.bankScale;
    }
    return true;
}

// The read position's fraction in 32.32 fixed point splits into the kernel phase (its top bits)
// and the fraction between two phases (the rest).
constexpr int phaseBits = []
{
    int b = 0;
    while ((1 << b) < SincKernel::phases)
        ++b;
    return b;
}();
static_assert ((1 << phaseBits) == SincKernel::phases, "the phase count must be a power of two");
constexpr int fractionBits = 32 - phaseBits;
constexpr std::int64_t fractionMask = ((std::int64_t) 1 << fractionBits) - 1;
constexpr float fractionScale = 1.0f / (float) ((std::int64_t) 1 << fractionBits);

/** What the resampling loop reads and how. */
struct ResampleJob
{
    const SincKernel* kernel;
    const float* left;
    const float* right;
    int readable;
    double start, end, rate;
    int fadeFrames;
    bool reverse;
    bool mono; // both channels hold the same audio: read one, write it to both
};

/** Adds up to m frames of a resampled voice, each times its gain g[i] and the region's edge
    fade; advances the voice's position. Returns the frames produced (fewer at the region's end).
    The read position runs in 32.32 fixed point inside the call: the frame index, the kernel
    phase and the phase fraction are then shifts and masks. Wide: the 16-lane dot product; Mono:
    job.mono, fixed at compile time so that the batched loop carries no test of it. */
template <bool Wide, bool Mono, int FixedTaps = 0>
TIER_ALWAYS_INLINE int resampleFrames (Voice& v, const ResampleJob& job, const float* g, int m, float* left,
                                       float* right) noexcept
{
    constexpr double toFixed = 4294967296.0; // 2^32
    constexpr double fromFixed = 1.0 / toFixed;
    const SincKernel& kernel = *job.kernel;
    // A length known at compile time lets the batched products unroll completely.
    const int taps = FixedTaps > 0 ? FixedTaps : kernel.taps;
    const int half = taps / 2;
    const std::int64_t interiorLow = half - 1;
    const std::int64_t interiorHigh = (std::int64_t) job.readable - half - 1;
    const auto step = (std::int64_t) std::llround ((job.reverse ? -job.rate : job.rate) * toFixed);
    const auto startF = (std::int64_t) std::llround (job.start * toFixed);
    const auto endF = (std::int64_t) std::llround (job.end * toFixed);
    const double fadeSpan = (double) job.fadeFrames * job.rate * toFixed; // the edge fade, in fixed point
    const double fadeScale = fadeSpan > 0.0 ? 1.0 / fadeSpan : 0.0;
    auto pos = (std::int64_t) std::llround (v.position * toFixed);
    int k = 0;
#if defined(__GNUC__) || defined(__clang__)
    // Four frames at a time while all four read inside the sample and clear of the region's edge
    // fade: their eight sums are reduced together, which costs far less than one at a time.
    const auto fadeFixed = (std::int64_t) std::ceil (fadeSpan);
    const std::int64_t safeLow = job.reverse ? startF + fadeFixed : 0;
    const std::int64_t safeHigh = job.reverse ? 0 : endF - fadeFixed;
    // A mono source reads one channel, eight frames at a time.
    constexpr int batch = Mono ? 8 : 4;
    for (;;)
    {
        const std::int64_t last = pos + (batch - 1) * step;
        const std::int64_t lo = std::min (pos, last), hi = std::max (pos, last);
        const bool clear = job.reverse ? lo >= safeLow : hi < safeHigh;
        if (k + batch > m || !clear || lo < 0 || (lo >> 32) < interiorLow || (hi >> 32) > interiorHigh)
            break;
        sincdot::Float8 sums[8];
        // Unrolled, the eight partial sums stay in registers instead of going through the stack.
#pragma GCC unroll 8
        for (int f = 0; f < batch; ++f)
        {
            const std::int64_t at = pos + f * step;
            const int phase = (int) ((at >> fractionBits) & (SincKernel::phases - 1));
            const float t = (float) (at & fractionMask) * fractionScale;
            const std::int64_t first = (at >> 32) - half + 1;
            if constexpr (Mono)
                sincdot::partialDotMono<Wide> (kernel.phase (phase), kernel.phaseSlope (phase), t, job.left + first,
                                               taps, sums[f]);
            else
                sincdot::partialDot<Wide> (kernel.phase (phase), kernel.phaseSlope (phase), t, job.left + first,
                                           job.right + first, taps, sums[2 * f], sums[2 * f + 1]);
        }
        float out[8];
        sincdot::reduceEight (sums, out);
        if constexpr (Mono)
            sincdot::addMonoEight (out, g + k, left + k, right + k);
        else
            sincdot::addStereoFour (out, g + k, left + k, right + k);
        k += batch;
        pos += batch * step;
    }
#endif
    for (; k < m; ++k)
    {
        std::int64_t toEdge;
        if (job.reverse)
        {
            if (pos < startF)
                break;
            toEdge = pos - startF;
        }
        else
        {
            if (pos >= endF)
                break;
            toEdge = endF - pos;
        }
        float l, r;
        const std::int64_t i = pos >> 32;
        if (i >= interiorLow && i <= interiorHigh)
        {
            const int phase = (int) ((pos >> fractionBits) & (SincKernel::phases - 1));
            const float t = (float) (pos & fractionMask) * fractionScale;
            const std::int64_t first = i - half + 1;
            if constexpr (Wide)
                sincdot::dotWide (kernel.phase (phase), kernel.phaseSlope (phase), t, job.left + first,
                                  job.right + first, kernel.taps, l, r);
            else
                sincdot::dot (kernel.phase (phase), kernel.phaseSlope (phase), t, job.left + first, job.right + first,
                              kernel.taps, l, r);
        }
        else
        {
            readWithKernel (kernel, job.left, job.right, job.readable, (double) pos * fromFixed, l, r);
        }
        float gain = g[k];
        if ((double) toEdge < fadeSpan)
            gain *= (float) ((double) toEdge * fadeScale);
        left[k] += l * gain;
        right[k] += r * gain;
        pos += step;
    }
    v.position = (double) pos * fromFixed;
    return k;
}

template <bool Wide, int FixedTaps = 0>
TIER_ALWAYS_INLINE int resampleEither (Voice& v, const ResampleJob& job, const float* g, int m, float* left,
                                       float* right) noexcept
{
    return job.mono ? resampleFrames<Wide, true, FixedTaps> (v, job, g, m, left, right)
                    : resampleFrames<Wide, false, FixedTaps> (v, job, g, m, left, right);
}

/** The kernel lengths of every pitch up to an octave and four semitones up get loops of their
    own length. */
template <bool Wide>
TIER_ALWAYS_INLINE int resampleByLength (Voice& v, const ResampleJob& job, const float* g, int m, float* left,
                                         float* right) noexcept
{
    switch (job.kernel->taps)
    {
    case 32:
        return resampleEither<Wide, 32> (v, job, g, m, left, right);
    case 48:
        return resampleEither<Wide, 48> (v, job, g, m, left, right);
    case 64:
        return resampleEither<Wide, 64> (v, job, g, m, left, right);
    default:
        return resampleEither<Wide> (v, job, g, m, left, right);
    }
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
// The same loop compiled for AVX-512 and for AVX2 with FMA, chosen once at run time by what the
// processor has.
__attribute__ ((target ("avx512f,avx512dq,avx512vl,avx2,fma"))) int
resampleFramesAvx512 (Voice& v, const ResampleJob& job, const float* g, int m, float* left, float* right) noexcept
{
    return resampleByLength<true> (v, job, g, m, left, right);
}

__attribute__ ((target ("avx2,fma"))) int resampleFramesAvx2 (Voice& v, const ResampleJob& job, const float* g, int m,
                                                              float* left, float* right) noexcept
{
    return resampleByLength<false> (v, job, g, m, left, right);
}

int resampleFramesPlain (Voice& v, const ResampleJob& job, const float* g, int m, float* left, float* right) noexcept
{
    return resampleEither<false> (v, job, g, m, left, right);
}

const bool cpuHasAvx512 = sincdot::detectAvx512();
const bool cpuHasAvx2 = sincdot::detectAvx2Fma();

int renderResampled (Voice& v, const ResampleJob& job, const float* g, int m, float* left, float* right) noexcept
{
    if (cpuHasAvx512)
        return resampleFramesAvx512 (v, job, g, m, left, right);
    return cpuHasAvx2 ? resampleFramesAvx2 (v, job, g, m, left, right)
                      : resampleFramesPlain (v, job, g, m, left, right);
}
#else
int renderResampled (Voice& v, const ResampleJob& job, const float* g, int m, float* left, float* right) noexcept
{
    return resampleEither<false> (v, job, g, m, left, right);
}
#endif

/** A resampled loop that goes round its region: clear of the join the usual read, with no edge
    fade; where the kernel's taps reach across the join, a read that takes them from the region's
    other end; the read position carried round instead of ending. Produces all m frames. */
int renderWrappingLoop (Voice& v, ResampleJob job, const float* g, int m, float* left, float* right) noexcept
{
    const double lo = job.start, hi = job.end, span = hi - lo;
    const double reach = (double) (job.kernel->taps / 2 + 1);
    const double step = job.reverse ? -job.rate : job.rate;
    job.fadeFrames = 0;
    ResampleJob clear = job;
    clear.start = lo + reach;
    clear.end = hi - reach;
    int k = 0;
    while (k < m)
    {
        if (!(v.position >= lo && v.position < hi))
        {
            const double into = std::fmod (v.position - lo, span);
            v.position = std::isfinite (into) ? lo + (into < 0.0 ? into + span : into) : lo;
            if (v.position >= hi)
                v.position = lo;
        }
        if (v.position >= clear.start && v.position < clear.end)
        {
            const int done = renderResampled (v, clear, g + k, m - k, left + k, right + k);
            k += done;
            if (done > 0)
                continue;
        }
        float l, r;
        readAcrossJoin (*job.kernel, job.left, job.right, (std::int64_t) lo, (std::int64_t) hi, v.position, l, r);
        left[k] += l * g[k];
        right[k] += r * g[k];
        v.position += step;
        ++k;
    }
    return m;
}
} // namespace

int bankIndexForSemitones (float semitones) noexcept
{
    if (!std::isfinite (semitones))
        return 7;
    const long n = foldOctavesWithin (std::lround (std::clamp (semitones, -1000.0f, 1000.0f)), 7L);
    return (int) n + 7;
}

bool goesRoundItsRegion (const SampleData& sample, const LoopPlacement& placement) noexcept
{
    return placement.wrapsInRegion && loopEndsMeet (sample, placement.regionStart, placement.regionEnd);
}

int toneLoopEnd (const LoopPlacement& placement) noexcept
{
    return placement.wrapsInRegion ? INT_MAX : placement.regionEnd;
}

namespace
{
/** Moves a voice that a new start takes the place of into a fade slot, where it fades out from
    where it is. With both fade slots busy, whichever fade is nearest its end (the moved voice's own
    included) stops at once: it is the quietest of them. */
void fadeOutElsewhere (TierVoices& row, int taken) noexcept
{
    Voice& leaving = row.voices[taken];
    if (row.loopVoice == taken)
        row.loopVoice = -1;
    if (leaving.active == 0)
        return;
    const int leftToFade = leaving.fadeCountdown > 0 ? leaving.fadeCountdown : leaving.fadeFrames;

    int slot = -1;
    int nearestEnd = leftToFade;
    for (int i = TierVoices::voiceCount; i < TierVoices::allSlotCount; ++i)
    {
        const Voice& v = row.voices[i];
        const int left = v.active != 0 ? v.fadeCountdown : 0;
        if (left < nearestEnd)
        {
            slot = i;
            nearestEnd = left;
        }
    }
    if (slot < 0)
        return;
    row.voices[slot] = leaving;
    row.voices[slot].fadeCountdown = leftToFade;
}
} // namespace

Voice& allocVoice (TierVoices& row, VoiceKind kind) noexcept
{
    Voice* voices = row.voices;
    int engine = 0;

    if (kind == VoiceKind::tones || kind == VoiceKind::complex)
    {
        // A voice fading in a fade slot still drives its engine: all slots are searched.
        int a = -1, b = -1;
        for (int i = 0; i < TierVoices::allSlotCount; ++i)
        {
            const Voice& v = voices[i];
            if (v.active == 0 || v.kind != kind)
                continue;
            if (v.engineSlot == 0)
                a = i;
            else if (v.engineSlot == 1)
                b = i;
        }

        int holder = -1;
        if (a < 0)
        {
            engine = 0;
        }
        else if (b < 0)
        {
            engine = 1;
        }
        else
        {
            const Voice& va = voices[a];
            const Voice& vb = voices[b];
            const bool bLetGo = vb.fadeCountdown > 0 || vb.releaseRequested != 0;
            if (va.fadeCountdown > 0 && vb.fadeCountdown > 0)
                // Both fade out (hits faster than the fades): the one nearest its end is the
                // quieter to cut, whichever engine it holds.
                engine = vb.fadeCountdown < va.fadeCountdown ? 1 : 0;
            else if (bLetGo && va.fadeCountdown <= 0)
                engine = va.releaseRequested != 0 ? 0 : 1;
            else
                engine = 0;
            holder = engine == 0 ? a : b;
        }
        if (holder >= 0)
            voices[holder].active = 0;
    }

    int chosen = -1;
    for (int i = 0; i < TierVoices::voiceCount && chosen < 0; ++i)
        if (voices[i].active == 0)
            chosen = i;

    if (chosen < 0)
    {
        float lowest = 0.0f;
        for (int i = 0; i < TierVoices::voiceCount; ++i)
        {
            const Voice& v = voices[i];
            const float level = v.envelope * v.gain * (v.fadeCountdown > 0 ? 0.1f : 1.0f);
            if (chosen < 0 || level < lowest)
            {
                chosen = i;
                lowest = level;
            }
        }
    }

    fadeOutElsewhere (row, chosen);

    Voice& v = voices[chosen];
    v = Voice {};
    v.kind = kind;
    v.engineSlot = (std::uint8_t) engine;
    return v;
}

bool engineFreesSoon (const TierVoices& row, VoiceKind kind) noexcept
{
    if (kind != VoiceKind::tones && kind != VoiceKind::complex)
        return false;
    bool held[2] = { false, false }, fading = false;
    for (const Voice& v : row.voices)
    {
        if (v.active == 0 || v.kind != kind || v.engineSlot > 1)
            continue;
        held[v.engineSlot] = true;
        fading = fading || v.fadeCountdown > 0;
    }
    return held[0] && held[1] && fading;
}

void releaseVoices (TierVoices& row, bool looping) noexcept
{
    for (Voice& v : row.voices)
        if (v.active != 0 && (v.looping != 0) == looping && v.fadeCountdown <= 0 && v.noteId != -2)
            v.fadeCountdown = v.fadeFrames;
}

Voice* startVoice (TierVoices& row, const VoiceEngines& engines, const SampleData* sample,
                   const VoiceSlotSettings& slot, WarpMode warp, int start, float semitones, float targetNote,
                   float gain, double stretch, int end, int noteId, bool looping, int slice,
                   const LoopPlacement* placement) noexcept
{
    if (sample == nullptr)
        return nullptr;

    const int frames = readableFrames (*sample);
    if (frames <= 0)
        return nullptr;
    start = std::clamp (start, 0, frames - 1);
    end = std::clamp (end, start, frames);
    if (end - start < 8)
        return nullptr;

    if (!std::isfinite (semitones))
        semitones = 0.0f;
    semitones = std::clamp (semitones, -48.0f, 48.0f);
    if (!std::isfinite (stretch) || stretch <= 0.0)
        stretch = 1.0;
    if (!std::isfinite (gain))
        gain = 0.0f;

    VoiceKind kind = kindForWarp (slot.reverse, warp);
    if (kind == VoiceKind::complex)
    {
        // Without a ready spectral unit for the engine this voice would get, the voice plays resampled.
        if (!unitAvailable (engines.complex[0]) || !unitAvailable (engines.complex[1]))
            kind = VoiceKind::resample;
    }
    if (kind == VoiceKind::tones && (engines.tones[0] == nullptr || engines.tones[1] == nullptr))
        kind = VoiceKind::resample;

    Voice& v = allocVoice (row, kind);
    if (kind == VoiceKind::bank)
        v.engineSlot = (std::uint8_t) bankIndexForSemitones (semitones);

    const double rate = engines.sampleRate > 0.0 ? engines.sampleRate : 48000.0;
    v.active = 1;
    v.sample = sample;
    v.noteId = noteId;
    v.looping = looping ? 1 : 0;
    v.start = start;
    v.end = end;
    v.slice = slice;
    v.reverse = slot.reverse ? 1 : 0;
    v.semitones = semitones;
    v.targetNote = std::isfinite (targetNote) ? targetNote : -1.0f;
    v.stretch = stretch;
    v.gain = gain;
    v.rate = std::pow (2.0, (double) semitones / 12.0);
    v.position = v.reverse != 0 ? (double) (end - 1) : (double) start;
    v.fadeFrames = std::max (16, (int) (0.003 * rate));

    const double attack = looping ? 0.001 : std::max ((double) slot.attack, 0.0005);
    v.attackStep = (float) (1.0 / std::max (8.0, rate * attack));
    const double release = std::isfinite (slot.release) ? (double) slot.release : 0.0;
    v.releaseCoef = (float) std::exp (-6.9 / std::max (32.0, release * rate));

    // A loop is placed before its engine starts: a stretch unit started twice would seek twice.
    double from = (double) start;
    double loopLength = 0.0;
    if (placement != nullptr)
    {
        v.start = placement->regionStart;
        v.end = placement->regionEnd;
        from = placement->position;
        loopLength = placement->loopLength;
        if (v.kind == VoiceKind::resample)
        {
            v.position = placement->position;
            v.rate = placement->readRate;
        }
    }

    if (v.kind == VoiceKind::complex)
    {
        TimeStretchUnit* unit = engines.complex[v.engineSlot];
        if (unitAvailable (unit))
        {
            unit->start (sample, v.start, v.end, from, stretch, loopLength);
        }
        else
        {
            v.kind = VoiceKind::resample;
            if (placement != nullptr)
            {
                v.position = placement->position;
                v.rate = placement->readRate;
            }
        }
    }
    else if (v.kind == VoiceKind::tones)
    {
        const int toneEnd = !looping ? end : placement != nullptr ? toneLoopEnd (*placement) : INT_MAX;
        startToneVoice (*engines.tones[v.engineSlot], sample, toneEnd, from, stretch);
    }

    // A resampled loop fitted to its bars whose end runs on into its start goes round without a
    // turn: no edge fade, no new voice, nothing to hear at the bar line.
    v.wraps = v.kind == VoiceKind::resample && placement != nullptr && goesRoundItsRegion (*sample, *placement) ? 1 : 0;

    if (looping)
        row.loopVoice = (int) (&v - row.voices);
    return &v;
}

void renderVoice (Voice& v, const VoiceEngines& engines, int frames, float* left, float* right, float tune,
                  float formant) noexcept
{
    if (v.active == 0)
        return;
    const int n = std::clamp (frames, 0, maxRenderFrames);
    if (n == 0)
        return;
    if (v.sample == nullptr)
    {
        v.active = 0;
        return;
    }

    // The envelope and any fade as a gain per frame; the sound of each kind is weighted by it.
    float g[maxRenderFrames];
    int m = n;
    int i0 = 0;
    // Set when the fade or the release runs out inside this call. The voice must then go idle
    // even if that happened on the call's last frame: nothing else would end it, and with the
    // countdown at zero the next call would play it at full level again.
    bool envelopeEnded = false;
    if (v.fadeCountdown <= 0 && v.releaseRequested == 0)
    {
        // Attack (if any is left), then the held level: no per-frame decisions.
        while (i0 < n && v.envelope < 1.0f)
        {
            v.envelope = std::min (1.0f, v.envelope + v.attackStep);
            g[i0++] = v.gain * v.envelope;
        }
        std::fill (g + i0, g + n, v.gain * v.envelope);
        i0 = n;
    }
    for (int i = i0; i < n; ++i)
    {
        float fade = 1.0f;
        if (v.fadeCountdown > 0)
        {
            fade = (float) v.fadeCountdown / (float) std::max (1, v.fadeFrames);
            --v.fadeCountdown;
            if (v.fadeCountdown == 0)
            {
                g[i] = 0.0f;
                m = i + 1;
                envelopeEnded = true;
                break;
            }
        }
        if (v.releaseRequested != 0)
        {
            v.envelope *= v.releaseCoef;
            if (v.envelope < envelopeFloor)
            {
                m = i;
                envelopeEnded = true;
                break;
            }
        }
        else
        {
            v.envelope = std::min (1.0f, v.envelope + v.attackStep);
        }
        g[i] = v.gain * v.envelope * fade;
    }

    const SampleData& s = *v.sample;
    int produced = 0;

    switch (v.kind)
    {
    case VoiceKind::complex:
    {
        TimeStretchUnit* unit = engines.complex[v.engineSlot & 1];
        if (unitAvailable (unit))
        {
            float bufL[maxRenderFrames], bufR[maxRenderFrames];
            unit->render (bufL, bufR, m, s.keepsFormants, v.stretch, v.semitones, formant, engines.renderTime);
            for (int i = 0; i < m; ++i)
            {
                left[i] += bufL[i] * g[i];
                right[i] += bufR[i] * g[i];
            }
            const double limit = (double) v.end + 0.12 * engines.sampleRate;
            produced = (v.looping == 0 && unit->position() > limit) ? 0 : m;
            break;
        }
        // The unit is gone: the voice carries on resampled.
        v.kind = VoiceKind::resample;
    }
        [[fallthrough]];
    case VoiceKind::resample:
    {
        const double r = std::max (v.rate, 0.01);
        const ResampleJob job { &sharedReadFilters().kernels[(std::size_t) kernelIndexForRate (r)],
                                s.left.data(),
                                s.right.data(),
                                readableFrames (s),
                                (double) v.start,
                                (double) v.end,
                                r,
                                std::max (1, v.fadeFrames),
                                v.reverse != 0,
                                s.monoChannels };
        produced = v.wraps != 0 ? renderWrappingLoop (v, job, g, m, left, right)
                                : renderResampled (v, job, g, m, left, right);
        break;
    }

    case VoiceKind::tones:
    {
        ToneVoice* engine = engines.tones[v.engineSlot & 1];
        if (engine == nullptr)
            break;
        float bufL[maxRenderFrames], bufR[maxRenderFrames];
        renderToneVoice (*engine, bufL, bufR, m, v.stretch, v.semitones, v.targetNote, tune, formant);
        for (int i = 0; i < m; ++i)
        {
            left[i] += bufL[i] * g[i];
            right[i] += bufR[i] * g[i];
        }
        produced = toneVoiceFinished (*engine) ? 0 : m;
        break;
    }

    case VoiceKind::bank:
    {
        const int index = std::min<int> (v.engineSlot, SampleData::shiftBankSize - 1);
        const bool unshifted = index == 7 || s.shiftBank[(std::size_t) index].empty();
        const int readable = readableFrames (s);
        for (; produced < m; ++produced)
        {
            if (!(v.position >= 0.0))
                break;
            const auto p = (std::int64_t) v.position;
            if (p >= v.end || p >= readable)
                break;
            float l, r;
            if (unshifted)
            {
                l = s.left[(std::size_t) p];
                r = s.right[(std::size_t) p];
            }
            else if (!readBank (s, index, p, l, r))
            {
                break;
            }
            const float k = g[produced] * edgeFade ((double) v.end - v.position, v.fadeFrames);
            left[produced] += l * k;
            right[produced] += r * k;
            v.position += 1.0;
        }
        break;
    }
    }

    if (produced < n || envelopeEnded)
        v.active = 0;
}
} // namespace tier
