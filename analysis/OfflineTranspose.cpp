#include "analysis/OfflineTranspose.h"

#include "analysis/Resample.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <numeric>

namespace tier
{
namespace
{
using RubberBand::RubberBandStretcher;

constexpr std::size_t chunkFrames = 4096;

// Offline R3. A copy shifted down is stretched as it is, with the standard window: the short one
// blurs the low partials of chords into sidebands (measured at -7 semitones on a chord loop:
// partials 12 dB over the residue, against 22). A copy shifted up is raised before it is stretched,
// which the short window renders as cleanly (24 dB at +7) at well under half the cost; that is
// what brings fourteen copies of a 30-second stereo loop under 30 seconds on two cores.
constexpr RubberBandStretcher::Options stretcherOptions = RubberBandStretcher::OptionProcessOffline
    | RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionChannelsTogether
    | RubberBandStretcher::OptionThreadingNever;

// One transposed copy, frames long and aligned with the input, interleaved when stereo.
//
// Rubber Band only stretches time here (its offline engine pads and compensates its own delay,
// so its output is exactly aligned); the transposition is a resampling by the pitch ratio. A
// copy shifted up is raised before it is stretched back to its length: its partials are then
// further apart, which the stretcher renders more cleanly, and it has fewer frames to stretch.
// A copy shifted down is stretched first and lowered afterwards, so the stretcher never sees
// its partials closer together. To keep the formants, the stretcher moves them by the inverse
// ratio, so they end where they were.
} // namespace

std::vector<float> transposedCopy (const SampleData& s, int channels, int semitones, bool keepFormants,
                                   const StopRequest& stop)
{
    const auto frames = (std::size_t) s.numFrames;
    std::vector<float> in[2];
    if (channels == 1)
    {
        in[0].resize (frames);
        for (std::size_t i = 0; i < frames; ++i)
            in[0][i] = (s.left[i] + s.right[i]) * 0.5f;
    }
    const float* source[2] = { channels == 1 ? in[0].data() : s.left.data(), s.right.data() };

    const double pitch = std::exp2 (semitones / 12.0);
    const bool raiseFirst = pitch > 1.0;
    std::size_t inFrames = frames;
    if (raiseFirst)
    {
        std::vector<float> raised[2];
        if (channels == 1)
            resampleSinc (source[0], (int) frames, raised[0], s.rate, s.rate / pitch);
        else
            resampleSincPair (source[0], source[1], (int) frames, raised[0], raised[1], s.rate, s.rate / pitch);
        in[0] = std::move (raised[0]);
        in[1] = std::move (raised[1]);
        inFrames = in[0].size();
        source[0] = in[0].data();
        source[1] = channels == 2 ? in[1].data() : nullptr;
    }
    const std::size_t outFrames = raiseFirst ? frames : (std::size_t) std::llround ((double) frames * pitch);

    const auto options = stretcherOptions | (raiseFirst ? RubberBandStretcher::OptionWindowShort : 0);
    RubberBandStretcher stretcher ((std::size_t) std::lround (s.rate), (std::size_t) channels, options, pitch, 1.0);
    if (keepFormants)
    {
        stretcher.setFormantOption (RubberBandStretcher::OptionFormantPreserved);
        stretcher.setFormantScale (1.0 / pitch);
    }
    stretcher.setExpectedInputDuration (inFrames);
    stretcher.setMaxProcessSize (chunkFrames);

    auto chunk = [&] (std::size_t at) {
        return std::array<const float*, 2> { source[0] + at, channels == 2 ? source[1] + at : nullptr };
    };
    for (std::size_t at = 0; at < inFrames; at += chunkFrames)
    {
        stopIfRequested (stop);
        const std::size_t n = std::min (chunkFrames, inFrames - at);
        stretcher.study (chunk (at).data(), n, at + n == inFrames);
    }

    std::vector<float> stretched[2] = { std::vector<float> (outFrames, 0.0f), std::vector<float> (outFrames, 0.0f) };
    std::size_t written = 0;
    auto collect = [&]
    {
        for (int ready = stretcher.available(); ready > 0 && written < outFrames; ready = stretcher.available())
        {
            const std::size_t n = std::min ((std::size_t) ready, outFrames - written);
            float* out[2] = { stretched[0].data() + written, stretched[1].data() + written };
            stretcher.retrieve (out, n);
            written += n;
        }
    };
    // Handing over small portions and taking the output after each keeps the stretcher's buffers
    // within what setMaxProcessSize sized them for (larger portions overflow them and lose audio).
    for (std::size_t at = 0; at < inFrames; at += chunkFrames)
    {
        stopIfRequested (stop);
        const std::size_t n = std::min (chunkFrames, inFrames - at);
        stretcher.process (chunk (at).data(), n, at + n == inFrames);
        collect();
    }
    collect();

    std::vector<float> out[2];
    if (raiseFirst)
    {
        out[0] = std::move (stretched[0]);
        out[1] = std::move (stretched[1]);
    }
    else if (channels == 1)
        resampleSinc (stretched[0].data(), (int) outFrames, out[0], s.rate * pitch, s.rate);
    else
        resampleSincPair (stretched[0].data(), stretched[1].data(), (int) outFrames, out[0], out[1], s.rate * pitch,
                          s.rate);
    out[0].resize (frames, 0.0f);
    if (channels == 1)
        return std::move (out[0]);

    out[1].resize (frames, 0.0f);
    std::vector<float> interleaved (2 * frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        interleaved[2 * i] = out[0][i];
        interleaved[2 * i + 1] = out[1][i];
    }
    return interleaved;
}

namespace
{
// What keeping the formants does to the level: the loudest 0.3 s of the sample, moved an octave
// down, and a fifth and an octave up, as the shift bank would move it. On a voice the level holds
// within a couple of dB (its partials lie dense under its formants); on a near-pure tone, whose
// envelope is little more than its few partials, the moved partials fall beside the envelope held
// in place and lose from 5 to over 20 dB, and on a bright synthetic tone the held tilt alone
// takes 6 dB or more an octave up. Offline figures; the real-time stretcher loses more still.
constexpr double probeSeconds = 0.3;
constexpr std::int32_t shortestProbeFrames = 2048;
constexpr double probeRate = 48000.0; // the rate the probe is measured at
constexpr std::array<int, 3> probeShifts { -12, 7, 12 };
constexpr float keptLevelDb = 4.0f;

// Against the probe itself: moved without its formants kept, a tonal sound keeps its level
// within a fraction of a dB, so the plain copy need not be made.
float levelChangeKeepingFormants (const SampleData& probe, int semitones, const StopRequest& stop)
{
    const auto power = [] (const std::vector<float>& v)
    {
        double sum = 0.0;
        for (const float x : v)
            sum += (double) x * x;
        return sum / (double) std::max<std::size_t> (1, v.size());
    };
    const double p = power (probe.left);
    if (!(p > 1.0e-12))
        return std::numeric_limits<float>::infinity(); // nothing sounds: there is nothing to keep
    const auto kept = transposedCopy (probe, 1, semitones, true, stop);
    return (float) (10.0 * std::log10 (std::max (power (kept), 1.0e-30) / p));
}
} // namespace

bool keepsLevelWithFormants (const SampleData& s, const StopRequest& stop)
{
    const auto length = (std::int32_t) std::min<double> ((double) s.numFrames, std::round (probeSeconds * s.rate));
    if (length < shortestProbeFrames || s.left.size() < (std::size_t) s.numFrames
        || s.right.size() < (std::size_t) s.numFrames)
        return false;

    // The loudest stretch of the sample, in steps of an eighth of its length.
    const std::int32_t step = std::max<std::int32_t> (1, length / 8);
    std::vector<double> stepEnergy ((std::size_t) (s.numFrames / step));
    for (std::size_t k = 0; k < stepEnergy.size(); ++k)
        for (std::int32_t i = (std::int32_t) k * step; i < ((std::int32_t) k + 1) * step; ++i)
        {
            const double m = 0.5 * ((double) s.left[(std::size_t) i] + s.right[(std::size_t) i]);
            stepEnergy[k] += m * m;
        }
    const auto steps = (std::size_t) (length / step);
    std::int32_t from = 0;
    double loudest = -1.0;
    for (std::size_t k = 0; k + steps <= stepEnergy.size(); ++k)
    {
        const double energy
            = std::accumulate (stepEnergy.begin() + (long) k, stepEnergy.begin() + (long) (k + steps), 0.0);
        if (energy > loudest)
        {
            loudest = energy;
            from = (std::int32_t) k * step;
        }
    }
    SampleData probe;
    probe.rate = s.rate;
    probe.numFrames = length;
    probe.left.resize ((std::size_t) length);
    for (std::int32_t i = 0; i < length; ++i)
        probe.left[(std::size_t) i] = 0.5f * (s.left[(std::size_t) (from + i)] + s.right[(std::size_t) (from + i)]);
    // The probe runs at one rate whatever the session's: the stretcher's analysis changes with the
    // rate, and a sound near the limit would otherwise keep its formants at 48 kHz and lose them at
    // 44.1, changing its tone between two sessions of the same song.
    if (std::abs (s.rate - probeRate) > 1.0e-6)
    {
        std::vector<float> converted;
        resampleSinc (probe.left.data(), length, converted, s.rate, probeRate);
        probe.left = std::move (converted);
        probe.rate = probeRate;
        probe.numFrames = (std::int32_t) probe.left.size();
    }
    probe.right = probe.left;

    std::array<float, probeShifts.size()> change {};
    {
        // As the shift bank does: a thread per shift, and no worker outlives this call.
        std::vector<std::future<void>> tasks;
        tasks.reserve (probeShifts.size());
        for (std::size_t k = 0; k < probeShifts.size(); ++k)
            tasks.push_back (std::async (std::launch::async,
                                         [k, &probe, &change, &stop]
                                         { change[k] = levelChangeKeepingFormants (probe, probeShifts[k], stop); }));
        for (auto& task : tasks)
            task.get();
    }
    return std::all_of (change.begin(), change.end(), [] (float db) { return std::abs (db) <= keptLevelDb; });
}
} // namespace tier
