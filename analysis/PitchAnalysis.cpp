#include "analysis/PitchAnalysis.h"

namespace tier
{
// Placeholder until the pitch tracker lands: an unvoiced track that keeps the record's invariants.
void analysePitch (SampleData& sample, const std::vector<float>&)
{
    sample.framePitch.assign (1, -1.0f);
    sample.pitchMarks.assign (1, 0);
    sample.markVoiced.assign (1, 0);
    sample.voicedFraction = 0.0f;
    sample.rootNote = -1.0f;
}
} // namespace tier
