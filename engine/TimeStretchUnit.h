#pragma once

#include <cstdint>

namespace tier
{
struct SampleData;

/** One real-time time-stretch and pitch-shift unit with a window onto a region of a sample: what a
    COMPLEX voice plays through. The engine holds two per slot, made by its stretch-unit factory and
    prepared in Engine::prepare.

    Threads: prepare() on the thread that prepares the engine (may allocate, never while the audio
    thread renders); everything else on the audio thread only, never allocating or locking.

    Units: positions and region bounds are source frames of the sample; `rate` is a time ratio in
    source frames per output frame; semitones are a transposition, formantSemitones a formant shift. */
class TimeStretchUnit
{
public:
    virtual ~TimeStretchUnit() = default;

    /** Sizes the unit for the engine rate and the largest block it will be asked to render, and
        leaves it idle. Returns false when the unit cannot work (then available() is false). */
    virtual bool prepare (double sampleRate, int maxBlockFrames) = 0;

    /** False when this unit cannot stretch: a COMPLEX voice then plays through the resampling
        reader instead. */
    virtual bool available() const noexcept = 0;

    /** (Re)starts the unit so that its next output frame is source frame floor(position) of the
        region start..end (end exclusive); loopLength > 1 wraps the source inside the loop that
        begins at start. A null sample leaves the unit idle (silent). */
    virtual void start (const SampleData* sample, std::int32_t regionStart, std::int32_t regionEnd, double position,
                        double rate, double loopLength) noexcept = 0;

    /** Overwrites frames output frames of both channels, advancing the source position by
        frames * rate. Silence when idle or unprepared. `time` is the engine's output frame of the
        first of them, the same clock for every unit of the engine: units may use it to take turns
        at work that comes in lumps, so that their lumps do not all fall in the same block. */
    virtual void render (float* left, float* right, int frames, bool formantCompensation, double rate, float semitones,
                         float formantSemitones, std::int64_t time) noexcept = 0;

    /** The source frame that lines up with the next output frame. */
    virtual double position() const noexcept = 0;

    /** Moves the source position by a few frames between two renders (a drift correction); the
        next render feeds more or less source to absorb it. */
    virtual void nudge (double frames) noexcept = 0;

    /** Frames between a source frame entering the unit and the same frame leaving it. */
    virtual int latencyFrames() const noexcept = 0;
};
} // namespace tier
