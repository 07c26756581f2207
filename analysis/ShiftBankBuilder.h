#pragma once

#include "analysis/AnalysisStop.h"

namespace tier
{
struct SampleData;

/** Builds the pitch-shift bank of a freshly analysed sample, on the importing thread, before the
    record is shared. An implementation fills the bank fields (and may set autoWarp) of a sample
    that qualifies and leaves every other sample untouched; it may throw on failure, in which
    case the loader discards any partial bank. It asks stop at coarse intervals and ends with
    AnalysisStopped when it says so. */
class ShiftBankBuilder
{
public:
    virtual ~ShiftBankBuilder() = default;
    virtual void build (SampleData& sample, const StopRequest& stop) const = 0;
};
} // namespace tier
