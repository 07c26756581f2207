#include "engine/ToneVoice.h"

#include "dsp/SincDot.h"
#include "engine/SampleReader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

namespace tier
{
namespace
{
constexpr int fadeLength = 2048;
constexpr int minMarks = 4;
constexpr int maxGrainsPerFrame = 64;

const std::array<float, fadeLength + 1> fadeTable = []
{
    std::array<float, fadeLength + 1> t {};
    for (int i = 0; i < fadeLength; ++i)
        t[(std::size_t) i] = (float) (0.5 * (1.0 + std::cos (3.14159265358979323846 * i / fadeLength)));
    t[fadeLength] = 0.0f;
    return t;
}();

int markCount (const SampleData* s) noexcept
{
    return s != nullptr ? (int) std::min<std::size_t> (s->pitchMarks.size(), (std::size_t) INT_MAX) : 0;
}

bool markIsVoiced (const SampleData& s, int index) noexcept
{
    return (std::size_t) index < s.markVoiced.size() && s.markVoiced[(std::size_t) index] != 0;
}

int clampMark (int index, int marks) noexcept
{
    return std::clamp (index, 1, marks - 2);
}

/** Mark nearest to source position b, searched from the previous choice. */
int chooseMark (const ToneVoice& v, const std::vector<std::int32_t>& marks, double b) noexcept
{
    const int count = (int) marks.size();
    int idx = clampMark (v.markIndex, count);
    if (std::abs ((double) marks[(std::size_t) idx] - b) > 4000.0)
    {
        // last mark at or below trunc(b), by bisection
        const double tb = std::trunc (b);
        const auto it = std::upper_bound (marks.begin(), marks.end(), tb,
                                          [] (double value, std::int32_t m) { return value < (double) m; });
        idx = clampMark ((int) (it - marks.begin()) - 1, count);
    }
    while (idx < count - 2 && b >= (double) marks[(std::size_t) idx + 1])
        ++idx;
    while (idx >= 2 && b < (double) marks[(std::size_t) idx])
        --idx;
    if (idx < count - 2)
    {
        const double toNext = std::abs ((double) marks[(std::size_t) idx + 1] - b);
        const double toCurrent = std::abs (b - (double) marks[(std::size_t) idx]);
        if (toNext < toCurrent)
            ++idx;
    }
    return idx;
}
} // namespace

const float* grainFadeTable() noexcept
{
    return fadeTable.data();
}

void startToneVoice (ToneVoice& v, const SampleData* sample, int end, double position, double stretch) noexcept
{
    v.sample = sample;
    v.sourcePos = std::isfinite (position) ? position : 0.0;
    v.end = end;
    v.flip = 0;
    v.lastMark = -1;
    v.lockedMark = 0;
    v.markLocked = 0;
    v.done = 0;
    v.lastWritten = 0.0;
    v.outCount = 0;
    v.nextGrain = 0.0;
    v.markIndex = 1;
    std::memset (v.ringLeft, 0, sizeof (v.ringLeft));
    std::memset (v.ringRight, 0, sizeof (v.ringRight));

    const int count = markCount (sample);
    if (count < minMarks)
    {
        v.done = 1;
        return;
    }

    const auto& marks = sample->pitchMarks;
    const double tp = std::trunc (v.sourcePos);
    const auto it = std::upper_bound (marks.begin(), marks.end(), tp,
                                      [] (double value, std::int32_t m) { return value < (double) m; });
    v.markIndex = clampMark ((int) (it - marks.begin()) - 1, count);
    const double s = std::isfinite (stretch) ? std::max (stretch, 0.05) : 1.0;
    v.nextGrain = ((double) marks[(std::size_t) v.markIndex] - v.sourcePos) / s;
}

void moveToneVoice (ToneVoice& v, double position) noexcept
{
    if (!std::isfinite (position))
        return;
    if (std::abs (position - v.sourcePos) > 1.5)
        v.markLocked = 0;
    v.sourcePos = position;
}

bool toneVoiceFinished (const ToneVoice& v) noexcept
{
    return v.done != 0 && markCount (v.sample) >= minMarks && (double) v.outCount > v.lastWritten;
}

namespace
{
/** Where a grain reads from: the sample through the sinc kernel chosen for the formant rate. */
struct GrainSource
{
    const SincKernel* kernel;
    const float* left;
    const float* right;
    int readable;
};

/** A grain's placement: centre in output frames, its two half-widths in output frames, the mark
    it is centred on and the signed rate at which its content is read. */
struct GrainShape
{
    double centre, leftWidth, rightWidth, mark, direction;
};

/** The source under a grain at output frame k and the window there (0 outside the grain). */
TIER_ALWAYS_INLINE float grainFrame (const GrainShape& shape, std::int64_t k, const GrainSource& src, float& l,
                                     float& r) noexcept
{
    const double d = (double) k - shape.centre;
    const double sIdx = d < 0.0 ? (-d / shape.leftWidth) * fadeLength : (d / shape.rightWidth) * fadeLength;
    if (!(sIdx < fadeLength))
        return 0.0f;
    const int si = (int) sIdx;
    const float* fade = fadeTable.data();
    const float w = fade[si] + (fade[si + 1] - fade[si]) * (float) (sIdx - (double) si);
    if (w <= 0.0f)
        return 0.0f;
    const double at = shape.mark + shape.direction * d;
    const SincKernel& kernel = *src.kernel;
    if (at >= (double) (kernel.taps / 2 - 1) && at <= (double) (src.readable - kernel.taps / 2 - 1))
        sincdot::readInterior (kernel, src.left, src.right, at, l, r);
    else
        readWithKernel (kernel, src.left, src.right, src.readable, at, l, r);
    return w;
}

/** cos and sin of a phase advancing by a fixed step per frame, by rotation (no trigonometry per
    frame; double precision keeps the drift far below audibility over a grain). */
struct Rotor
{
    double c, s, stepC, stepS;

    Rotor (double phase, double step) noexcept
        : c (std::cos (phase))
        , s (std::sin (phase))
        , stepC (std::cos (step))
        , stepS (std::sin (step))
    {
    }

    void advance() noexcept
    {
        const double nc = c * stepC - s * stepS;
        s = s * stepC + c * stepS;
        c = nc;
    }
};

/** cos and sin of a partial with the given period over frames [from, to) of a grain whose frame 0
    lies `offset` output frames from the grain's centre. */
void fillPartial (float* cosOut, float* sinOut, int from, int to, double offset, double period) noexcept
{
    constexpr double twoPi = 6.283185307179586;
    Rotor rotor ((offset + (double) from) * twoPi / period, twoPi / period);
    for (int i = from; i < to; ++i, rotor.advance())
    {
        cosOut[i] = (float) rotor.c;
        sinOut[i] = (float) rotor.s;
    }
}

/** Writes one voiced grain while the pitch moves. Its partial at the source pitch (one period per
    half-window: the mark spacings before and after the mark) is fitted by least squares under the
    grain window and taken out; the rest is written as a plain grain. The partial is then written
    as a sinusoid at the spacing of the shifted grains, fading in from this grain's centre to the
    next one's and out over one more spacing, so consecutive grains' sinusoids cross-fade in phase
    (the next centre lies one period on, at the same point of the waveform). */
TIER_ALWAYS_INLINE void writeCarriedGrain (ToneVoice& v, const GrainShape& shape, std::int64_t kFirst,
                                           std::int64_t kLast, double leftPeriod, double rightPeriod, double spacing,
                                           float gain, const GrainSource& src) noexcept
{
    constexpr double twoPi = 6.283185307179586;
    kLast = std::min (kLast, kFirst + ToneVoice::grainCapacity - 1);
    const auto frames = (int) (kLast - kFirst + 1);
    if (frames <= 0)
        return;
    const auto mid = (int) (std::clamp ((std::int64_t) std::ceil (shape.centre), kFirst, kLast + 1) - kFirst);
    const double offset = (double) kFirst - shape.centre;
    float* basisCos = v.grainCos;
    float* basisSin = v.grainSin;
    fillPartial (basisCos, basisSin, 0, mid, offset, leftPeriod);
    fillPartial (basisCos, basisSin, mid, frames, offset, rightPeriod);

    // The windowed grain goes to the ring as it is read; the basis becomes the windowed one
    // (w cos, w sin), and the normal equations of the fit per channel build up alongside.
    float uu = 0.0f, uv = 0.0f, vv = 0.0f, xuL = 0.0f, xvL = 0.0f, xuR = 0.0f, xvR = 0.0f;
    for (int i = 0; i < frames; ++i)
    {
        float l = 0.0f, r = 0.0f;
        const float w = grainFrame (shape, kFirst + i, src, l, r);
        const float u = w * basisCos[i], q = w * basisSin[i];
        basisCos[i] = u;
        basisSin[i] = q;
        if (w <= 0.0f)
            continue;
        const float xl = l * w, xr = r * w;
        const auto cell = (kFirst + i) & ToneVoice::ringMask;
        v.ringLeft[cell] += xl * gain;
        v.ringRight[cell] += xr * gain;
        uu += u * u;
        uv += u * q;
        vv += q * q;
        xuL += xl * u;
        xvL += xl * q;
        xuR += xr * u;
        xvR += xr * q;
    }

    const double det = (double) uu * vv - (double) uv * uv;
    double aL = 0.0, bL = 0.0, aR = 0.0, bR = 0.0;
    if (det > 1e-9 * (double) uu * vv && det > 0.0)
    {
        aL = ((double) xuL * vv - (double) xvL * uv) / det;
        bL = ((double) xvL * uu - (double) xuL * uv) / det;
        aR = ((double) xuR * vv - (double) xvR * uv) / det;
        bR = ((double) xvR * uu - (double) xuR * uv) / det;
    }

    // Takes the fitted partial back out of the grain, in at most two runs of the ring.
    const auto fl = (float) aL * gain, gl = (float) bL * gain, fr = (float) aR * gain, gr = (float) bR * gain;
    for (int i = 0; i < frames;)
    {
        const auto cell = (int) ((kFirst + i) & ToneVoice::ringMask);
        const int run = std::min (frames - i, ToneVoice::ringSize - cell);
        float* ringL = v.ringLeft + cell;
        float* ringR = v.ringRight + cell;
        const float* u = basisCos + i;
        const float* q = basisSin + i;
        for (int j = 0; j < run; ++j)
        {
            ringL[j] -= fl * u[j] + gl * q[j];
            ringR[j] -= fr * u[j] + gr * q[j];
        }
        i += run;
    }

    // The partial at the new pitch: one period per spacing, rising over [centre, centre + spacing]
    // and falling over the next spacing, where the next grain's partial rises.
    const auto first = std::max (v.outCount, (std::int64_t) std::ceil (shape.centre));
    const auto last
        = std::min ((std::int64_t) std::floor (shape.centre + 2.0 * spacing), v.outCount + ToneVoice::ringSize - 1);
    const float* fade = fadeTable.data();
    const double perSpacing = 1.0 / spacing;
    Rotor partial (((double) first - shape.centre) * twoPi * perSpacing, twoPi * perSpacing);
    for (std::int64_t k = first; k <= last; ++k, partial.advance())
    {
        const double x = ((double) k - shape.centre) * perSpacing; // spacings from the centre
        const double sIdx = (x < 1.0 ? 1.0 - x : x - 1.0) * fadeLength;
        if (!(sIdx < fadeLength) || sIdx < 0.0)
            continue;
        const int si = (int) sIdx;
        const double w = fade[si] + (fade[si + 1] - fade[si]) * (sIdx - (double) si);
        const auto cell = k & ToneVoice::ringMask;
        v.ringLeft[cell] += (float) (w * (aL * partial.c + bL * partial.s));
        v.ringRight[cell] += (float) (w * (aR * partial.c + bR * partial.s));
    }
    v.lastWritten = std::max (v.lastWritten, shape.centre + 2.0 * spacing);
}

TIER_ALWAYS_INLINE void renderToneBody (ToneVoice& v, float* left, float* right, int frames, double stretch,
                                        float semitones, float targetNote, float tune, float formant) noexcept
{
    if (frames <= 0)
        return;

    const SampleData* s = v.sample;
    const int count = markCount (s);
    if (count < minMarks)
    {
        std::fill (left, left + frames, 0.0f);
        std::fill (right, right + frames, 0.0f);
        return;
    }

    if (!std::isfinite (stretch))
        stretch = 1.0;
    if (!std::isfinite (semitones))
        semitones = 0.0f;
    if (!std::isfinite (formant))
        formant = 0.0f;

    const auto& marks = s->pitchMarks;
    const auto& framePitch = s->framePitch;
    const int readable = readableFrames (*s);
    const double numFrames = (double) s->numFrames;
    const double g = std::pow (2.0, (double) std::clamp (formant, -12.0f, 12.0f) / 12.0);
    const double pMax = 3600.0 * g;
    const bool pull = tune > 0.001f && targetNote >= 0.0f;
    const int pitchHop = std::max (1, (int) s->pitchHop);
    const SincKernel& kernel = sharedReadFilters().kernels[(std::size_t) kernelIndexForRate (g)];
    const GrainSource source { &kernel, s->left.data(), s->right.data(), readable };
    // The partial at the source pitch is carried apart only while the pitch moves: with the pitch
    // kept, grains already hold it in place.
    const bool carry = semitones != 0.0f || pull;

    for (int i = 0; i < frames; ++i)
    {
        for (int placed = 0; v.done == 0 && placed < maxGrainsPerFrame; ++placed)
        {
            const double b = v.sourcePos + v.nextGrain * stretch;
            if (v.markLocked == 0)
            {
                v.lockedMark = chooseMark (v, marks, b);
                v.markIndex = v.lockedMark;
                v.markLocked = 1;
            }

            const int mi = v.lockedMark;
            const double m = (double) marks[(std::size_t) mi];
            double dLeft = m - (double) marks[(std::size_t) mi - 1];
            double fRight = (double) marks[(std::size_t) mi + 1] - m;
            dLeft = dLeft >= 8.0 ? std::min (pMax, dLeft) : 8.0;
            fRight = fRight >= 8.0 ? std::min (pMax, fRight) : 8.0;
            const double gLeft = dLeft / g;

            if (v.nextGrain > gLeft)
                break;

            const bool voiced = markIsVoiced (*s, mi);
            double ratio = 1.0;
            if (voiced)
            {
                double j = (double) semitones;
                if (pull)
                {
                    const std::size_t frame = (std::size_t) ((std::int64_t) m / pitchHop);
                    if (frame < framePitch.size() && framePitch[frame] >= 0.0f)
                        j = (double) semitones
                            + (double) tune * std::clamp ((double) targetNote - (double) framePitch[frame], -7.0, 7.0);
                }
                ratio = std::pow (2.0, std::clamp (j, -24.0, 24.0) / 12.0);
            }

            if (b >= (double) v.end)
            {
                v.done = 1;
                break;
            }

            if (b > -dLeft && b < numFrames + fRight)
            {
                if (voiced || mi != v.lastMark)
                    v.flip = 0;
                else
                    v.flip ^= 1;

                const float gain = voiced ? (float) (1.0 / std::sqrt (ratio)) : 1.0f;
                const double aRight = fRight / g;
                const double c = (double) v.outCount + v.nextGrain;
                const auto kFirst = std::max (v.outCount, (std::int64_t) std::ceil (c - gLeft));
                const auto kLast = (std::int64_t) std::floor (c + aRight);
                const double dir = v.flip != 0 ? -g : g;
                const GrainShape shape { c, gLeft, aRight, m, dir };

                if (voiced && carry)
                {
                    const double spacing = std::max (fRight / ratio, 12.0);
                    writeCarriedGrain (v, shape, kFirst, kLast, dLeft, fRight, spacing, gain, source);
                }
                else
                {
                    for (std::int64_t k = kFirst; k <= kLast; ++k)
                    {
                        float l, r;
                        const float w = grainFrame (shape, k, source, l, r);
                        if (w <= 0.0f)
                            continue;
                        const float wg = w * gain;
                        v.ringLeft[k & ToneVoice::ringMask] += l * wg;
                        v.ringRight[k & ToneVoice::ringMask] += r * wg;
                    }
                }
                v.lastWritten = std::max (v.lastWritten, c + aRight);
                v.lastMark = mi;
            }

            double spacing = fRight;
            if (voiced)
                spacing /= ratio;
            v.nextGrain += std::max (spacing, 12.0);
            v.markLocked = 0;
        }

        const int cell = (int) (v.outCount & ToneVoice::ringMask);
        left[i] = v.ringLeft[cell];
        right[i] = v.ringRight[cell];
        v.ringLeft[cell] = 0.0f;
        v.ringRight[cell] = 0.0f;
        ++v.outCount;
        v.sourcePos += stretch;
        v.nextGrain -= 1.0;
    }
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
// The grain loop compiled for AVX2 with FMA, chosen once at run time where the processor has it.
__attribute__ ((target ("avx2,fma"))) void renderToneAvx2 (ToneVoice& v, float* left, float* right, int frames,
                                                           double stretch, float semitones, float targetNote,
                                                           float tune, float formant) noexcept
{
    renderToneBody (v, left, right, frames, stretch, semitones, targetNote, tune, formant);
}

void renderTonePlain (ToneVoice& v, float* left, float* right, int frames, double stretch, float semitones,
                      float targetNote, float tune, float formant) noexcept
{
    renderToneBody (v, left, right, frames, stretch, semitones, targetNote, tune, formant);
}

const bool cpuHasAvx2 = sincdot::detectAvx2Fma();
#endif
} // namespace

void renderToneVoice (ToneVoice& v, float* left, float* right, int frames, double stretch, float semitones,
                      float targetNote, float tune, float formant) noexcept
{
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    if (cpuHasAvx2)
        renderToneAvx2 (v, left, right, frames, stretch, semitones, targetNote, tune, formant);
    else
        renderTonePlain (v, left, right, frames, stretch, semitones, targetNote, tune, formant);
#else
    renderToneBody (v, left, right, frames, stretch, semitones, targetNote, tune, formant);
#endif
}
} // namespace tier
