#pragma once

#include "editor/EditorController.h"
#include "editor/TierLook.h"
#include "editor/browser/FavouriteStar.h"
#include "editor/browser/PresetDialogs.h"
#include "presets/Favourites.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace tier
{
/** One preset the browser offers: a factory preset (factoryIndex >= 0) or a user file. */
struct PresetEntry
{
    juce::String name; // the factory preset's name, or the file's name without extension
    juce::String group; // the factory category, or "MY PRESETS"
    juce::File path; // the user file; empty for a factory preset
    int factoryIndex = -1;

    bool isUser() const noexcept { return factoryIndex < 0; }
};

/** The header's preset browser: the name button's menu (favourites, factory presets by category,
    the user's presets, save, load, open folder), the "<" and ">" arrows, the favourite star and
    the favourites file behind it.

    It lives inside the window and adds its arrows and star to it. The list of presets is built
    afresh for every menu and every step, so files added to or removed from the preset folder show
    at once. Applying, loading and saving are the processor's own operations, reached through the
    controller; their outcome is the status text. Message thread only. */
class PresetBrowser
{
public:
    explicit PresetBrowser (EditorController& controller);
    ~PresetBrowser();

    /** Adds the arrows and the star to `window` (the star above `nameButton`, which it overlaps)
        and binds the buttons' clicks. */
    void attach (juce::Component& window, juce::TextButton& nameButton);
    /** Places the arrows and the star around the name button's fixed place. */
    void layOut();
    /** Once per refresh: the star shows whether the current preset is a favourite. */
    void refresh();

    std::vector<PresetEntry> collectPresets() const;
    /** The menu for `entries` (ids are positions + 1) with the current preset ticked. */
    juce::PopupMenu buildMenu (const std::vector<PresetEntry>& entries);

    void showPresetMenu();
    /** -1 for "<", +1 for ">": the previous or next preset (favourite, when browsing only those). */
    void stepPreset (int direction);
    void toggleFavourite();
    /** The save dialog, in the preset folder and named after the current preset. */
    void savePresetAs();
    void loadPresetFile();

    /** Replaces how the browser asks the user (menus, file dialogs, questions). */
    void setDialogs (std::unique_ptr<PresetDialogs> replacement) { dialogs = std::move (replacement); }

    static constexpr int onlyFavsId = 9001, saveId = 9002, loadId = 9003, openFolderId = 9004;

    juce::TextButton prevButton { "<" }, nextButton { ">" };
    ostrivel::FavouriteStar favouriteStar;
    Favourites favourites { Favourites::defaultFile() };

private:
    void menuResult (int id, const std::vector<PresetEntry>& entries);
    void apply (const PresetEntry& entry);
    /** Position of the current preset in `entries` (its last match by name and kind), else 0. */
    int currentPosition (const std::vector<PresetEntry>& entries) const;
    void saveChosen (const juce::File& chosen);
    void reportFavouritesWrite (bool written);

    /** The name button's look: its text keeps clear of the star lying over the button's right end. */
    struct NameLook : public TierLook
    {
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    };

    EditorController& controller;
    NameLook nameLook;
    juce::Component* window = nullptr;
    juce::TextButton* nameButton = nullptr;
    std::unique_ptr<PresetDialogs> dialogs = std::make_unique<SystemPresetDialogs>();
};
} // namespace tier
