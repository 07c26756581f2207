#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tier
{
/** Everything the preset browser asks the user through the system: the preset menu, the file
    dialog, the question before a preset file is replaced, and showing the preset folder. All of
    them answer later, through the function given. The browser uses the system's own; tests put
    their own answers in place so that the same commands run end to end without a desktop. */
class PresetDialogs
{
public:
    virtual ~PresetDialogs() = default;

    /** Shows `menu` under `target`; `chosen` gets the item id, 0 when dismissed. */
    virtual void showMenu (const juce::PopupMenu& menu, juce::Component& target, std::function<void (int)> chosen) = 0;
    /** Opens a file dialog (juce::FileBrowserComponent flags); `chosen` gets the file, or an empty
        juce::File when the dialog was cancelled. */
    virtual void chooseFile (const juce::String& title, const juce::File& initial, int flags,
                             std::function<void (const juce::File&)> chosen)
        = 0;
    /** Asks whether an existing `file` may be replaced; `answer` gets true for yes. */
    virtual void confirmReplace (const juce::File& file, std::function<void (bool)> answer) = 0;
    /** Shows a folder in the system's file browser. */
    virtual void reveal (const juce::File& folder) = 0;
};

/** The dialogs of the desktop: asynchronous JUCE menus, native file choosers and alert windows. */
class SystemPresetDialogs : public PresetDialogs
{
public:
    void showMenu (const juce::PopupMenu& menu, juce::Component& target, std::function<void (int)> chosen) override;
    void chooseFile (const juce::String& title, const juce::File& initial, int flags,
                     std::function<void (const juce::File&)> chosen) override;
    void confirmReplace (const juce::File& file, std::function<void (bool)> answer) override;
    void reveal (const juce::File& folder) override;

private:
    // The one file dialog: it must outlive the call that launched it, and opening the next one (or
    // closing the window) ends it.
    std::unique_ptr<juce::FileChooser> chooser;
};
} // namespace tier
