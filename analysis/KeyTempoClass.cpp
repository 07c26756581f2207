#include "analysis/KeyTempoClass.h"

namespace tier
{
// Placeholder until the key, tempo and class stage lands: the record's defaults.
void analyseKeyTempoClass (SampleData&, const std::vector<float>&, double) {}
} // namespace tier
