#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace tier
{
/** The whole state of the real-time path, held by value inside the processor.
    Constructed and prepared on the message thread (or the host's preparing thread);
    process() runs on the audio thread only. */
struct Engine
{
    Engine() = default;
    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    /** Sizes the look-ahead delay line for the rate. maxBlockSize is unused: rendering runs in
        sub-blocks of at most 256 samples whatever the host block size. */
    void prepare (int maxBlockSize, bool instrumentBuild, double newSampleRate);

    // Configuration and delay line.
    double sampleRate = 48000.0;
    std::int32_t lookahead = 3840; // samples
    bool instrument = false;
    std::vector<float> delayL, delayR;
    std::int64_t delayMask = 0;
    std::int64_t clock = 0;

    // Published block status (read by other threads without locks).
    std::atomic<double> tempo { 120.0 };
};
} // namespace tier
