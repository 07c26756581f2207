#pragma once

#include "presets/PresetHost.h"

#include <vector>

namespace tier
{
/** Factory preset indices offered as host programs, in library order: all of them in the effect,
    those that do not need the track's audio in the instrument. */
std::vector<int> programList (bool instrument);

/** Applies factory preset `index` (clamped to the library) as one undo step "Preset": every
    parameter but the user's own settings back to its default, the preset's settings, its tiers,
    pattern, fill program and recipe; its description becomes the status text. A file still loading
    into one of the four tiers is given up, so it never lands on the preset. Off the audio thread. */
void applyFactoryPreset (PresetHost& host, int index);
} // namespace tier
