#include "analysis/PitchShiftBankBuilder.h"

#include "analysis/Resample.h"
#include "analysis/SampleData.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <future>
#include <vector>

namespace tier
{
namespace
{
using RubberBand::RubberBandStretcher;

constexpr int slots = SampleData::shiftBankSize;
constexpr int unshiftedSlot = 7;
constexpr std::int32_t shortestFrames = 64;
constexpr double longestSeconds = 30.0;
constexpr float silenceFloor = 1.0e-6f;
constexpr std::size_t chunkFrames = 4096;

// Offline R3. A copy shifted down is stretched as it is, with the standard window: the short one
// blurs the low partials of chords into sidebands (measured at -7 semitones on a chord loop:
// partials 12 dB over the residue, against 22). A copy shifted up is raised before it is stretched,
// which the short window renders as cleanly (24 dB at +7) at well under half the cost; that is
// what brings fourteen copies of a 30-second stereo loop under 30 seconds on two cores.
constexpr RubberBandStretcher::Options stretcherOptions = RubberBandStretcher::OptionProcessOffline
    | RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionChannelsTogether
    | RubberBandStretcher::OptionThreadingNever;

bool qualifies (const SampleData& s)
{
    return !s.oneShot && s.rootNote >= 0.0f && s.numFrames >= shortestFrames
        && (double) s.numFrames <= s.rate * longestSeconds && s.left.size() >= (std::size_t) s.numFrames
        && s.right.size() >= (std::size_t) s.numFrames;
}

// Stereo as soon as the channels differ at any seventh frame; a NaN never equals itself.
int channelsOf (const SampleData& s)
{
    for (std::size_t i = 0; i < (std::size_t) s.numFrames; i += 7)
        if (!(s.left[i] == s.right[i]))
            return 2;
    return 1;
}

// One transposed copy, frames long and aligned with the input, interleaved when stereo.
//
// Rubber Band only stretches time here (its offline engine pads and compensates its own delay,
// so its output is exactly aligned); the transposition is a resampling by the pitch ratio. A
// copy shifted up is raised before it is stretched back to its length: its partials are then
// further apart, which the stretcher renders more cleanly, and it has fewer frames to stretch.
// A copy shifted down is stretched first and lowered afterwards, so the stretcher never sees
// its partials closer together. For a tonal sample the stretcher moves the formants by the
// inverse ratio, so they end where they were.
std::vector<float> transposedCopy (const SampleData& s, int channels, int semitones, const StopRequest& stop)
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
    if (s.tonal)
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
} // namespace

void buildShiftBank (SampleData& sample, const StopRequest& stop)
{
    if (!qualifies (sample))
        return;
    const int channels = channelsOf (sample);

    std::array<std::vector<float>, slots> results;
    {
        // Every slot gets a thread of its own; a future that goes out of scope (an exception on
        // the way) waits for its thread, so no worker outlives this call.
        std::vector<std::future<void>> tasks;
        tasks.reserve (slots);
        for (int id = 0; id < slots; ++id)
            tasks.push_back (std::async (std::launch::async,
                                         [id, channels, &sample, &results, &stop]
                                         {
                                             if (id != unshiftedSlot)
                                                 results[(std::size_t) id]
                                                     = transposedCopy (sample, channels, id - unshiftedSlot, stop);
                                         }));
        for (auto& task : tasks)
            task.get();
    }

    storeShiftBank (sample, results, channels == 2);
}

void storeShiftBank (SampleData& sample, const std::array<std::vector<float>, SampleData::shiftBankSize>& copies,
                     bool stereo)
{
    // One scale for every copy and channel keeps the copies' loudness relative to each other.
    // Non-finite values count for nothing here and are stored as silence.
    float peak = silenceFloor;
    for (const auto& copy : copies)
        for (const float v : copy)
            if (std::isfinite (v))
                peak = std::max (peak, std::abs (v));
    const float scale = (float) (peak / 32767.0);

    for (std::size_t id = 0; id < copies.size(); ++id)
    {
        const auto& copy = copies[id];
        if (copy.empty())
            continue;
        auto& stored = sample.shiftBank[id];
        stored.resize (copy.size());
        for (std::size_t i = 0; i < copy.size(); ++i)
        {
            const float v = copy[i];
            stored[i] = std::isfinite (v) ? (std::int16_t) std::lround (std::clamp (v / scale, -32767.0f, 32767.0f))
                                          : (std::int16_t) 0;
        }
    }
    sample.bankScale = scale;
    sample.bankStereo = stereo;

    // Only a bank that sounds may choose the Slice warp for a melodic or vocal loop: copies that
    // all came out silent (a sample shorter than the stretcher can work on) would play nothing.
    const bool audible = peak > silenceFloor;
    if (audible && !copies[0].empty() && !sample.drumLike && sample.bars > 0.0)
        sample.autoWarp = 5;
}

void PitchShiftBankBuilder::build (SampleData& sample, const StopRequest& stop) const
{
    buildShiftBank (sample, stop);
}
} // namespace tier
