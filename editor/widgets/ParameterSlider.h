#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tier
{
/** The slider inside a Knob or a ValueBar, bound to one host parameter. Each gesture on it is one
    undo step named after the parameter: a press to its release, an alt-click reset, a double-click
    reset together with the first click (which moves a bar to where it lands), or a burst of wheel
    steps that follow each other closely. Message thread; the
    parameter tree must outlive the binding. */
class ParameterSlider : public juce::Slider
{
public:
    /** Wheel steps closer together than this belong to one burst. */
    static constexpr juce::int64 wheelBurstGapMs = 400;

    ParameterSlider() = default;
    ~ParameterSlider() override;

    /** Binds the slider to the parameter with this ID (its range, value, texts and default; a
        double-click or alt-click resets it). The old binding goes first. An ID that names no
        parameter leaves the slider bound to nothing. */
    void attach (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId);

    /** The bound parameter, or nullptr. */
    juce::RangedAudioParameter* parameter() const noexcept { return bound; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    void startedDragging() override;
    void stoppedDragging() override;
    bool continuesWheelBurst() const;
    bool continuesDoubleClick() const;
    bool noGestureBetween() const; // no other gesture began on the parameter since this one's last

    // Destroyed before the slider base it listens to. It records no undo itself (it would begin an
    // unnamed transaction at every gesture and wheel step); the gesture methods own the undo steps.
    std::unique_ptr<juce::SliderParameterAttachment> attachment;
    juce::AudioProcessorValueTreeState* state = nullptr;
    juce::RangedAudioParameter* bound = nullptr;

    int gestureDepth = 0; // the slider nests a reset's notifications inside a press
    int pressClicks = 0; // clicks JUCE counted for the latest press
    bool inWheelStep = false; // a wheel event is being handled
    bool lastWasWheel = false; // the previous gesture was a wheel step...
    juce::Time lastWheelTime; // ...at this event time
    juce::Time wheelTime; // event time of the wheel step being handled
    int gesturesAtLastEnd = -1; // gestures begun on the parameter when this slider's last one ended

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterSlider)
};
} // namespace tier
