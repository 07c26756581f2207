// The table of fill operations: the class that plays each op number.
#include "engine/TrackEffect.h"
#include "engine/effects/ChopEffect.h"
#include "engine/effects/DryTrack.h"
#include "engine/effects/FilterEffect.h"
#include "engine/effects/GateEffect.h"
#include "engine/effects/GlitchEffect.h"
#include "engine/effects/HalfTimeEffect.h"
#include "engine/effects/OctaveEffect.h"
#include "engine/effects/PitchRampEffect.h"
#include "engine/effects/ReNoteEffect.h"
#include "engine/effects/ReverseEffect.h"
#include "engine/effects/StutterEffect.h"
#include "engine/effects/TapeStopEffect.h"

namespace tier
{
// Hands the caller sole ownership of a new effect, and never a null pointer. Effects built on
// TrackEffectBase assume 48000 Hz until prepare is called, so their fade and window lengths are
// right at another rate only after that call.
std::unique_ptr<TrackEffect> makeTrackEffect (int op)
{
    // Renumbering a case changes what an existing op number plays. A new effect needs a case of
    // its own here, or its number falls through to the default.
    switch (op)
    {
    case 1:
        return std::make_unique<StutterEffect>();
    case 2:
        return std::make_unique<ReverseEffect>();
    case 3:
        return std::make_unique<PitchRampEffect>();
    case 4:
        return std::make_unique<OctaveEffect>();
    case 5:
        return std::make_unique<ReNoteEffect>();
    case 6:
        return std::make_unique<ChopEffect>();
    case 7:
        return std::make_unique<TapeStopEffect>();
    case 8:
        return std::make_unique<GateEffect>();
    case 9:
        return std::make_unique<FilterEffect>();
    case 10:
        return std::make_unique<HalfTimeEffect>();
    case 11:
        return std::make_unique<GlitchEffect>();
    // Zero, negative numbers and anything above 11 end here.
    default:
        return std::make_unique<DryTrack>();
    }
}
} // namespace tier
