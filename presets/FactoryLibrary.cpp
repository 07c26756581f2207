/*
 * Builds the factory preset list on first use and hands out a reference to it. buildLibrary puts
 * INIT first, then appends the groups in a fixed order; the ROLL group is expanded here from
 * rollPresetTable, the others come from the library functions. A preset's index is its position,
 * so the order of those calls, and of the rows within each group, decides which preset an index
 * means.
 */
#include "presets/FactoryLibrary.h"
#include "presets/FactoryLibraryParts.h"

namespace tier
{
// Name, description, style (0 tight, 1 swing, 2 hypnotic), roll amount, ghost tone, ghost pitch
// (semitones), ghost decay, humanize.
const std::array<RollPresetRow, 24> rollPresetTable { {
    { "Tight Rolling Hats", "Straight 16th ghosts, crisp.", 0, 0.55f, 0.6f, 0, 0.35f, 0.2f },
    { "Tight Ghost Clicks", "Sparse, bright clicks an octave up.", 0, 0.4f, 0.85f, 12, 0.2f, 0.1f },
    { "Tech Rumble Ghosts", "Dark ghosts an octave down that rumble under the groove.", 0, 0.65f, 0.15f, -12, 0.6f,
      0.15f },
    { "Peak Time Roller", "A dense roll for the peak of the night.", 0, 0.85f, 0.5f, 0, 0.4f, 0.15f },
    { "Tight Shadow Perc", "Muted ghosts a fourth down, like a shadow.", 0, 0.5f, 0.35f, -5, 0.3f, 0.2f },
    { "Minimal Ticks", "A few short, high ticks.", 0, 0.3f, 0.95f, 7, 0.12f, 0.05f },
    { "Tight Full Roll", "Every 16th filled.", 0, 1.0f, 0.55f, 0, 0.35f, 0.1f },
    { "Tech Dark Shuffle", "Dark, loose ghosts with a shuffle in them.", 0, 0.6f, 0.25f, -7, 0.45f, 0.45f },
    { "Afro Swing Shakers", "Swung shaker ghosts.", 1, 0.6f, 0.55f, 0, 0.35f, 0.4f },
    { "Tribal Swing", "Low, swung ghosts like hand drums.", 1, 0.7f, 0.3f, -5, 0.5f, 0.45f },
    { "Afro Log Ghosts", "Wooden ghosts a fifth up.", 1, 0.55f, 0.4f, 7, 0.3f, 0.35f },
    { "Swing Soft Roll", "A soft, swung roll in the background.", 1, 0.45f, 0.35f, 0, 0.55f, 0.3f },
    { "Sunset Swing", "Warm, lazy ghosts a minor third up.", 1, 0.5f, 0.45f, 3, 0.6f, 0.5f },
    { "Afro Full Swing", "Every swung 16th filled.", 1, 1.0f, 0.5f, 0, 0.4f, 0.4f },
    { "Swing Bright Clicks", "Bright, swung clicks an octave up.", 1, 0.5f, 0.9f, 12, 0.2f, 0.3f },
    { "Bongo Shadows", "Bongo-like ghosts a fourth up.", 1, 0.65f, 0.45f, 5, 0.35f, 0.35f },
    { "Hypnotic Echo Ghosts", "Ghosts that echo on dotted 8ths.", 2, 0.6f, 0.4f, 0, 0.55f, 0.25f },
    { "Melodic Shadow", "Long ghosts a minor third up, a melodic shadow.", 2, 0.55f, 0.5f, 3, 0.7f, 0.2f },
    { "Deep Hypno Roll", "Deep, long ghosts a fourth down that keep rolling.", 2, 0.75f, 0.15f, -5, 0.8f, 0.2f },
    { "Hypnotic Fifth Ghosts", "Echoing ghosts a fifth up.", 2, 0.6f, 0.45f, 7, 0.5f, 0.2f },
    { "Hypnotic Sparse", "Only a few echoing ghosts.", 2, 0.35f, 0.4f, 0, 0.6f, 0.15f },
    { "Hypnotic Pulse", "A steady pulse of echo ghosts.", 2, 0.9f, 0.35f, 0, 0.4f, 0.1f },
    { "Hypnotic Octave Down", "Echo ghosts an octave down.", 2, 0.6f, 0.25f, -12, 0.6f, 0.2f },
    { "Hypnotic Glass", "Glassy ghosts an octave up.", 2, 0.5f, 0.95f, 12, 0.45f, 0.2f },
} };

namespace
{
// Sets only texts, the track flag and parameter settings; tiers, pattern, fill and recipe stay as
// a new Preset has them.
void appendRollPresets (std::vector<Preset>& list)
{
    for (const auto& row : rollPresetTable)
    {
        Preset preset;
        preset.name = juce::String::fromUTF8 (row.name);
        // Must agree with the rollStyle value sent below, since both come from row.style. Any
        // style other than 0 or 1 lands in the hypnotic category.
        preset.category = row.style == 0 ? "ROLL TIGHT" : row.style == 1 ? "ROLL SWING" : "ROLL HYPNOTIC";
        preset.description = juce::String::fromUTF8 (row.description);
        // Makes programList leave these presets out of the instrument's programs.
        preset.needsTrack = true;
        // applyFactoryPreset resets parameters to their defaults before applying these, so a
        // setting not listed here falls back to its default, unless it is one of those that keep
        // the user's value.
        preset.settings = { { "mode", 1.0f },
                            { "rollStyle", (float) row.style },
                            { "roll", row.roll },
                            { "rollTone", row.ghostTone },
                            { "rollPitch", row.ghostPitch },
                            { "rollDecay", row.ghostDecay },
                            { "humanize", row.humanize } };
        list.push_back (std::move (preset));
    }
}

std::vector<Preset> buildLibrary()
{
    std::vector<Preset> list;
    // Only avoids reallocation while building; it is not a limit, and a longer list still works.
    list.reserve (189);
    // Takes index 0, which is also where applyFactoryPreset clamps a negative index.
    addPreset (list, "INIT", "INIT", "Nothing loaded. Drop a sample on a tier, or pick a preset.", {}, {}, 16, {});
    library::appendSoundPresets (list);
    library::appendTrackPresets (list);
    appendRollPresets (list);
    // Comes last, so presets added at the end of this group leave the indices of the existing ones
    // unchanged.
    library::appendFillPresets (list);
    return list;
}
} // namespace

const std::vector<Preset>& factoryPresets()
{
    // The list is not changed after it is built, so references to single presets, like the one
    // applyFactoryPreset holds while it works, stay valid.
    static const std::vector<Preset> presets = buildLibrary();
    return presets;
}
} // namespace tier
