#pragma once

#include "editor/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

namespace tier
{
/** The band over the tier rows that shows what the tiers follow: one pattern cycle of the guide
    with its beat grid, the track's level (effect build), the notes of a dropped guide clip, the
    hits the engine heard with their note names and the song position, or a hint while there is
    nothing of that to show. An audio guide clip whose file was not found is named in red, as a
    tier row names its own.

    It only paints: it reads the window's View and the level history the audio thread publishes
    (single floats, read without a lock; a column may mix two blocks, which only touches the
    picture). The window lays its own guide chips over the label column and handles file drops on
    the strip's bounds. Message thread. */
class GuideStrip : public juce::Component
{
public:
    explicit GuideStrip (const View& view);

    void paint (juce::Graphics&) override;

    /** Width of the label column on the left; the lane starts 8 pixels after it. */
    static int labelWidth (int width) noexcept { return std::min (width, 190); }

    /** The lane: one pattern cycle, left to right. */
    static juce::Rectangle<int> laneBounds (int width, int height) noexcept;

    /** Beats in one pattern cycle (at least a quarter beat). */
    static double cycleBeats (const Pattern& pattern) noexcept;

    /** The text of a MIDI note, sharps only, 60 = "C3"; "-" for a negative note. */
    static juce::String noteName (int note);

    /** The hint shown over an empty lane. */
    static juce::String hintText (bool instrument);

    /** What the lane says of an audio guide clip whose file was not found, as a tier row says it
        ("MISSING: " + the file name); empty while the guide's audio is there or there is none. */
    static juce::String missingText (const TierSlot& guide);

    /** How to bring the missing audio back, written after missingText. */
    static juce::String missingHint();

private:
    const View& view;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuideStrip)
};
} // namespace tier
