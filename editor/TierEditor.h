#pragma once

#include "editor/EditorController.h"
#include "editor/HelpOverlay.h"
#include "editor/TierLook.h"
#include "editor/View.h"
#include "editor/browser/PresetBrowser.h"
#include "editor/commands/PatternCommands.h"
#include "editor/detail/DetailPanel.h"
#include "editor/guide/GuideStrip.h"
#include "editor/rows/TierRow.h"
#include "editor/stage/TrackStage.h"
#include "editor/widgets/Chip.h"
#include "editor/widgets/ChoiceChip.h"
#include "editor/widgets/Knob.h"
#include "editor/widgets/ParamChip.h"
#include "editor/widgets/ValueBar.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tier
{
class TierProcessor;

/** The plug-in window, 1120 x 720 and not resizable. Created and destroyed by the host on the
    message thread; its processor outlives it. It reaches the processor only through its controller
    and registers no listener: controls bound to parameters follow them through their attachments,
    and everything else is polled by its own 33 ms timer, which runs the service pass, copies the
    model into the View when the change counter moved and refreshes texts and states.

    The window shows one of three pages (TIERS, ROLL, FILL; the instrument only TIERS) or the
    settings view. Every control is a member, built in the constructor and placed at fixed
    coordinates. */
class TierEditor : public juce::AudioProcessorEditor, public juce::FileDragAndDropTarget, private juce::Timer
{
public:
    explicit TierEditor (TierProcessor& processor);
    ~TierEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    /** Tab and shift-Tab move from the window into its controls; every other key goes on to the
        host. */
    bool keyPressed (const juce::KeyPress& key) override;

    static constexpr int windowWidth = 1120;
    static constexpr int windowHeight = 720;
    static constexpr int refreshMs = 33;

    /** Change-counter value the window last copied the model at. */
    std::uint64_t shownChange() const noexcept { return lastChangeCount; }
    /** How many times the window has refreshed itself from its processor. */
    std::uint64_t refreshes() const noexcept { return refreshCount; }
    /** The page whose controls are shown (0 TIERS, 1 ROLL, 2 FILL; -1 before the first refresh). */
    int page() const noexcept { return shownPage; }
    bool isSettingsOpen() const noexcept { return settingsOpen; }
    const View& currentView() const noexcept { return view; }
    /** The status text as the window last copied it. */
    const juce::String& shownStatus() const noexcept { return lastStatus; }

    /** Opens the save dialog in the presets folder, named after the current preset; the chosen
        file becomes a user preset. Returns at once: the dialog is asynchronous. */
    void savePresetAs();

    // Files dragged from a file browser: samples onto rows, clips onto the guide, presets anywhere.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Makes tier index (0..3) the selected one, as a click on its row does. */
    void selectTier (int index);

    /** The steps of the ruler over the tier rows: where its labels and ticks go. */
    struct RulerMark
    {
        float x = 0.0f;
        juce::String label; // empty for a short tick between beats
        bool barStart = false;
    };
    static std::vector<RulerMark> rulerMarks (const Pattern& pattern, int width);
    /** The x of the playhead over the ruler for a song position, or nothing while stopped. */
    static float playheadX (const Pattern& pattern, double songBeat, int width);

    /** The texts of the settings view, in the words of the build. */
    static juce::String latencyText (bool instrument, int latencySamples, double sampleRate);
    static juce::String songKeyText (int songKey);
    /** The left footer text. */
    static juce::String footerText (bool instrument, int voices, double tempo);
    /** The grid chip's and the length chip's texts for a pattern. */
    static juce::String gridText (int stepsPerBar);
    static juce::String lengthText (const Pattern& pattern);

private:
    EditorController controller; // first: the choice chips below are built on its parameter tree

public:
    // --- Controls, in construction order ---------------------------------------------------------
    // Public so that the window's tests and the screenshot tool can reach them as a user does.
    TierLook look;
    juce::Image logo;
    juce::TooltipWindow tooltips { this, 700 };

    juce::TextButton presetButton { "INIT" }, saveButton { "SAVE" }, abButton { "A" }, copyButton { "A>B" },
        undoButton { "UNDO" }, redoButton { "REDO" }, settingsButton { "SETTINGS" }, helpButton { "?" };
    std::array<juce::TextButton, 3> pageTabs;

    ValueBar trackBar { "TRACK",
                        "Level of the track itself. Lower it and the tiers replace the track while they play." };
    ValueBar tiersBar { "TIERS", "Level of all tiers." };
    ValueBar outBar { "OUT", "Output level." };
    ValueBar swingBar { "SWING", "Swing of the pattern grid." };

    ChoiceChip followChip;
    ParamChip hearChip { "HEAR", "Hear the dropped guide clip." };
    Chip removeChip { "REMOVE", false };
    Chip gridChip { "1/16", false }, barsChip { "1 BAR", false }, rhythmsChip { "RHYTHMS", false },
        learnChip { "LEARN", true }, clearChip { "CLEAR", false };

    Knob rollKnob { "ROLL", "One knob: more ghost notes, louder." };
    Knob rollToneKnob { "TONE", "Darker / brighter ghosts." };
    Knob rollPitchKnob { "PITCH", "Ghost pitch." };
    Knob rollDecayKnob { "DECAY", "Ghost length." };
    Knob fillAmountKnob { "AMOUNT", "How much of the fill is heard." };
    Knob fillCycleKnob { "EVERY", "Loop length the fill closes." };
    Knob fillLengthKnob { "LENGTH", "Fill length at the end of the cycle." };
    Knob variationKnob { "VARIATION", "Another variation (whole loop)." };
    Chip tightChip { "TIGHT", false }, swingChip { "SWING", false }, hypnoticChip { "HYPNOTIC", false };
    Chip fewerChip { "-", false }, moreChip { "+", false }, newVariationChip { "NEW VARIATION", false };
    ParamChip wholeLoopChip { "WHOLE LOOP", "Vary the whole loop instead of a fill at the end." };

    Knob senseKnob { "SENSITIVITY", "How easily a hit of the track counts as a hit." };
    Knob humanizeKnob { "HUMANIZE", "ROLL: timing / level variation." };
    Knob widthKnob { "WIDTH", "Stereo spread of the track's own tiers." };
    ValueBar guideLevelBar { "GUIDE CLIP", "Level of a dropped audio guide clip." };
    ChoiceChip keyChip, scaleChip;
    Chip saveDefaultChip { "SAVE AS MY DEFAULT", false }, factoryResetChip { "FACTORY RESET", false },
        openPresetFolderChip { "OPEN PRESET FOLDER", false };

    TrackStage stage { view }; // the ROLL and FILL pages' track; keeps the reference only

    HelpOverlay help;
    // The "<" and ">" arrows, the favourite star and the preset menu behind the name button.
    PresetBrowser browser { controller };

    // The four tier rows of the TIERS page, built once the View exists.
    std::array<std::unique_ptr<TierRow>, 4> rows;
    // What the pattern row's, REMOVE's, the FILL page's and the settings view's chips do.
    PatternCommands commands { controller, view, *this };
    GuideStrip guideStrip { view };
    DetailPanel detail { view, controller };

private:
    void timerCallback() override;
    void showPage();
    void toggleSettings();
    void toggleHelp();
    void choosePage (int index);
    void copyModel();
    /** A digest of everything the window's moving parts draw; equal digests mean nothing moved. */
    std::uint64_t motionSignature (std::uint64_t changeCount) const;
    void layOutPageControls();
    int dropTargetAt (int y) const;

    std::vector<juce::Component*> tiersGroup();
    std::vector<juce::Component*> rollGroup();
    std::vector<juce::Component*> fillGroup();
    std::vector<juce::Component*> settingsGroup();

    View view;
    bool settingsOpen = false;
    int shownPage = -1;
    std::uint64_t lastChangeCount = ~std::uint64_t {};
    std::uint64_t refreshCount = 0;
    std::uint64_t lastMotion = 0;
    juce::String lastStatus;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TierEditor)
};

/** The editor factory the plug-in entry points and tools install with
    TierProcessor::setEditorFactory. */
juce::AudioProcessorEditor* createTierEditor (TierProcessor& processor);
} // namespace tier
