/*
 * Estimates a sample's key, loop length and tempo, and sorts it into one-shot, tonal and drum
 * classes. The entry point at the end takes a SampleData whose rate, length, onsets, name and
 * pitch data are already filled in, and writes its results back into it. The key comes from a
 * chroma summed over overlapping FFT frames of the decimated mono signal. The loop length is
 * picked from a fixed list of bar counts, trying the tempo in the name first, then the host's,
 * then how well the onsets fit a grid. The class is settled before the tempo because one-shots get
 * none.
 */
#include "analysis/KeyTempoClass.h"

#include "dsp/AnalysisFilters.h"
#include "dsp/KeyEstimate.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tier
{
namespace
{
constexpr int keyFftOrder = 12;
constexpr int keyFftSize = 1 << keyFftOrder; // 4096
constexpr int keyFrameHop = 2048;
constexpr float minimumKeyScore = 0.6f;
// Lengths in bars of four beats, so a length c lasting s seconds has tempo 240 * c / s. They must
// stay in ascending order, since ties go to the earlier entry.
constexpr double loopCandidates[] = { 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0 };

// Adds the spectral peaks of one magnitude spectrum (4096 bins at keyRate) to the chroma.
void addPeaks (const float* mag, double keyRate, std::array<float, 12>& chroma)
{
    // The bins cover about 60 Hz to 2 kHz: at 11025 Hz, bins 22 to 743. The limits 2 and 2046 keep
    // both neighbours of a peak inside the half spectrum and off the DC bin.
    int kLo = static_cast<int> (245760.0 / keyRate);
    if (kLo < 3)
        kLo = 2;
    const int kHi = std::min (2046, static_cast<int> (8192000.0 / keyRate));
    if (kLo > kHi)
        return;

    float mx = 0.0f;
    for (int k = kLo; k <= kHi; ++k)
        mx = std::max (mx, mag[k]);
    if (mx < 0.0001f || !std::isfinite (mx))
        return; // nothing to hear, or levels past what a float spectrum can hold

    for (int k = kLo; k <= kHi; ++k)
    {
        // A peak needs 6% of the frame's maximum. The comparison is strict on one side only, so a
        // flat top counts once, at its last bin.
        if (!(mag[k] >= 0.06f * mx && mag[k - 1] <= mag[k] && mag[k + 1] < mag[k]))
            continue;
        // A parabola through the three bins places the peak between them: magnitudes 0.5, 1.0, 0.8
        // give den -0.7 and delta about +0.21.
        const double den = static_cast<double> (mag[k - 1]) + mag[k + 1] - 2.0 * mag[k];
        const double delta = std::abs (den) > 1e-12 ? 0.5 * (static_cast<double> (mag[k - 1]) - mag[k + 1]) / den : 0.0;
        const double pitch = 69.0 + 12.0 * std::log2 (((k + delta) * keyRate * 0.000244140625) / 440.0);
        // Peaks near a semitone count more, and dividing by mx keeps loud frames from dominating.
        // A pitch of 69.2 at a quarter of the maximum weighs 0.8 * 0.5 = 0.4.
        const double weight = (1.0 - std::abs (pitch - std::round (pitch))) * std::sqrt (mag[k] / mx);
        const long pitchClass = ((std::lround (pitch) % 12) + 12) % 12;
        chroma[static_cast<std::size_t> (pitchClass)] += static_cast<float> (weight);
    }
}

double octaveError (double tempo, double reference)
{
    return std::abs (std::log2 (tempo / reference));
}

// The candidate length whose tempo lies nearest to `reference` in octaves (the shortest on ties).
double nearestLength (double seconds, double reference, double& error)
{
    double best = loopCandidates[0];
    error = 1e300;
    for (const double c : loopCandidates)
    {
        const double e = octaveError (240.0 * c / seconds, reference);
        if (e < error)
        {
            error = e;
            best = c;
        }
    }
    return best;
}

bool isDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}
bool isLetterOrDigit (juce::juce_wchar c)
{
    return isDigit (c) || juce::CharacterFunctions::isLetter (c);
}
} // namespace

std::array<float, 12> keyChroma (const std::vector<float>& mono, double rate)
{
    std::array<float, 12> chroma {};
    if (!(rate > 0.0))
        return chroma;
    // Whole-number decimation to roughly 11 kHz: 44100 Hz gives 4 and 11025 Hz, 48000 Hz gives 4
    // and 12000 Hz. The bin arithmetic therefore uses keyRate, not a fixed 11025.
    const int d3 = static_cast<int> (std::max (1L, std::lround (rate / 11025.0)));
    const double keyRate = rate / d3;
    const std::vector<float> y = lowPassAndDecimate (mono, std::min (0.45 * rate, 0.4 * keyRate), rate, d3);
    const std::size_t n = y.size();
    if (n < static_cast<std::size_t> (keyFrameHop))
        return chroma;

    juce::dsp::FFT fft (keyFftOrder);
    std::vector<float> buffer (2 * keyFftSize);
    // Frames overlap by half, and each holds more than 2048 real samples, zero-padded at the end.
    // With n = 5000 they start at 0 and 2048; with n = 2048 there are none and the chroma stays
    // zero.
    for (std::size_t s = 0; s + keyFrameHop < n; s += keyFrameHop)
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        for (std::size_t i = 0; i < static_cast<std::size_t> (keyFftSize) && s + i < n; ++i)
        {
            const float window = 0.5f - 0.5f * std::cos (static_cast<float> (i) * 6.2831855f * 0.000244140625f);
            buffer[i] = window * y[s + i];
        }
        fft.performRealOnlyForwardTransform (buffer.data(), false);
        // Folding in place works only in ascending order: bin i is written at i, and the pairs
        // still to be read lie above it.
        for (std::size_t i = 0; i < static_cast<std::size_t> (keyFftSize); ++i)
            buffer[i] = std::hypot (buffer[2 * i], buffer[2 * i + 1]);
        std::fill (buffer.begin() + keyFftSize, buffer.end(), 0.0f);
        addPeaks (buffer.data(), keyRate, chroma);
    }
    return chroma;
}

// A number next to "bpm" wins at once; otherwise the first one standing alone is used, within a
// narrower range. "loop_90_120bpm" gives 120, "loop_90" gives 90, and a name without a match gives
// 0.
int tempoFromName (const juce::String& name)
{
    const juce::String lower = name.toLowerCase();
    std::vector<juce::juce_wchar> c;
    for (auto p = lower.getCharPointer(); !p.isEmpty();)
        c.push_back (p.getAndAdvance());
    const std::size_t n = c.size();

    auto followedByBpm = [&] (std::size_t j)
    {
        while (j < n && juce::CharacterFunctions::isWhitespace (c[j]))
            ++j;
        return j + 3 <= n && c[j] == 'b' && c[j + 1] == 'p' && c[j + 2] == 'm';
    };
    auto precededByBpm = [&] (std::size_t i)
    {
        while (i > 0 && juce::CharacterFunctions::isWhitespace (c[i - 1]))
            --i;
        return i >= 3 && c[i - 3] == 'b' && c[i - 2] == 'p' && c[i - 1] == 'm';
    };

    int found = 0;
    for (std::size_t i = 0; i < n;)
    {
        if (!isDigit (c[i]))
        {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && isDigit (c[j]))
            ++j;
        const std::size_t digits = j - i;
        if (digits == 2 || digits == 3)
        {
            int num = 0;
            for (std::size_t k = i; k < j; ++k)
                num = num * 10 + static_cast<int> (c[k] - '0');
            if (num >= 60 && num <= 200)
            {
                if (followedByBpm (j) || precededByBpm (i))
                    return num;
                const bool alone = (i == 0 || !isLetterOrDigit (c[i - 1])) && (j == n || !isLetterOrDigit (c[j]));
                if (alone && num >= 70 && num <= 190 && found == 0)
                    found = num;
            }
        }
        // Skips the whole digit run, so the tail of a longer number such as 44100 is never read as
        // a tempo.
        i = j;
    }
    return found;
}

double chooseLoopBars (std::int32_t numFrames, double rate, const std::vector<std::int32_t>& onsets, double nameBpm,
                       double hostBpm)
{
    if (numFrames <= 0 || !(rate > 0.0))
        return 0.0;
    const double seconds = numFrames / rate;

    if (nameBpm > 0.0)
    {
        double error = 0.0;
        const double c = nearestLength (seconds, nameBpm, error);
        // 0.06 octaves is about 4%. A 4 s file named 120 fits 2 bars exactly; named 100, its
        // nearest candidate is still 120 BPM, 0.26 octaves off, so the name is ignored.
        if (error < 0.06)
            return c;
    }
    if (hostBpm > 0.0)
    {
        double error = 0.0;
        const double c = nearestLength (seconds, hostBpm, error);
        // The host tempo gets a wider margin, about 6%, but says nothing about the file itself, so
        // some onsets or a tempo in the name must back it.
        if (error < 0.085 && (onsets.size() >= 3 || nameBpm > 0.0))
            return c;
    }
    if (onsets.size() < 6)
        return 0.0;

    double bars = 0.0, bestShare = 0.0, bestHostError = 1e9;
    for (const double c : loopCandidates)
    {
        const double tempo = 240.0 * c / seconds;
        if (tempo < 70.0 || tempo > 180.0)
            continue;
        // For 4 s at 44100 Hz and 2 bars a sixteenth is 5512.5 frames, and an onset counts as on
        // the grid within 0.13 of that, about 717 frames.
        const double sixteenth = numFrames / (16.0 * c);
        std::size_t onGrid = 0;
        for (const std::int32_t o : onsets)
        {
            const double steps = o / sixteenth;
            if (std::abs (steps - std::round (steps)) < 0.13)
                ++onGrid;
        }
        const double share = static_cast<double> (onGrid) / static_cast<double> (onsets.size());
        const double hostError = hostBpm > 0.0 ? octaveError (tempo, hostBpm) : 0.0;
        // A clearly better share wins; within 0.05 the tempo closer to the host's does. Without a
        // host tempo the errors are all 0, so the shorter length stays.
        if (share >= 0.8 && (share > bestShare + 0.05 || (share > bestShare - 0.05 && hostError < bestHostError)))
        {
            bars = c;
            bestShare = share;
            bestHostError = hostError;
        }
    }
    return bars;
}

/** How far, in semitones, the pitch at the attack (the first voiced frames) lies above the median
    pitch of the whole sound; 0 with too few voiced frames to tell. */
static float attackPitchFall (const std::vector<float>& framePitch)
{
    std::vector<float> voiced;
    for (float p : framePitch)
        if (p >= 0.0f)
            voiced.push_back (p);
    if (voiced.size() < 8)
        return 0.0f;

    // Takes its values by copy because nth_element reorders them, while voiced must keep its time
    // order for the attack slice. An even count yields the upper of the two middle values.
    const auto medianOf = [] (std::vector<float> values)
    {
        const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
        std::nth_element (values.begin(), middle, values.end());
        return *middle;
    };
    // About 20 ms at the analysis hop, never more than a quarter of the voiced frames.
    const std::size_t attackFrames = std::max<std::size_t> (2, std::min<std::size_t> (4, voiced.size() / 4));
    const float attack = medianOf ({ voiced.begin(), voiced.begin() + (std::ptrdiff_t) attackFrames });
    return attack - medianOf (voiced);
}

void analyseKeyTempoClass (SampleData& sample, const std::vector<float>& mono, double hostBpm)
{
    // Key.
    sample.keyScore = 0.0f;
    sample.key = -1;
    const std::array<float, 12> chroma = keyChroma (mono, sample.rate);
    float score = 0.0f;
    const int key = estimateKey (chroma.data(), &score);
    if (!std::isfinite (score))
        score = 0.0f;
    sample.keyScore = score;
    // The score is kept even when it is too low for a key to be reported; -1 means no key.
    sample.key = score >= minimumKeyScore ? key : -1;

    // Class.
    const double seconds = sample.rate > 0.0 ? sample.numFrames / sample.rate : 0.0;
    const std::size_t onsetCount = sample.onsets.size();
    // A 1 s sound with two onsets is a one-shot, with three it is not. An empty sample has 0
    // seconds and so counts as one too.
    sample.oneShot = seconds < 0.6 || (onsetCount < 3 && seconds < 1.6);
    sample.tonal = sample.voicedFraction >= 0.5f;
    sample.drumLike = !sample.oneShot && onsetCount >= 4 && seconds > 0.0
        && static_cast<double> (onsetCount) / seconds >= 1.5 && sample.voicedFraction < 0.5f;

    // A voiced one-shot still counts as a drum hit when its pitch starts at least two semitones
    // above its median, as a kick's does.
    sample.drumHit = sample.oneShot && (!sample.tonal || attackPitchFall (sample.framePitch) >= 2.0f);

    // Loop length and tempo.
    sample.bars = 0.0;
    sample.bpm = 0.0;
    if (!sample.oneShot)
    {
        sample.bars
            = chooseLoopBars (sample.numFrames, sample.rate, sample.onsets, tempoFromName (sample.name), hostBpm);
        // The tempo follows from the real length, not from the name: 2 bars in 4.1 s give about
        // 117.1 even if the name says 120. Positive bars guarantee that seconds is above 0.
        if (sample.bars > 0.0)
            sample.bpm = sample.bars * 240.0 / seconds;
    }

    // What "Auto" play and warp stand for.
    sample.autoPlay = sample.oneShot ? 3 : 1;
    // drumLike and tonal cannot both hold, as they lie on opposite sides of a voiced fraction of
    // 0.5, so only the one-shot test has to come first.
    if (sample.oneShot)
        sample.autoWarp = 1;
    else if (sample.drumLike)
        sample.autoWarp = 2;
    else if (sample.tonal)
        sample.autoWarp = 3;
    else
        sample.autoWarp = 4;
}
} // namespace tier
