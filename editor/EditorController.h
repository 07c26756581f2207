#pragma once

#include "engine/Engine.h"
#include "model/ModelStore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace tier
{
class TierProcessor;

/** The window's narrow view of one processor: the model store, the parameter tree and the status
    the audio thread publishes for display, plus the service pass the window's timer runs.

    Holds references only; the processor outlives its window. Message thread. The window takes no
    lock of its own: what it reads of the model it reads through the store, which holds its lock
    for the length of one call. */
class EditorController
{
public:
    explicit EditorController (TierProcessor& processor);

    ModelStore& store() const noexcept;
    juce::AudioProcessorValueTreeState& parameters() const noexcept;

    /** What the audio thread publishes for display: atomics only, read without waiting. */
    const Engine& telemetry() const noexcept;

    /** A parameter's value in its own range, 0 for an unknown ID. */
    float getParameterValue (const juce::String& id) const;
    /** Sets a parameter from its own range as one host-visible gesture. */
    void setParameterValue (const juce::String& id, float value) const;

    /** The one undo history of the model and the parameters. */
    juce::UndoManager& undoManager() const noexcept;

    /** The latency the processor reports to the host, in samples. */
    int latencySamples() const;

    bool isInstrument() const noexcept;
    juce::String productName() const;

    /** The folder user presets are saved to and listed from. */
    static juce::File presetsFolder();
    /** The current preset's name, copied under the store's lock. */
    juce::String presetName() const;
    /** The preset file for a name chosen in the save dialog: it always ends in ".tier". An extension
        typed with the name (".txt") is replaced, but a name whose last dot starts no extension
        ("Tight 1.5", "Groove v2.0 final") keeps all of itself. A name typed with a separator
        ("Kick/Snare") stays one name, made legal, in the folder that exists; a name with nothing
        usable gives no file. */
    static juce::File presetFileFor (const juce::File& chosen);
    /** A file name for a preset name: characters no file system takes become "-"; empty when the
        name has nothing usable left. */
    static juce::String legalFileName (const juce::String& presetName);
    /** Saves the current state as a user preset into presetFileFor (chosen); the outcome is in the
        status. */
    void savePresetAs (const juce::File& chosen) const;

    /** Keeps the current state on the active A/B side and switches to the other one. */
    void toggleAB() const;
    /** Copies the current state onto the side that is not active. */
    void copyAB() const;
    /** True while the B side is the active one. */
    bool abActiveB() const noexcept;

    // --- Preset browser -----------------------------------------------------------------------------
    /** Factory preset indices the build offers, in library order. */
    std::vector<int> programList() const;
    /** True while the current preset is one of the user's files rather than a factory preset. */
    bool isUserPreset() const noexcept;
    /** Applies a factory preset as one undo step; its description becomes the status. */
    void loadFactoryPreset (int index) const;

    /** Frees what the audio thread handed back and lands finished loads, so that the window shows
        them at its next refresh. */
    void service() const;

    // --- Tier rows and file drops --------------------------------------------------------------------
    /** Opens a gesture's edit bracket; the matching endEdit records it as one undo step. */
    void beginEdit() const;
    void endEdit (const juce::String& undoName) const;
    /** Inside a gesture that also sets parameters: begins the gesture's own undo step now, before
        the parameters move, so that they and the model's change (endEditInStep) are undone as one. */
    void beginStep (const juce::String& undoName) const;
    void endEditInStep (const juce::String& undoName) const;
    /** Runs fn on slot index; undoable makes it its own step "Edit tier" (or joins an open edit). */
    void editTier (int index, const std::function<void (TierSlot&)>& fn, bool undoable) const;
    /** Reports an outcome in the status line. */
    void setStatus (const juce::String& text) const;
    /** The one-line description of a slot's source the status and the rows use. */
    static juce::String describeSource (const TierSlot& tier);
    void loadFile (int index, const juce::File& file) const;
    void loadBuiltin (int index, int sound) const;
    void setSelf (int index) const;
    void clearSlot (int index) const;
    bool loadGuideFile (const juce::File& file) const;
    /** Restores a user preset file and names the preset after it; the outcome is in the status. */
    bool loadPresetFile (const juce::File& file) const;
    // --- Pattern and page commands: model edits with undo and the operations they call ----------
    void editPattern (const ModelStore::PatternEdit& fn, bool undoable) const;
    void applyRhythm (int tierIndex, int row) const;
    void armLearn (int tierIndex) const;
    void clearGuide() const;
    void saveAsDefault() const;
    void resetToFactoryDefault() const;
    // --- Detail panel: the selected tier's region, slices and loop settings -----------------------
    /** A copy of slot index (clamped to 0..4). */
    TierSlot getTier (int index) const;
    /** Recomputes the slices of slot index as an undoable tier edit. */
    void reslice (int index) const;
    /** The source of slot index in words: length, root, key (see describeSource). */
    juce::String describeSource (int index) const;
    // --- Track stage ---------------------------------------------------------------------------
    /** The parameters as the audio thread reads them for its next block, so that the stage draws
        the roll and the fill by the same numbers they play by. */
    BlockParams blockParams() const;
    /** Sets segment `index` (0..15) of the fill program as one undo step; the count stays. */
    void setFillSegment (int index, const FillSegment& segment) const;

private:
    TierProcessor& processor;
};
} // namespace tier
