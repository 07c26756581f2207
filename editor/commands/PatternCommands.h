#pragma once

#include "editor/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tier
{
class EditorController;

/** What the window's small commands do: the pattern row (grid, length, RHYTHMS, LEARN, CLEAR),
    REMOVE of the guide clip, the FILL page's segment and variation chips and the settings view's
    default, reset and folder chips. Each changes the model or a parameter through the controller
    only, so it is one undo step of the processor and reports itself in the status text.

    Owned by the window and living as long as it; message thread. A menu's answer may arrive after
    the window has closed: it then does nothing. */
class PatternCommands
{
public:
    PatternCommands (EditorController& controller, const View& view, juce::Component& window);

    /** Shows a menu and later hands its answer (0 when dismissed) to the callback. Asynchronous
        popup menus by default; a test puts in its own to give the answer itself. */
    using MenuLauncher
        = std::function<void (const juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void (int)>)>;
    MenuLauncher showMenu;
    /** Shows a folder in the system's file browser; replaceable for the same reason. */
    std::function<void (const juce::File&)> revealFolder;

    /** The menus, as they are shown for the pattern the window last copied. */
    static juce::PopupMenu gridMenu (const Pattern& pattern);
    static juce::PopupMenu lengthMenu (const Pattern& pattern);
    static juce::PopupMenu rhythmMenu();

    void openGridMenu (juce::Component& chip);
    void openLengthMenu (juce::Component& chip);
    void openRhythmMenu (juce::Component& chip);

    void removeGuideClip();
    void learn();
    void clearRow();
    void fewerFillSteps();
    void moreFillSteps();
    void newVariation();
    void saveAsDefault();
    void factoryReset();
    void openPresetFolder();

private:
    void open (juce::PopupMenu menu, const juce::PopupMenu::Options& options, std::function<void (int)> act);

    EditorController& controller;
    const View& view;
    juce::Component& window;
};
} // namespace tier
