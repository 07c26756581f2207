#pragma once

#include "analysis/SampleData.h"
#include "analysis/ShiftBankBuilder.h"

#include <array>
#include <vector>

namespace tier
{
/** Fills the pitch-shift bank of a freshly analysed sample that qualifies (a loop, not a one-shot,
    with a root note, 64 frames to 30 seconds long): fourteen copies transposed by -7..-1 and
    +1..+7 semitones (slot s holds s - 7; slot 7 stays empty), each as long as the sample and
    aligned with it, stored as 16-bit values under one scale shared by all copies and channels.
    A copy of a sample marked keepsFormants keeps its formants. A melodic or vocal loop of known length that got
    an audible bank is switched to the Slice warp.

    Runs on the importing thread before the record is shared; the fourteen copies are made on
    worker threads of their own while it waits. Rubber Band's offline engine makes each copy, so
    the same audio always gives the same bank. A sample that does not qualify is left untouched.
    Throws what a worker threw (std::system_error when a thread cannot start, std::bad_alloc);
    the bank fields are written only after every copy is in. Every worker asks stop before each
    portion of 4096 frames it hands the stretcher, and the build ends with AnalysisStopped (no
    bank written) once it says so. */
void buildShiftBank (SampleData& sample, const StopRequest& stop = {});

/** The last step of buildShiftBank: stores finished float copies (slot s transposed by s - 7
    semitones, empty for no copy; interleaved when stereo) as the sample's bank. The scale is
    the largest finite magnitude over all copies (at least 1e-6) over 32767; values are rounded
    half away from zero; a non-finite value is stored as 0. Sets autoWarp to Slice for a loop of
    known length that is not drum-like, when slot 0 holds a copy and the bank is not silent. */
void storeShiftBank (SampleData& sample, const std::array<std::vector<float>, SampleData::shiftBankSize>& copies,
                     bool stereo);

/** The builder the sample loaders use to give imported loops their bank. */
class PitchShiftBankBuilder final : public ShiftBankBuilder
{
public:
    void build (SampleData& sample, const StopRequest& stop) const override;
};
} // namespace tier
