#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <unordered_map>

namespace tier
{
/** Cuts the parameter changes the parameter tree records into undo steps a musician expects:
    each gesture of a parameter is its own step (but for the gestures a control says continue its
    last one: a burst of wheel steps, a double-click), and the moves that follow an operation (a
    load, a preset) or an undo never join that operation's step.

    The parameter tree writes a changed value into its state through the shared undo manager on
    the message thread; this listener sees that write before the undo manager files it, and begins
    a new transaction when the change starts a new gesture or comes from another parameter than
    the open parameter step. Inside an operation every change stays in the operation's step.

    Threads: gestures may begin on any thread (a host, the window) and only set an atomic flag;
    everything else runs on the message thread. */
class ParameterSteps final : private juce::ValueTree::Listener, private juce::AudioProcessorParameter::Listener
{
public:
    ParameterSteps (juce::AudioProcessorValueTreeState& tree, juce::UndoManager& undo);
    ~ParameterSteps() override;

    /** An operation began its own transaction: parameter changes until operationEnded belong to it. */
    void operationBegan() noexcept { insideOperation = true; }
    /** The operation's step is recorded: the next parameter change opens a step of its own. */
    void operationEnded() noexcept;
    /** The history moved (undo, redo, a cleared history): the next change opens a new step. */
    void historyMoved() noexcept { openStep = -1; }
    /** The next gesture begun on this parameter goes on in the step the parameter left open
        instead of opening one of its own. A control says so just before it begins a gesture that
        continues its last one (the next wheel step of a burst, a double-click's reset after its
        first click). A step no longer open (another parameter, an operation or an undo came
        between) is not reopened. Message thread. */
    void continueNextGesture (const juce::AudioProcessorParameter& parameter) noexcept;
    /** How many gestures not said to continue have begun on this parameter (a host's or a
        control's own): a control continues its last gesture only where none came between.
        -1 for a parameter it does not know. Any thread. */
    int gesturesBegun (const juce::AudioProcessorParameter& parameter) const noexcept;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void parameterValueChanged (int, float) override { }
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    juce::AudioProcessorValueTreeState& parameters;
    juce::UndoManager& undoManager;
    std::unordered_map<juce::String, int> indexOfId;
    std::unique_ptr<std::atomic<bool>[]> gestureBegan;
    std::unique_ptr<std::atomic<bool>[]> gestureContinues; // the next gesture joins the open step
    std::unique_ptr<std::atomic<int>[]> gestureCount; // gestures begun that were no continuation
    int numParameters = 0;
    int openStep = -1; // the parameter whose step is open, -1 for none
    bool insideOperation = false;
};

/** Implemented by a processor whose parameter tree has its undo steps cut by ParameterSteps, so
    that a control bound to the tree can reach them. */
class ParameterStepsOwner
{
public:
    virtual ~ParameterStepsOwner() = default;
    /** The tree's ParameterSteps, or nullptr while it has none. Message thread. */
    virtual ParameterSteps* parameterSteps() noexcept = 0;
};
} // namespace tier
