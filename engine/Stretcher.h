#pragma once

#include "engine/TimeStretchUnit.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

namespace tier
{
struct SincKernelSet;
class StretchTurns;

/** The COMPLEX voice's time-stretch and pitch-shift unit, on Rubber Band's real-time R3 engine with
    its short window.

    Rubber Band only stretches time here: its pitch scale stays at 1, and the transposition is a
    band-limited resampling by 2^(semitones/12) through the sample-reader kernels, on the source
    before it is stretched when raising, on the stretched output when lowering (so the stretcher
    never sees partials closer together than they are). Rubber Band 3.1.2's own real-time pitch
    path puts its output up to tens of milliseconds away from where its reported start delay says
    (measured: about 18 ms early at +12 semitones) and clicks whenever the pitch scale crosses 1;
    at a pitch scale of 1 its delay holds, and a glide is a smooth change of read rate. When the
    transposition crosses unison the stream restarts on the other side under a 256-frame
    crossfade. Rubber Band's formant scaling gives the formant shift, set so that it lands right
    after the transposition.

    The stretcher's work comes in lumps of about 512 output frames; units made one after the
    other take turns on the render clock so that ten of them hop in two alternating halves.
    Units that share a StretchTurns ledger (those of one engine) also keep the work of the two
    halves even, and put off a hop that only reads further ahead when its block is busy.

    Threads: prepare() on the thread that prepares the engine (allocates); start, render,
    position, nudge on the audio thread only (no allocation, no lock: prepare visits the extreme
    time ratios and formant settings the controls can reach, so Rubber Band has sized its buffers).

    Positions are source frames of the sample (fractional); rates are source frames per output
    frame. The sample is not owned: the caller keeps it alive while the unit plays it. */
class Stretcher final : public TimeStretchUnit
{
public:
    static constexpr double minRate = 0.1;
    static constexpr double maxRate = 8.0;
    static constexpr float maxSemitones = 24.0f;
    static constexpr float maxFormantSemitones = 12.0f;

    /** turns: the ledger shared with the other units of the same engine; without one the unit
        keeps the half it was made in and takes every hop of its turn at once. */
    explicit Stretcher (std::shared_ptr<StretchTurns> turns = nullptr);
    ~Stretcher() override;

    bool prepare (double sampleRate, int maxBlockFrames) override;
    bool available() const noexcept override;
    void start (const SampleData* sample, std::int32_t regionStart, std::int32_t regionEnd, double position,
                double rate, double loopLength) noexcept override;
    void render (float* left, float* right, int frames, bool formantCompensation, double rate, float semitones,
                 float formantSemitones, std::int64_t time) noexcept override;
    double position() const noexcept override;
    void nudge (double frames) noexcept override;
    int latencyFrames() const noexcept override;

    /** How many times the last render handed source to Rubber Band: 0 when it only played output
        it already held. */
    int handOversInLastRender() const noexcept { return handOvers; }

private:
    void renderChunk (float* left, float* right, int frames, bool formantCompensation, double rate, float semitones,
                      float formantSemitones, std::int64_t time) noexcept;
    int coverFrames (std::int64_t time, int frames) const noexcept;
    std::int64_t intoTurn (std::int64_t time) const noexcept;
    void produce (float* left, float* right, int frames, int cover, double rate, double effectiveRate, bool afterSeek,
                  std::int64_t time) noexcept;
    double ratioFor (double effectiveRate) const noexcept;
    void seek (double effectiveRate, std::int64_t time) noexcept;
    void applyFormant (double scale) noexcept;
    int fillStream (int needed, int inputCap, std::int64_t time, int blockNeeds, int twoBlocksNeed) noexcept;
    void feed (int frames, std::int64_t time) noexcept;
    double hopWeight() const noexcept;
    StretchTurns* ledger() const noexcept { return warming ? nullptr : turns.get(); }
    void viewSource (std::int64_t first, int frames, float* left, float* right) const noexcept;
    bool turnsSeamlessly() const noexcept;
    void gatherSource (double position, double step, int frames) noexcept;
    void warmUp();

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    const SincKernelSet* kernels = nullptr;
    double sampleRate = 48000.0;
    int maxBlock = 0;
    int latency = 0;
    int lookAheadFrames = 0; // source the stretcher holds back before it analyses it
    const std::shared_ptr<StretchTurns> turns; // null: the unit keeps no ledger
    std::int64_t turnOffset; // where on the engine's clock this unit's turns begin
    bool warming = false; // the warm-up's hops go into no ledger
    double announcedWork = 0.0; // the part of a start's priming already booked when it was asked for
    std::int64_t reportedTurn = std::numeric_limits<std::int64_t>::min(); // when the last turn reported began
    std::int64_t hoppedTurn = std::numeric_limits<std::int64_t>::min(); // when the last turn with a hop began

    const SampleData* sample = nullptr;
    std::int32_t regionStart = 0;
    std::int32_t regionEnd = 0;
    std::int64_t loopFrames = 0; // 0: the source does not wrap
    bool fadeTurns = false; // the loop's turns join places that do not meet: its source fades there
    double wantedPosition = 0.0; // source frame of the next output frame, as the caller sees it
    double inputPosition = 0.0; // source position (before wrapping) of the next frame handed over
    double inputStep = 1.0; // source frames per frame handed over (the transposition, when raising)
    double outputStep = 1.0; // stretched frames per output frame (the transposition, when lowering)
    bool seekPending = false;
    bool formantOn = false;
    double formantScale = 1.0;

    // Stretched (not yet transposed) output waiting to be read by the kernels: history before
    // the read position, the frames of the block and the kernel's look-ahead.
    std::vector<float> streamLeft, streamRight;
    int streamCount = 0;
    double readPosition = 0.0; // in stream frames
    int dropFrames = 0; // stretched frames still to be discarded (start delay)
    double lastRate = 0.0; // the rate and trimmed rate of the previous block
    double lastEffectiveRate = 0.0;
    double committedRatio = 1.0; // stretched frames per source frame of the current hand-overs
    double committedFrames = 0.0; // stretched frames owed for the source handed over since the start
    double playedFrames = 0.0; // stretched frames read since the start
    double handedOver = 0.0; // frames handed over since the start

    std::vector<float> inputLeft, inputRight; // one hand-over of source
    std::vector<float> rawLeft, rawRight; // the source view under one raised hand-over
    std::vector<float> scratchLeft, scratchRight; // discarded output
    std::vector<float> fadeLeft, fadeRight; // the old stream's last frames after a restart
    int fadeRemaining = 0;
    int handOvers = 0;
};

/** A new, unprepared Rubber Band unit that keeps no ledger. */
std::unique_ptr<TimeStretchUnit> makeStretcher();

/** A stretch-unit factory for one engine: the units it makes share one StretchTurns ledger. */
std::function<std::unique_ptr<TimeStretchUnit>()> makeStretcherFactory();
} // namespace tier
