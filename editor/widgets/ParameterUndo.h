#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A user gesture on one parameter (a drag, a wheel burst, a click, a menu choice) as one undo step
    of the parameter tree's undo manager, named after the parameter. The tree records parameter
    changes into the undo manager only when it writes them into its state (on its own timer), so a
    step is opened only after the changes still waiting have been written into the step they belong
    to, and closed by writing its own changes at once. Message thread. */
namespace tier::parameterUndo
{
/** Records what is still waiting, then begins a new transaction named after the parameter. */
void begin (juce::AudioProcessorValueTreeState& state, const juce::RangedAudioParameter& parameter);

/** Records the gesture's changes into its transaction now. */
void close (juce::AudioProcessorValueTreeState& state);

/** Called just before a gesture that continues the parameter's last one (no begin): the tree's
    undo steps, where its processor cuts them with ParameterSteps, keep the gesture in that step
    instead of opening a new one for it. */
void continueStep (juce::AudioProcessorValueTreeState& state, const juce::RangedAudioParameter& parameter);

/** How many gestures that opened steps of their own have begun on the parameter (the host's
    included), where its processor cuts the steps with ParameterSteps; -1 elsewhere. A control
    continues its last gesture only where this has not moved since that gesture ended. */
int gesturesBegun (juce::AudioProcessorValueTreeState& state, const juce::RangedAudioParameter& parameter);

/** The undo name of a gesture on this parameter: its name. */
juce::String stepName (const juce::RangedAudioParameter& parameter);
} // namespace tier::parameterUndo
