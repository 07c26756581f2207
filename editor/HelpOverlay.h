#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tier
{
/** "HOW TIER WORKS": one page of explanation laid over the window below its header. The window's
    "?" button shows and hides it; a click anywhere on it hides it. Message thread. */
class HelpOverlay : public juce::Component
{
public:
    HelpOverlay() = default;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    struct Section
    {
        juce::String title, text;
    };
    /** The seven sections in their order, in the words of the build (instrument or effect). */
    static std::array<Section, 7> sections (bool instrument);

    bool instrument = false; // the instrument's texts; set by the window before it is shown

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpOverlay)
};
} // namespace tier
