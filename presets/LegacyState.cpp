/*
 * Carries a version 2 state over to the present parameters and model. It starts from INIT, copies
 * the globals that still apply, reads the stored program, and then, outside the instrument,
 * rebuilds the tiers from either the old single voice or the old lanes. The order matters, since
 * each stage overwrites part of what the one before it set.
 */
#include "presets/LegacyState.h"

#include "model/Parameters.h"
#include "presets/ApplyPreset.h"

#include <algorithm>
#include <cmath>

namespace tier
{
namespace
{
/** A number attribute of an old lane; missing or not finite reads as 0. */
float laneNumber (const juce::ValueTree& lane, const char* name)
{
    const double v = lane.getProperty (name, 0.0);
    return std::isfinite (v) ? (float) v : 0.0f;
}

bool laneFlag (const juce::ValueTree& lane, const char* name)
{
    return laneNumber (lane, name) != 0.0f;
}

// Clamped before rounding so that a huge stored number still fits an int.
int laneInt (const juce::ValueTree& lane, const char* name)
{
    return (int) std::lround (std::clamp (laneNumber (lane, name), -1.0e6f, 1.0e6f));
}

void makeTrackTier (ModelStore& store, int k)
{
    store.modify (
        [k] (Model& m)
        {
            auto& t = m.tiers[(size_t) k];
            t.kind = 2;
            t.name = "TRACK";
        });
}
} // namespace

// The first child with a matching id decides. The fallback covers an invalid tree, an absent id,
// an absent value and a value that is not finite.
float legacyParamValue (const juce::ValueTree& params, const char* id, float fallback)
{
    if (!params.isValid())
        return fallback;
    for (const auto& child : params)
        if (child.getProperty ("id").toString() == id)
        {
            const double v = child.getProperty ("value", (double) fallback);
            return std::isfinite (v) ? (float) v : fallback;
        }
    return fallback;
}

void convertLegacyState (PresetHost& host, const juce::ValueTree& state)
{
    auto& tree = host.parameterTree();
    auto& store = host.modelStore();
    const auto params = state.getChildWithName ("PARAMS");

    // Has to come first: applied later, INIT would wipe out the converted values and the program
    // read below.
    applyFactoryPreset (host, 0);

    const int oldMode = (int) std::lround (std::clamp (legacyParamValue (params, "mode", 0.0f), -1.0e6f, 1.0e6f));

    // Globals that kept their meaning; an absent old value leaves INIT's.
    for (const char* id :
         { "mix", "output", "sense", "width", "swing", "roll", "rollStyle", "rollTone", "rollPitch", "rollDecay",
           "humanize", "fillAmount", "fillCycle", "fillLength", "fillAll", "seed", "keyRoot", "scale" })
        setParameterGesture (tree, id, legacyParamValue (params, id, parameterValue (tree, id)));

    // Old page 3 was the fill page, 2 the roll page; the voice and lane modes both live on TIERS.
    setParameterGesture (tree, "mode", oldMode == 3 ? 2.0f : (oldMode == 2 ? 1.0f : 0.0f));

    const auto program = state.getChildWithName ("PROGRAM");
    if (program.isValid())
        store.readProgram (program);

    // Everything below turns tiers into the track itself, so the instrument keeps the program as
    // it was read.
    if (store.isInstrument())
        return;

    const auto old = [&params] (const char* id, float fallback) { return legacyParamValue (params, id, fallback); };

    if (oldMode == 1)
    {
        // One voice that was the track itself: it becomes tier 1.
        makeTrackTier (store, 0);
        const auto set
            = [&tree] (const char* suffix, float v) { setParameterGesture (tree, tierParamId (0, suffix), v); };
        set ("on", 1.0f);
        // Choice 1 follows the guide and 0 runs free; for play, 2 is chop and 1 is gate.
        set ("trig", old ("mRhythm", 1.0f) > 0.5f ? 1.0f : 0.0f);
        set ("play", old ("mChop", 0.0f) > 0.5f ? 2.0f : 1.0f);
        set ("notes", old ("mPitch", 1.0f));
        set ("attack", old ("attack", 3.0f));
        set ("release", old ("release", 40.0f));
        set ("glide", old ("glide", 15.0f));
        set ("pitch", old ("octave", 0.0f) * 12.0f);
        set ("fold", old ("fold", 0.0f));
        set ("level", -4.4f);

        // The old mix becomes the dry share, so 0.7 gives 0.3 dry. The mix copied with the globals
        // is then replaced by 1 below.
        setParameterGesture (tree, "dry", 1.0f - old ("mix", 1.0f));
        static constexpr float guideChoice[] = { 0.0f, 2.0f, 3.0f, 4.0f };
        // The inner clamp keeps the rounding in range and the outer one keeps the index inside the
        // table: a stored 5 becomes 3 and selects choice 4.
        const int source = std::clamp ((int) std::lround (std::clamp (old ("mSource", 0.0f), -8.0f, 8.0f)), 0, 3);
        setParameterGesture (tree, "guide", guideChoice[source]);
        setParameterGesture (tree, "mix", 1.0f);
    }
    else if (oldMode == 0 && program.isValid())
    {
        const float depth = old ("depth", 1.0f);
        int k = 0;
        for (const auto& lane : program)
        {
            if (k >= numUserTiers)
                break;
            // Skipped before k advances, so other children do not use up a tier.
            if (!lane.hasType ("LANE"))
                continue;

            const auto set
                = [&tree, k] (const char* suffix, float v) { setParameterGesture (tree, tierParamId (k, suffix), v); };
            const bool on = laneFlag (lane, "on");
            // A lane that was off still passes on its settings, but its tier does not become the
            // track.
            if (on)
                makeTrackTier (store, k);
            set ("on", on ? 1.0f : 0.0f);
            set ("pitch", (float) laneInt (lane, "semis"));
            // Linear gain to decibels: level 0.5 at depth 1 gives about -6 dB. The floor of 0.01
            // stops at -40 dB and keeps zero out of the logarithm.
            set ("level", 20.0f * std::log10 (std::max (laneNumber (lane, "level") * depth, 0.01f)));
            set ("pan", laneNumber (lane, "pan"));
            // Moves the old neutral value 1 to the present centre, 0.
            set ("tone", laneNumber (lane, "tone") - 1.0f);
            set ("length", laneNumber (lane, "decay"));
            static constexpr float trigChoice[] = { 3.0f, 2.0f, 4.0f }; // on hits, pattern, in gaps
            // A missing trigger reads as 0 and so becomes pattern on hits.
            set ("trig", trigChoice[std::clamp (laneInt (lane, "trigger"), 0, 2)]);
            set ("reverse", laneFlag (lane, "reverse") ? 1.0f : 0.0f);
            set ("warp", laneFlag (lane, "tape") ? 1.0f : 0.0f);
            set ("play", 3.0f);
            ++k;
        }
    }

    // readProgram published the old tiers before some became the track itself.
    store.notify (ModelChange::slots);
}
} // namespace tier
