#include "editor/widgets/ParameterSlider.h"

#include "editor/widgets/ParameterUndo.h"

namespace tier
{
void ParameterSlider::attach (juce::AudioProcessorValueTreeState& newState, const juce::String& parameterId)
{
    attachment.reset();
    state = &newState;
    bound = newState.getParameter (parameterId);
    lastWasWheel = false;
    gesturesAtLastEnd = -1;

    if (bound == nullptr)
    {
        // Nothing to reset to: a double-click must not move an unbound slider.
        setDoubleClickReturnValue (false, 0.0);
        return;
    }

    attachment = std::make_unique<juce::SliderParameterAttachment> (*bound, *this, nullptr);
    setDoubleClickReturnValue (true, bound->convertFrom0to1 (bound->getDefaultValue()),
                               juce::ModifierKeys::altModifier);
}

void ParameterSlider::mouseDown (const juce::MouseEvent& e)
{
    pressClicks = e.getNumberOfClicks();
    juce::Slider::mouseDown (e);
}

void ParameterSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    inWheelStep = true;
    wheelTime = e.eventTime;
    juce::Slider::mouseWheelMove (e, wheel);
    inWheelStep = false;
}

bool ParameterSlider::continuesWheelBurst() const
{
    if (!inWheelStep || !lastWasWheel || state == nullptr || state->undoManager == nullptr)
        return false;
    if ((wheelTime - lastWheelTime).inMilliseconds() >= wheelBurstGapMs)
        return false;
    // Another step recorded since (a load finishing, an undo) or a host's gesture on the same
    // parameter, whose step bears the same name, ends the burst.
    return state->undoManager->getUndoDescription() == parameterUndo::stepName (*bound) && noGestureBetween();
}

bool ParameterSlider::continuesDoubleClick() const
{
    // The second press of a double-click and the reset that follows it belong to the first click,
    // so that one undo brings back the value from before the double-click; not where a host's
    // gesture came between the clicks.
    return !inWheelStep && pressClicks >= 2 && isDoubleClickReturnEnabled() && noGestureBetween();
}

bool ParameterSlider::noGestureBetween() const
{
    return parameterUndo::gesturesBegun (*state, *bound) == gesturesAtLastEnd;
}

ParameterSlider::~ParameterSlider()
{
    // A window closed in the middle of a drag never sees the mouse come up: end the host's gesture
    // and record the step here, or the host would wait for the gesture's end and the change would
    // slip into whatever undo step came next.
    if (gestureDepth > 0 && bound != nullptr)
    {
        bound->endChangeGesture();
        parameterUndo::close (*state);
    }
}

void ParameterSlider::startedDragging()
{
    const bool nested = gestureDepth++ > 0;
    if (bound == nullptr)
        return;
    // The attachment begins the host's gesture right after this; each one would open an undo step
    // of its own where the tree's changes are cut by gesture, unless it is said to continue.
    if (nested || continuesWheelBurst() || continuesDoubleClick())
        parameterUndo::continueStep (*state, *bound);
    else
        parameterUndo::begin (*state, *bound);
}

void ParameterSlider::stoppedDragging()
{
    if (gestureDepth > 0)
        --gestureDepth;
    if (gestureDepth > 0 || bound == nullptr)
        return;

    parameterUndo::close (*state);
    gesturesAtLastEnd = parameterUndo::gesturesBegun (*state, *bound);
    lastWasWheel = inWheelStep;
    if (inWheelStep)
        lastWheelTime = wheelTime;
}
} // namespace tier
