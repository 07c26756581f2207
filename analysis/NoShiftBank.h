#pragma once

#include "analysis/ShiftBankBuilder.h"

namespace tier
{
/** The builder that builds no pitch-shift bank: every sample loads without pre-shifted copies, and
    SLICE playback falls back as it does for any sample without a bank. */
class NoShiftBank final : public ShiftBankBuilder
{
public:
    void build (SampleData&, const StopRequest&) const override { }
};

/** One shared instance, for loaders called without a builder of their own. */
const ShiftBankBuilder& noShiftBank() noexcept;
} // namespace tier
