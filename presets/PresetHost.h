#pragma once

#include "model/ModelStore.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tier
{
/** What applying a preset or restoring a host state works on: the model store and the parameter
    tree of one instance, and the few services of the instance that a preset needs. The processor
    is the one implementation; presets know nothing else of it. Message thread, or whatever
    non-audio thread the host restores a state on. */
class PresetHost
{
public:
    virtual ~PresetHost() = default;

    virtual ModelStore& modelStore() = 0;
    virtual juce::AudioProcessorValueTreeState& parameterTree() = 0;

    /** Built-in sound `sound` (0..13) at the current rate and song tempo; null for a bad number. */
    virtual SamplePtr makeBuiltinSource (int sound) = 0;

    /** The tempo that grid slice points of free-length regions are worked out at, BPM. */
    virtual double sliceTempo() const = 0;

    /** A factory preset was applied: hosts show the current program and want to hear of it. */
    virtual void programChanged() = 0;

    /** A host state or preset file was restored: the instance says in the status what of it could
        not be brought back. */
    virtual void stateRestored() = 0;
};
} // namespace tier
