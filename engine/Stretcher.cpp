#include "engine/Stretcher.h"

#include "analysis/SampleData.h"
#include "dsp/SincKernels.h"
#include "engine/SampleReader.h"
#include "engine/StretchTurns.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace tier
{
namespace
{
using RubberBand::RubberBandStretcher;

// Real time, the R3 engine restricted to its short window (about twice as fast as the standard
// window, which ten units at once cannot afford on one core), both channels analysed together
// so the stereo image holds.
constexpr RubberBandStretcher::Options stretcherOptions = RubberBandStretcher::OptionProcessRealTime
    | RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionWindowShort
    | RubberBandStretcher::OptionChannelsTogether | RubberBandStretcher::OptionThreadingNever;

constexpr int feedChunkFrames = 1024; // the most source handed over in one call
constexpr int smallestFeedFrames = 64; // its request can read 0 while it still needs input
constexpr int kernelHalfFrames = 64; // half the widest reader kernel (128 taps)
constexpr int historyFrames = kernelHalfFrames + 2;
constexpr double maxPitchRatio = 4.0; // +24 semitones
constexpr double trimFraction = 0.05; // drift is absorbed by at most 5 % more or less source per block
constexpr double driftPullFrames = 4096.0; // time constant of that absorption, in output frames
constexpr double trimStep = 0.002; // smallest change of the trim worth a new ratio
constexpr double restartDriftSeconds = 0.05; // a larger drift restarts the stream at the wanted position
constexpr int crossfadeFrames = 256; // when the transposition moves to the other side of the stretcher
constexpr double loopFadeInSeconds = 0.001; // a looping source's fade in after each turn begins
constexpr double loopFadeOutSeconds = 0.003; // and its fade out before each turn ends

// With its short window the stretcher works in hops of about 512 output frames (340 to 640,
// by ratio), each hop costing as much as a whole 512 frames of output, so a unit is idle in one
// 256-frame block and does all its work in another. Left to their own timing, units whose read
// rates differ (every downward transposition reads the stretched stream slower) drift in and
// out of step, and now and then nearly all of them hop in the same block: that block, not the
// average, decides whether the audio thread keeps up. So units take turns on the engine's clock
// instead: a unit asks the stretcher for output only while its turn lasts (the first 256 frames
// of every 512, shifted by half a cycle for every other unit made), and then takes enough to last
// until its next turn. Ten units then split their hops five and five between the blocks.
constexpr std::int64_t turnFrames = StretchTurns::turnFrames;
constexpr std::int64_t turnCycleFrames = StretchTurns::cycleFrames;
std::atomic<int> unitsMade { 0 };

// What a hop costs against a plain one, measured on chord loops: formant scaling adds a spectral
// envelope pass (about 1.4 times), a raised source its resampling (about 1.2 times).
constexpr double formantHopWeight = 1.4;
constexpr double raisedHopWeight = 1.2;
// A start at a usual rate primes its stream with about four hops.
constexpr double startHops = 4.0;

double clampRate (double rate) noexcept
{
    if (!std::isfinite (rate))
        return 1.0;
    return std::clamp (rate, Stretcher::minRate, Stretcher::maxRate);
}

float clampOr0 (float value, float limit) noexcept
{
    return std::isfinite (value) ? std::clamp (value, -limit, limit) : 0.0f;
}
} // namespace

Stretcher::Stretcher (std::shared_ptr<StretchTurns> sharedTurns)
    : turns (std::move (sharedTurns))
    , turnOffset (turns != nullptr ? turns->nextTurnOffset() : (unitsMade.fetch_add (1) % 2) * turnFrames)
{
}
Stretcher::~Stretcher() = default;

std::unique_ptr<TimeStretchUnit> makeStretcher()
{
    return std::make_unique<Stretcher>();
}

std::function<std::unique_ptr<TimeStretchUnit>()> makeStretcherFactory()
{
    // Units made again by a later prepare join the same ledger, which starts afresh when the
    // clock goes back.
    auto turns = std::make_shared<StretchTurns>();
    return [turns]() -> std::unique_ptr<TimeStretchUnit> { return std::make_unique<Stretcher> (turns); };
}

bool Stretcher::prepare (double newSampleRate, int maxBlockFrames)
{
    stretcher.reset();
    sample = nullptr;
    seekPending = false;
    if (!(newSampleRate >= 8000.0 && newSampleRate <= 768000.0) || maxBlockFrames < 1)
        return false;

    try
    {
        sampleRate = newSampleRate;
        maxBlock = maxBlockFrames;
        kernels = &sharedReadFilters();

        // A turn reads ahead for up to a cycle and one more block.
        const auto capacity
            = (std::size_t) (historyFrames + std::ceil (maxPitchRatio * std::max (maxBlock, crossfadeFrames))
                             + turnCycleFrames + maxBlock + kernelHalfFrames + 8);
        streamLeft.assign (capacity, 0.0f);
        streamRight.assign (capacity, 0.0f);
        inputLeft.assign (feedChunkFrames, 0.0f);
        inputRight.assign (feedChunkFrames, 0.0f);
        scratchLeft.assign (feedChunkFrames, 0.0f);
        scratchRight.assign (feedChunkFrames, 0.0f);
        const auto raw = (std::size_t) std::ceil (maxPitchRatio * feedChunkFrames) + 2 * kernelHalfFrames + 4;
        rawLeft.assign (raw, 0.0f);
        rawRight.assign (raw, 0.0f);
        fadeLeft.assign (crossfadeFrames, 0.0f);
        fadeRight.assign (crossfadeFrames, 0.0f);

        stretcher = std::make_unique<RubberBandStretcher> ((std::size_t) std::lround (sampleRate), 2, stretcherOptions);
        stretcher->setMaxProcessSize (feedChunkFrames);
        formantOn = false;
        formantScale = 1.0;
        latency = (int) stretcher->getPreferredStartPad() + kernelHalfFrames;
        // Measured: about 4/5 of the preferred pad (1024 of 1280 frames at 48 kHz) best predicts
        // where a rate change lands.
        lookAheadFrames = (int) stretcher->getPreferredStartPad() * 4 / 5;

        warmUp();
    }
    catch (...)
    {
        stretcher.reset();
        return false;
    }
    sample = nullptr;
    seekPending = false;
    return true;
}

// Rubber Band sizes some buffers on the first visit to a time ratio or formant setting. Playing
// a short noise at the extremes the controls allow (rates, transpositions, formant shifts with
// and without compensation, the drift trim at both ends) does that here, off the audio thread.
void Stretcher::warmUp()
{
    auto noise = std::make_unique<SampleData>();
    const int frames = (int) std::lround (sampleRate * 2.0);
    noise->numFrames = frames;
    noise->left.resize ((std::size_t) frames);
    noise->right.resize ((std::size_t) frames);
    std::uint32_t seed = 12345u;
    for (int i = 0; i < frames; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        noise->left[(std::size_t) i] = (float) ((double) seed / 4294967296.0 - 0.5) * 0.5f;
        noise->right[(std::size_t) i] = -noise->left[(std::size_t) i];
    }

    struct Visit
    {
        double rate;
        float semitones;
        bool compensation;
        float formant;
        double drift; // frames nudged after the first block, to reach the trimmed rates
    };
    const double maxDrift = restartDriftSeconds * sampleRate * 0.9;
    // The two ends of the stretch ratio (fastest rate lowest transposition, slowest rate highest
    // transposition), each with the largest formant scaling and the drift trim at its limit.
    const Visit visits[] = {
        { maxRate, -maxSemitones, true, maxFormantSemitones, maxDrift },
        { minRate, maxSemitones, true, -maxFormantSemitones, -maxDrift },
        { 1.0, 0.0f, false, 0.0f, 0.0 },
    };

    warming = true;
    std::vector<float> left ((std::size_t) maxBlock), right ((std::size_t) maxBlock);
    const int blocks = std::max (8, (int) std::ceil (4096.0 / maxBlock));
    for (const Visit& v : visits)
    {
        start (noise.get(), 0, frames, 0.0, v.rate, (double) frames);
        for (int b = 0; b < blocks; ++b)
        {
            render (left.data(), right.data(), maxBlock, v.compensation, v.rate, v.semitones, v.formant,
                    (std::int64_t) b * maxBlock);
            if (b == 0)
                nudge (v.drift);
        }
    }
    start (nullptr, 0, 0, 0.0, 1.0, 0.0);
    applyFormant (1.0);
    warming = false;
}

bool Stretcher::available() const noexcept
{
    return stretcher != nullptr;
}

void Stretcher::start (const SampleData* newSample, std::int32_t newStart, std::int32_t newEnd, double newPosition,
                       double, double loopLength) noexcept
{
    sample = newSample;
    regionStart = newStart;
    regionEnd = newEnd;
    loopFrames = (std::isfinite (loopLength) && loopLength > 1.0)
        ? (std::int64_t) std::min (loopLength, (double) std::numeric_limits<std::int32_t>::max())
        : 0;
    fadeTurns = loopFrames > 0 && !turnsSeamlessly();
    if (sample == nullptr || stretcher == nullptr)
    {
        seekPending = false;
        return;
    }

    const double p = std::isfinite (newPosition) ? std::floor (std::clamp (newPosition, -1.0e12, 1.0e12)) : 0.0;
    wantedPosition = p;
    fadeRemaining = 0;
    // The stream is rebuilt by the next render, once its ratio and transposition are known. Its
    // priming is announced now, so that the units rendered before this one in that block already
    // leave room for it.
    if (StretchTurns* t = ledger(); t != nullptr && !seekPending)
    {
        announcedWork = startHops * hopWeight();
        t->expect (announcedWork);
    }
    seekPending = true;
}

double Stretcher::position() const noexcept
{
    return wantedPosition;
}

void Stretcher::nudge (double frames) noexcept
{
    if (std::isfinite (frames))
        wantedPosition += frames;
}

int Stretcher::latencyFrames() const noexcept
{
    return latency;
}

void Stretcher::render (float* left, float* right, int frames, bool formantCompensation, double rate, float semitones,
                        float formantSemitones, std::int64_t time) noexcept
{
    handOvers = 0;
    if (frames < 1)
        return;
    if (stretcher == nullptr || sample == nullptr)
    {
        std::fill (left, left + frames, 0.0f);
        std::fill (right, right + frames, 0.0f);
        return;
    }
    for (int done = 0; done < frames;)
    {
        const int n = std::min (frames - done, maxBlock);
        renderChunk (left + done, right + done, n, formantCompensation, rate, semitones, formantSemitones, time + done);
        done += n;
    }
}

void Stretcher::renderChunk (float* left, float* right, int frames, bool formantCompensation, double rate,
                             float semitones, float formantSemitones, std::int64_t time) noexcept
{
    const double r = clampRate (rate);
    const double pitch = std::exp2 ((double) clampOr0 (semitones, maxSemitones) / 12.0);
    const double formant = std::exp2 ((double) clampOr0 (formantSemitones, maxFormantSemitones) / 12.0);

    // Where the transposition happens. Rubber Band's short window cannot tell apart partials a
    // few tens of hertz apart, as in the low notes of a chord: stretching them as they are blurs
    // them into sidebands. Raised first, they are further apart and stretch cleanly (measured on
    // a chord loop at +7 semitones: partials 25 dB over the residue rather than 5). Lowered
    // first they would be closer, so a downward transposition reads the stretched output slower
    // instead. At unison both are the same.
    const bool raiseFirst = pitch > 1.0;
    const double inStep = raiseFirst ? pitch : 1.0;
    const double outStep = raiseFirst ? 1.0 : pitch;
    if (!seekPending && raiseFirst != (inputStep > 1.0))
    {
        // The stream cannot change sides: restart it where it is, fading over from what the old
        // one would have played next (sounding both the same source moment, so they blend).
        const double at = wantedPosition;
        produce (fadeLeft.data(), fadeRight.data(), crossfadeFrames, crossfadeFrames, r, lastEffectiveRate, false,
                 time);
        fadeRemaining = crossfadeFrames;
        wantedPosition = at;
        seekPending = true;
    }
    inputStep = inStep;
    outputStep = outStep;

    // The stretcher holds stretched frames it has been committed to but not yet played; they
    // reach up to the last source frame handed over. Where the wanted position will be once they
    // have played, at today's rate and transposition, against where the source handed over ends,
    // is the drift that this block's ratio absorbs (a nudge, or a rate change the frames in
    // flight were made before). Correcting that prediction, rather than what sounds now, does not
    // overshoot while the correction is still inside the stretcher.
    const double inFlight = committedFrames - playedFrames;
    double drift = seekPending ? 0.0 : wantedPosition + inFlight * r / outputStep - inputPosition;
    if (std::abs (drift) > restartDriftSeconds * sampleRate)
    {
        // Too far to catch up by trimming: start a fresh stream where the caller wants it.
        seekPending = true;
        drift = 0.0;
    }
    // A gentle pull (the drift over driftPullFrames output frames, at most trimFraction of the
    // rate) rather than all at once: the stretcher takes source in uneven portions, and a
    // hurried correction would swing from one limit to the other. Small changes of the trim are
    // held back, as every new ratio costs the stretcher a little of its own timing.
    const double trim = trimFraction * r;
    double effectiveRate = r + std::clamp (drift / driftPullFrames, -trim, trim);
    if (r == lastRate && std::abs (effectiveRate - lastEffectiveRate) < trimStep * r)
        effectiveRate = lastEffectiveRate;
    lastRate = r;
    lastEffectiveRate = effectiveRate;

    // Formants follow the transposition unless compensated; the formant control shifts them on
    // top. The stretcher scales them relative to its own (here untransposed) output.
    applyFormant ((formantCompensation ? formant : pitch * formant) / pitch);

    const bool seeking = seekPending;
    if (seeking)
        seek (effectiveRate, time);
    // A start already pays for the stretcher's whole start delay in this block: it reads ahead
    // no further than the block, and catches up in its next turn.
    produce (left, right, frames, seeking ? frames : coverFrames (time, frames), r, effectiveRate, seeking, time);
    if (seeking)
        announcedWork = 0.0; // what the priming did not use was room left for others

    // Once a turn a sounding unit tells the ledger what its hops cost, and takes its turns in the
    // other half from then on when the ledger says so.
    const std::int64_t into = intoTurn (time);
    if (StretchTurns* t = ledger(); t != nullptr && into < turnFrames && time - into != reportedTurn)
    {
        reportedTurn = time - into;
        if (t->report (time, hopWeight()))
            turnOffset = (turnOffset + turnFrames) % turnCycleFrames;
    }

    if (fadeRemaining > 0)
    {
        const int n = std::min (fadeRemaining, frames);
        for (int i = 0; i < n; ++i)
        {
            const int k = crossfadeFrames - fadeRemaining + i;
            const float w = (float) (k + 1) / (float) (crossfadeFrames + 1);
            left[i] = w * left[i] + (1.0f - w) * fadeLeft[(std::size_t) k];
            right[i] = w * right[i] + (1.0f - w) * fadeRight[(std::size_t) k];
        }
        fadeRemaining -= n;
    }
}

// Output frames, from time on, that this call makes sure the stream covers: the block's own
// outside the unit's turn; during it, everything up to the end of the last block that can start
// before the next turn, so that the stretcher is not asked for output in between.
int Stretcher::coverFrames (std::int64_t time, int frames) const noexcept
{
    // The warm-up takes no turns, so that what the stretcher carries over from it is the same
    // for every unit, whichever half it was made in (measured: the output after a reset still
    // depends a little on what was stretched before it).
    const std::int64_t into = intoTurn (time);
    if (into >= turnFrames || warming)
        return frames;
    // With a ledger the turn reads one frame further, so that the block of the next turn is
    // covered before its hop and the hop can wait a block when a start has filled that block.
    return std::max (frames, (int) (turnCycleFrames - into) + maxBlock - (ledger() != nullptr ? 0 : 1));
}

std::int64_t Stretcher::intoTurn (std::int64_t time) const noexcept
{
    return ((time - turnOffset) % turnCycleFrames + turnCycleFrames) % turnCycleFrames;
}

// Stretched frames per frame handed over, for a rate (trimmed) at the current transposition.
double Stretcher::ratioFor (double effectiveRate) const noexcept
{
    return inputStep * outputStep / effectiveRate;
}

void Stretcher::produce (float* left, float* right, int frames, int cover, double rate, double effectiveRate,
                         bool afterSeek, std::int64_t time) noexcept
{
    const double ratio = ratioFor (effectiveRate);
    if (ratio != committedRatio)
    {
        // Only on a change: setting the ratio restarts the stretcher's hop arithmetic, and doing
        // that every block makes it drift (measured: 30 ms a minute at rate 1.5).
        stretcher->setTimeRatio (ratio);
        // Source the stretcher holds but has not analysed yet is stretched at the ratio in force
        // when it gets there, not when it was handed over.
        const double waiting = std::min ((double) lookAheadFrames, handedOver);
        committedFrames += waiting * (ratio - committedRatio);
        committedRatio = ratio;
    }

    const bool exact = outputStep == 1.0 && readPosition == std::floor (readPosition);
    const SincKernel& kernel = kernels->kernels[(std::size_t) kernelIndexForRate (outputStep)];
    const int half = exact ? 0 : kernel.taps / 2;
    const double lastRead = readPosition + (cover - 1) * outputStep;
    const int needed = (int) std::floor (lastRead) + half + 2;
    // A running stream needs about cover x rate of source (plus the stretcher's own
    // granularity); the cap bounds the work of one block. The block after a seek must also fill
    // the discarded start delay, which is bounded by the delay itself.
    const int inputCap = afterSeek
        ? std::numeric_limits<int>::max()
        : (int) std::ceil (maxRate * (1.0 + trimFraction) * cover) + smallestFeedFrames + feedChunkFrames;
    // What this block reads must be there, whatever its cost; what the next one reads too, for a
    // further hop to be put off.
    const auto streamFor = [&] (int outputFrames)
    { return (int) std::floor (readPosition + (outputFrames - 1) * outputStep) + half + 2; };
    const int have = fillStream (needed, inputCap, time, streamFor (frames), streamFor (frames + maxBlock));

    if (exact)
    {
        const auto at = (int) readPosition;
        for (int i = 0; i < frames; ++i)
        {
            const bool ok = at + i < have;
            left[i] = ok ? streamLeft[(std::size_t) (at + i)] : 0.0f;
            right[i] = ok ? streamRight[(std::size_t) (at + i)] : 0.0f;
        }
    }
    else
    {
        for (int i = 0; i < frames; ++i)
            readWithKernel (kernel, streamLeft.data(), streamRight.data(), have, readPosition + i * outputStep, left[i],
                            right[i]);
    }

    readPosition += frames * outputStep;
    playedFrames += frames * outputStep;
    wantedPosition += frames * rate;

    // Keep only the history the kernels need behind the next read position.
    const int keepFrom = (int) std::floor (readPosition) - historyFrames;
    if (keepFrom > 0)
    {
        if (keepFrom >= streamCount)
        {
            // An input cap cut the stream short: the frames it still owes are skipped when they come.
            dropFrames += keepFrom - streamCount;
            streamCount = 0;
        }
        else
        {
            const auto keep = (std::size_t) (streamCount - keepFrom);
            std::memmove (streamLeft.data(), streamLeft.data() + keepFrom, keep * sizeof (float));
            std::memmove (streamRight.data(), streamRight.data() + keepFrom, keep * sizeof (float));
            streamCount -= keepFrom;
        }
        readPosition -= keepFrom;
    }
}

void Stretcher::applyFormant (double scale) noexcept
{
    const bool on = std::abs (scale - 1.0) > 1.0e-6;
    if (on == formantOn && (!on || scale == formantScale))
        return;
    // Rubber Band shifts formants only in its formant-preserving mode; the scale then says where
    // the envelope goes relative to the (here untransposed) stretched signal.
    if (on)
    {
        stretcher->setFormantOption (RubberBandStretcher::OptionFormantPreserved);
        stretcher->setFormantScale (scale);
    }
    else
    {
        stretcher->setFormantOption (RubberBandStretcher::OptionFormantShifted);
        stretcher->setFormantScale (0.0);
    }
    formantOn = on;
    formantScale = scale;
}

// Rubber Band cannot seek: after a reset it takes its preferred pad of the source just before
// the start (real audio, so the first frames are fully formed) and its first start-delay output
// frames are discarded. The last few of those are kept as the reader kernels' history.
void Stretcher::seek (double effectiveRate, std::int64_t time) noexcept
{
    seekPending = false;
    wantedPosition = std::floor (wantedPosition);
    const double ratio = ratioFor (effectiveRate);
    stretcher->reset();
    stretcher->setTimeRatio (ratio);
    stretcher->setPitchScale (1.0);
    committedRatio = ratio;

    const int pad = (int) stretcher->getPreferredStartPad();
    const int delay = (int) stretcher->getStartDelay();
    inputPosition = wantedPosition - pad * inputStep;
    for (int done = 0; done < pad;)
    {
        const int n = std::min (pad - done, feedChunkFrames);
        feed (n, time);
        done += n;
    }
    inputPosition = wantedPosition; // exact, whatever the steps added up to
    // The pad may already have produced output: it belongs to the discarded delay.
    const int history = std::min (historyFrames, delay);
    dropFrames = delay - history;
    streamCount = 0;
    readPosition = history;
    committedFrames = 0.0;
    playedFrames = 0.0;
    handedOver = 0.0;
    lastRate = 0.0;
}

int Stretcher::fillStream (int needed, int inputCap, std::int64_t time, int blockNeeds, int twoBlocksNeed) noexcept
{
    needed = std::min (needed, (int) streamLeft.size());
    int fed = 0;
    int hops = 0;
    const std::int64_t turnStart = time - intoTurn (time);
    while (streamCount < needed)
    {
        const int ready = (int) stretcher->available();
        if (ready > 0)
        {
            if (dropFrames > 0)
            {
                const int n = std::min ({ ready, dropFrames, feedChunkFrames });
                float* out[2] = { scratchLeft.data(), scratchRight.data() };
                stretcher->retrieve (out, (std::size_t) n);
                dropFrames -= n;
                continue;
            }
            const int n = std::min (ready, needed - streamCount);
            float* out[2] = { streamLeft.data() + streamCount, streamRight.data() + streamCount };
            stretcher->retrieve (out, (std::size_t) n);
            streamCount += n;
            continue;
        }
        if (fed >= inputCap)
            break;
        // A further hop that only reads ahead waits for the next turn while the next block is
        // covered (the turn then starts a frame or so less far ahead, which costs nothing), and
        // the hop of a turn waits a block when this block already holds more work than a usual
        // one (a start's priming).
        if (StretchTurns* t = ledger(); t != nullptr && streamCount >= blockNeeds)
        {
            const bool further = hops > 0 || hoppedTurn == turnStart;
            if (further ? streamCount >= twoBlocksNeed : !t->mayHopNow (time, hopWeight()))
                break;
        }
        const int wanted = (int) stretcher->getSamplesRequired();
        const int n = std::min (std::clamp (wanted, smallestFeedFrames, feedChunkFrames), inputCap - fed);
        feed (n, time);
        fed += n;
        ++hops;
        hoppedTurn = turnStart;
    }
    return streamCount;
}

double Stretcher::hopWeight() const noexcept
{
    return formantOn ? formantHopWeight : inputStep > 1.0 ? raisedHopWeight : 1.0;
}

void Stretcher::feed (int frames, std::int64_t time) noexcept
{
    gatherSource (inputPosition, inputStep, frames);
    const float* in[2] = { inputLeft.data(), inputRight.data() };
    const auto before = stretcher->available();
    stretcher->process (in, (std::size_t) frames, false);
    // The stretcher's work is done where output appears; a portion it only buffers costs little.
    if (StretchTurns* t = ledger(); t != nullptr && stretcher->available() > before)
    {
        const double announced = std::min (announcedWork, hopWeight());
        announcedWork -= announced;
        t->book (time, hopWeight() - announced);
    }
    ++handOvers;
    inputPosition += frames * inputStep;
    handedOver += frames;
    committedFrames += frames * committedRatio;
}

// A turn meets where the region fills the loop and the step from its last frame to its first is
// no larger than the steps the sound takes on either side of the join.
bool Stretcher::turnsSeamlessly() const noexcept
{
    if (sample == nullptr)
        return false;
    const std::int64_t lo = regionStart, loopEnd = lo + loopFrames;
    const std::int64_t turnEnd
        = std::min ({ (std::int64_t) regionEnd, (std::int64_t) readableFrames (*sample), loopEnd });
    return turnEnd == loopEnd && loopEndsMeet (*sample, lo, turnEnd);
}

// The source as the unit sees it: the region of the sample, silent outside it, repeating every
// loopFrames frames from the region start when it loops (also backwards, before the start).
// Where a turn of a looping source joins silence to sound, or two places of the sample that do
// not meet, the source fades in over its first frames and out before the turn ends (at the
// region's end when the region is shorter than the loop); without the fades the stretched output
// clicks there. The fades are a resampled loop's own (its 1 ms attack, its 3 ms edge fade). A loop
// whose end runs on into its start, as a pad or a loop cut at its bars does, turns untouched.
void Stretcher::viewSource (std::int64_t first, int frames, float* left, float* right) const noexcept
{
    const std::int64_t available = sample != nullptr ? (std::int64_t) readableFrames (*sample) : 0;
    const std::int64_t lo = std::max<std::int64_t> ((std::int64_t) regionStart, 0);
    const std::int64_t hi = std::min<std::int64_t> ((std::int64_t) regionEnd, available);
    const std::int64_t turnEnd = loopFrames > 0 ? std::min (hi, (std::int64_t) regionStart + loopFrames) : hi;
    const double fadeIn = std::max (16.0, loopFadeInSeconds * sampleRate);
    const double fadeOut = std::max (16.0, loopFadeOutSeconds * sampleRate);
    for (int k = 0; k < frames; ++k)
    {
        std::int64_t f = first + k;
        if (loopFrames > 0)
            f = ((f - regionStart) % loopFrames + loopFrames) % loopFrames + regionStart;
        const bool inside = f >= lo && f < hi;
        float gain = inside ? 1.0f : 0.0f;
        if (inside && fadeTurns)
        {
            const double into = (double) (f - regionStart) + 1.0, toEnd = (double) (turnEnd - f);
            if (into < fadeIn)
                gain = (float) (into / fadeIn);
            if (toEnd < fadeOut)
                gain = std::min (gain, (float) (std::max (toEnd, 0.0) / fadeOut));
        }
        left[k] = inside ? sample->left[(std::size_t) f] * gain : 0.0f;
        right[k] = inside ? sample->right[(std::size_t) f] * gain : 0.0f;
    }
}

// frames of the source view from position on, step source frames apart: copied when they fall
// on whole frames, read through the band-limited kernels (which also keep a raised read from
// aliasing) otherwise.
void Stretcher::gatherSource (double position, double step, int frames) noexcept
{
    if (step == 1.0 && position == std::floor (position))
    {
        viewSource ((std::int64_t) position, frames, inputLeft.data(), inputRight.data());
        return;
    }
    const SincKernel& kernel = kernels->kernels[(std::size_t) kernelIndexForRate (step)];
    const auto first = (std::int64_t) std::floor (position) - kernelHalfFrames;
    const auto span
        = (int) (std::floor (position + (frames - 1) * step) - std::floor (position)) + 2 * kernelHalfFrames + 2;
    viewSource (first, span, rawLeft.data(), rawRight.data());
    for (int k = 0; k < frames; ++k)
        readWithKernel (kernel, rawLeft.data(), rawRight.data(), span, position + k * step - (double) first,
                        inputLeft[(std::size_t) k], inputRight[(std::size_t) k]);
}
} // namespace tier
