#pragma once

#include "analysis/MidiClip.h"
#include "engine/TrackHit.h"
#include "model/Model.h"

#include <array>
#include <functional>
#include <vector>

namespace tier
{
class EditorController;

/** The window's own copy of the model and of what the audio thread last showed. The window's
    timer refreshes it; between two ticks it does not change, so the window's children may read it
    freely while they paint or handle the mouse. Message thread. */
struct View
{
    EditorController* controller = nullptr;
    std::array<TierSlot, slotCount> tiers {}; // 0..3 the user's tiers, 4 the guide
    Pattern pattern {};
    FillProgram fill {};
    MidiClip guideClip {};
    std::vector<TrackHit> hits; // oldest first
    double songBeat = 0.0; // quarter notes at the start of the engine's last block
    bool playing = false;
    double beatsPerBar = 4.0; // the host's bar in quarter notes, as the fill scheduling counts it
    double barPhase = 0.0; // where the host's bar lines fall, as the fill scheduling counts its cycles
    int selected = 0; // the tier the detail panel shows, 0..3
    int dropTarget = -2; // where a dragged file would go: 0..3 a tier row, -1 the guide strip, -2 no drag
    int activeGuide = 1; // what the engine follows: 1 track, 2 MIDI input, 3 clip, 4 sidechain
    std::function<void (int)> onSelect; // a child asks the window to select a tier
};
} // namespace tier
