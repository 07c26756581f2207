#include "analysis/AnalyseSample.h"

#include "analysis/KeyTempoClass.h"
#include "analysis/OfflineTranspose.h"
#include "analysis/PitchAnalysis.h"
#include "analysis/Resample.h"
#include "dsp/OnsetDetector.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tier
{
namespace
{
constexpr double minimumRate = 4000.0;
constexpr int minimumFrames = 8;
constexpr double usedSeconds = 120.0;
constexpr double flacCopySeconds = 30.0;
constexpr float onsetSensitivity = 0.6f;
constexpr double hitMinimumSeconds = 0.03;
constexpr float hitEndFraction = 0.2f;

float finiteOrZero (float x)
{
    return std::isfinite (x) ? x : 0.0f;
}

// The end of one hit, found while the envelope streams past: the first frame past the hit's first
// 30 ms where the envelope has fallen below 20 % of its running maximum since the onset. Only the
// first such frame counts; whether it comes before the next onset is settled when that onset is
// known.
struct HitEndScan
{
    std::int32_t onset = 0;
    double earliestEnd = 0.0; // frames must lie beyond onset + 30 ms
    float runningMax = 0.0f;
    std::int32_t firstEnd = -1;

    void feed (std::int32_t frame, float env)
    {
        runningMax = std::max (runningMax, env);
        if (firstEnd < 0 && static_cast<double> (frame) > earliestEnd && env < hitEndFraction * runningMax)
            firstEnd = frame;
    }

    std::int32_t endBefore (std::int32_t next) const
    {
        if (next <= onset)
            return next;
        return (firstEnd >= 0 && firstEnd < next) ? firstEnd : next;
    }
};

// Onsets at the record's rate and the end of each hit, in one pass over the mono mix. The envelope
// of the last 1024 frames is kept, because an onset is reported up to the detector's look-back
// after the frame it is placed at.
void findOnsetsAndHitEnds (SampleData& s, const std::vector<float>& mono)
{
    constexpr std::int32_t ringSize = 1024;
    static_assert ((ringSize & (ringSize - 1)) == 0, "the ring is indexed by a mask");
    std::array<float, ringSize> envRing {};

    OnsetDetector detector;
    prepareOnsetDetector (detector, s.rate);
    jassert (detector.lookback < ringSize);

    const double minimumLength = hitMinimumSeconds * s.rate;
    HitEndScan hit;
    bool inHit = false;
    bool strengthDue = false; // the newest onset's strength waits for its first 14 ms
    const std::int32_t n = s.numFrames;
    for (std::int32_t i = 0; i < n; ++i)
    {
        std::int64_t onsetFrame = 0;
        float levelAtReport = 0.0f;
        const bool reported = detectOnset (detector, i, onsetFrame, levelAtReport, mono[(size_t) i], onsetSensitivity);
        envRing[(size_t) (i & (ringSize - 1))] = detector.envelope;
        if (strengthDue && i >= detector.hitPeakEnd) // the next report is at least 45 ms on
        {
            s.onsetStrength.back() = hitStrength (detector);
            strengthDue = false;
        }

        if (!reported)
        {
            if (inHit)
                hit.feed (i, detector.envelope);
            continue;
        }

        const auto onset = static_cast<std::int32_t> (std::max<std::int64_t> (onsetFrame, 0));
        if (inHit)
            s.hitEnds.push_back (hit.endBefore (onset));
        s.onsets.push_back (onset);
        s.onsetStrength.push_back (1.0f);
        strengthDue = true;

        hit = HitEndScan {};
        hit.onset = onset;
        hit.earliestEnd = onset + minimumLength;
        inHit = true;
        for (std::int32_t j = std::max (onset, i - ringSize + 1); j <= i; ++j)
            hit.feed (j, envRing[(size_t) (j & (ringSize - 1))]);
    }
    if (strengthDue)
        s.onsetStrength.back() = hitStrength (detector);
    if (inHit)
        s.hitEnds.push_back (hit.endBefore (n));
}

// 1400 columns of the mono mix's minimum and maximum, both starting from 0; a sample shorter than
// the overview gives columns that share frames.
void makeOverview (SampleData& s, const std::vector<float>& mono)
{
    constexpr int columns = SampleData::overviewColumns;
    const std::int64_t n = s.numFrames;
    s.overviewMin.assign ((size_t) columns, 0.0f);
    s.overviewMax.assign ((size_t) columns, 0.0f);
    for (int k = 0; k < columns; ++k)
    {
        const std::int64_t start = k * n / columns;
        const std::int64_t end = std::min (n, std::max (start + 1, (k + 1) * n / columns));
        float lo = 0.0f, hi = 0.0f;
        for (std::int64_t i = start; i < end; ++i)
        {
            lo = std::min (lo, mono[(size_t) i]);
            hi = std::max (hi, mono[(size_t) i]);
        }
        s.overviewMin[(size_t) k] = lo;
        s.overviewMax[(size_t) k] = hi;
    }
}

// The copy that a saved project or preset keeps: the used source frames at the source rate, in 24
// bits, cleaned the way the analysed audio is so that a restored sample sounds as it did. 24-bit
// integers clip at full scale, where a float file often goes beyond it: such a source is stored
// scaled down to peak 1, and flacGain says how to bring it back.
void makeFlacCopy (SampleData& s, const juce::AudioBuffer<float>& source, int usedFrames, double sourceRate)
{
    const int channels = std::min (source.getNumChannels(), 2);
    juce::AudioBuffer<float> copy (channels, usedFrames);
    float peak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
    {
        float* dest = copy.getWritePointer (ch);
        if (source.hasBeenCleared())
        {
            std::fill (dest, dest + usedFrames, 0.0f);
            continue;
        }
        const float* src = source.getReadPointer (ch);
        for (int i = 0; i < usedFrames; ++i)
        {
            dest[i] = finiteOrZero (src[i]);
            peak = std::max (peak, std::abs (dest[i]));
        }
    }

    const float gain = std::clamp (peak, 1.0f, SampleData::maxFlacGain);
    if (gain > 1.0f)
        for (int ch = 0; ch < channels; ++ch)
        {
            float* dest = copy.getWritePointer (ch);
            for (int i = 0; i < usedFrames; ++i)
                dest[i] /= gain; // a division, so that a gain of a power of two comes back exactly
        }

    juce::MemoryBlock bytes;
    auto* stream = new juce::MemoryOutputStream (bytes, false);
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        flac.createWriterFor (stream, sourceRate, (unsigned int) channels, 24, {}, 5));
    if (writer == nullptr)
    {
        delete stream;
        return;
    }
    const bool written = writer->writeFromFloatArrays (copy.getArrayOfReadPointers(), channels, usedFrames);
    writer.reset(); // finishes the stream and trims the block
    if (written)
    {
        s.flacData = std::move (bytes);
        s.flacGain = gain;
    }
}
} // namespace

std::shared_ptr<SampleData> analyseSample (const juce::AudioBuffer<float>& source, const juce::String& name,
                                           bool fromFile, double sourceRate, double rate, double hostBpm,
                                           const StopRequest& stop)
{
    // Comparisons written so that NaN rates are refused too.
    if (source.getNumChannels() < 1 || !(rate >= minimumRate) || !(sourceRate >= minimumRate)
        || source.getNumSamples() < minimumFrames)
        return {};

    auto s = std::make_shared<SampleData>();
    s->name = name;
    s->sourceRate = sourceRate;
    s->rate = rate;

    const int usedFrames = static_cast<int> (
        std::min (static_cast<double> (source.getNumSamples()), std::trunc (usedSeconds * sourceRate)));

    // A buffer flagged as cleared may not hold zeros in memory: read it as silence.
    std::vector<float> silence;
    auto channelData = [&] (int ch) -> const float*
    {
        if (!source.hasBeenCleared())
            return source.getReadPointer (ch);
        if (silence.empty())
            silence.assign ((size_t) usedFrames, 0.0f);
        return silence.data();
    };

    if (source.getNumChannels() >= 2)
        resampleSincPair (channelData (0), channelData (1), usedFrames, s->left, s->right, sourceRate, rate);
    else
    {
        resampleSinc (channelData (0), usedFrames, s->left, sourceRate, rate);
        s->right = s->left;
    }
    silence = {};
    stopIfRequested (stop);

    const size_t converted = std::min (s->left.size(), s->right.size());
    if (converted < (size_t) minimumFrames || converted > (size_t) std::numeric_limits<std::int32_t>::max())
        return {};
    s->left.resize (converted);
    s->right.resize (converted);
    s->numFrames = static_cast<std::int32_t> (converted);

    for (auto* channel : { &s->left, &s->right })
        for (auto& x : *channel)
            x = finiteOrZero (x);
    s->monoChannels = s->left == s->right;

    std::vector<float> mono ((size_t) s->numFrames);
    float peak = 0.0f;
    for (size_t i = 0; i < converted; ++i)
    {
        const float l = s->left[i], r = s->right[i];
        mono[i] = (l + r) * 0.5f;
        peak = std::max (peak, std::max (std::abs (l), std::abs (r)));
    }
    s->peak = peak;

    findOnsetsAndHitEnds (*s, mono);
    stopIfRequested (stop);
    analysePitch (*s, mono);
    stopIfRequested (stop);
    analyseKeyTempoClass (*s, mono, hostBpm);
    stopIfRequested (stop);
    s->keepsFormants = s->tonal && keepsLevelWithFormants (*s, stop);
    makeOverview (*s, mono);
    mono = {};

    if (fromFile && usedFrames <= flacCopySeconds * sourceRate)
        makeFlacCopy (*s, source, usedFrames, sourceRate);

    return s;
}
} // namespace tier
