#pragma once

#include "analysis/AnalysisStop.h"
#include "analysis/SampleData.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace tier
{
/** Turns decoded audio into a finished sample record: converts it to the engine rate, cleans it
    (NaN and infinite values become 0) and derives every analysis field in a fixed order: peak,
    onsets and hit ends, pitch track and root note, key, class, tempo and bars, for a
    tonal sample whether moving it with its formants kept holds its level (keepsLevelWithFormants), automatic play and
    warp modes, the 1400-column waveform overview and, for files (fromFile) whose used part is at
    most 30 s, a 24-bit FLAC copy of the cleaned source at its own rate (scaled down to peak 1 when
    the source peaks above it, with flacGain the scale that undoes it).

    The only producer of SampleData. Runs on the calling thread (a load-pool thread, the message
    thread, or the host's thread during prepare or state restore), never on the audio thread;
    shares nothing with other calls, so several may run at once. Only the first two channels and
    the first two minutes of `source` are used. Rates are in Hz; hostBpm of 0 or less means the host
    gives no tempo.

    Returns an empty pointer, with no message, when the audio is unusable: no channel, either rate
    below 4000 Hz, fewer than 8 source frames, or fewer than 8 frames after conversion. The pitch
    shift bank and the identity fields (path, hash) are left to the caller. Allocation failure
    propagates as std::bad_alloc. stop is asked between the stages; when it says so the analysis
    ends with AnalysisStopped. */
std::shared_ptr<SampleData> analyseSample (const juce::AudioBuffer<float>& source, const juce::String& name,
                                           bool fromFile, double sourceRate, double rate, double hostBpm,
                                           const StopRequest& stop = {});
} // namespace tier
