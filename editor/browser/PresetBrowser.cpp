/*
 * Builds one list of factory presets and user files and uses it both for the name button's menu
 * and for the arrows. The menu carries an entry's position in that list as its id, and menuResult
 * turns the id back into the entry that apply hands to the controller. attach must run before a
 * menu is shown, because it supplies the window and the name button. Menus and dialogs answer
 * later, so their callbacks first check that the window, inside which this browser lives, still
 * exists.
 */
#include "editor/browser/PresetBrowser.h"

#include "editor/Palette.h"
#include "presets/FactoryLibrary.h"

#include <algorithm>
#include <map>

namespace tier
{
namespace
{
// Both the group key of the user's files and the title of their submenu; buildMenu compares
// against it to hold that group back until after the factory groups.
const juce::String myPresets = "MY PRESETS";
}

PresetBrowser::PresetBrowser (EditorController& c)
    : controller (c)
{
}

PresetBrowser::~PresetBrowser()
{
    // nameLook is destroyed with this object, so the button must let go of it first. The button
    // therefore has to outlive the browser; the pointer is null if attach never ran.
    if (nameButton != nullptr)
        nameButton->setLookAndFeel (nullptr);
}

void PresetBrowser::NameLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // As wide a margin on the left as the star takes on the right, so short names stay centred
    // on the button; a long one is shortened on one line rather than run under the star.
    constexpr int starMargin = 28;
    // Four pixels above and below, less on a very low button: at a height of 10 it is 3.
    const int yIndent = std::min (4, button.proportionOfHeight (0.3f));
    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.setColour (
        button
            .findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
            .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds().reduced (starMargin, yIndent),
                      juce::Justification::centred, 1);
}

void PresetBrowser::attach (juce::Component& w, juce::TextButton& name)
{
    window = &w;
    nameButton = &name;
    // The arrows come before the name button among the window's children, the star after it so
    // that it is drawn over the button's right end.
    const int nameIndex = w.getIndexOfChildComponent (&name);
    // Each insertion pushes the name button up by one. With the button at index 3, "<" takes 3,
    // ">" takes 4 and the button ends at 5, so its index is read again to put the star at 6.
    w.addAndMakeVisible (prevButton, nameIndex);
    w.addAndMakeVisible (nextButton, nameIndex + 1);
    w.addAndMakeVisible (favouriteStar, w.getIndexOfChildComponent (&name) + 1);

    name.setLookAndFeel (&nameLook);
    name.onClick = [this] { showPresetMenu(); };
    // Clicks leave no keyboard focus behind (see the window's header buttons).
    prevButton.setMouseClickGrabsKeyboardFocus (false);
    nextButton.setMouseClickGrabsKeyboardFocus (false);
    prevButton.onClick = [this] { stepPreset (-1); };
    nextButton.onClick = [this] { stepPreset (1); };
    favouriteStar.onClick = [this] { toggleFavourite(); };
}

void PresetBrowser::layOut()
{
    prevButton.setBounds (262, 12, 26, 26);
    favouriteStar.setBounds (494, 15, 20, 20);
    nextButton.setBounds (522, 12, 26, 26);
}

void PresetBrowser::refresh()
{
    const bool favourite = favourites.contains (controller.presetName(), controller.isUserPreset());
    // Repaints only on a change. The colours are compared too, so a star still carrying its
    // default colours takes on the palette's even when its state stays the same.
    if (favourite == favouriteStar.favourite && favouriteStar.onColour == palette::accent
        && favouriteStar.offColour == palette::dim)
        return;
    favouriteStar.favourite = favourite;
    favouriteStar.onColour = palette::accent;
    favouriteStar.offColour = palette::dim;
    favouriteStar.repaint();
}

std::vector<PresetEntry> PresetBrowser::collectPresets() const
{
    const auto& library = factoryPresets();
    std::vector<PresetEntry> entries;
    for (const int index : controller.programList())
    {
        // programList gives indices into the library, so the entry keeps that index for loading;
        // its position in this list may differ.
        const auto& preset = library[(size_t) index];
        entries.push_back ({ preset.name, preset.category, {}, index });
    }
    // The folder's own order, unsorted: it is the order the arrows step through as well.
    for (const auto& entry :
         juce::RangedDirectoryIterator (EditorController::presetsFolder(), false, "*.tier", juce::File::findFiles))
        entries.push_back ({ entry.getFile().getFileNameWithoutExtension(), myPresets, entry.getFile(), -1 });
    return entries;
}

int PresetBrowser::currentPosition (const std::vector<PresetEntry>& entries) const
{
    // The kind is compared as well as the name, because a user file may share a factory preset's
    // name. The result is 0 for an empty list too, so a caller must check for that before
    // indexing.
    const auto name = controller.presetName();
    const bool user = controller.isUserPreset();
    int current = 0;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name && entries[i].isUser() == user)
            current = (int) i;
    return current;
}

juce::PopupMenu PresetBrowser::buildMenu (const std::vector<PresetEntry>& entries)
{
    const auto name = controller.presetName();
    const bool user = controller.isUserPreset();

    favourites.reloadIfChanged();
    juce::PopupMenu favouriteMenu;
    std::map<juce::String, juce::PopupMenu> groups;
    // The map sorts its groups by name; this array keeps the order in which they first appear,
    // which is the order the menu shows.
    juce::StringArray groupOrder;
    juce::String currentGroup;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        // Ids start at 1 because JUCE reports 0 for a menu closed without a choice. A favourite
        // appears twice with the same id, so both items lead to the same entry.
        const int id = (int) i + 1;
        const bool ticked = entry.name == name && entry.isUser() == user;
        if (ticked)
            currentGroup = entry.group;
        groupOrder.addIfNotAlreadyThere (entry.group);
        groups[entry.group].addItem (id, entry.name, true, ticked);
        if (favourites.getKeys().contains (Favourites::key (entry.name, entry.isUser())))
            favouriteMenu.addItem (id, entry.name, true, ticked);
    }

    juce::PopupMenu menu;
    menu.addSubMenu ("FAVOURITES", favouriteMenu, favouriteMenu.getNumItems() > 0, nullptr, false);
    menu.addItem (onlyFavsId, "Arrows browse favourites only", true, favourites.onlyFavourites());
    menu.addSeparator();
    for (const auto& group : groupOrder)
    {
        if (group == myPresets)
            continue;
        if (group == "INIT")
        {
            // This group is not given a submenu: its entries go straight into the main menu, still
            // with the ids of their list positions.
            for (size_t i = 0; i < entries.size(); ++i)
                if (entries[i].group == group)
                    menu.addItem ((int) i + 1, "INIT", true, currentGroup == group);
            continue;
        }
        menu.addSubMenu (group, groups[group], true, nullptr, currentGroup == group);
    }
    menu.addSeparator();
    // With no user files this lookup creates an empty menu, which is then shown as a disabled
    // submenu.
    auto& mine = groups[myPresets];
    menu.addSubMenu (myPresets, mine, mine.getNumItems() > 0, nullptr, user);
    menu.addItem (saveId, "Save preset...");
    menu.addItem (loadId, "Load preset...");
    menu.addItem (openFolderId, "Open preset folder");
    return menu;
}

void PresetBrowser::showPresetMenu()
{
    auto entries = collectPresets();
    const auto menu = buildMenu (entries);
    // The handler keeps the list the menu was built from, so that an id always means what was shown.
    dialogs->showMenu (
        menu, *nameButton,
        [this, safe = juce::Component::SafePointer<juce::Component> (window), entries = std::move (entries)] (int id)
        {
            if (safe != nullptr)
                menuResult (id, entries);
        });
}

void PresetBrowser::menuResult (int id, const std::vector<PresetEntry>& entries)
{
    // Id 0, a dismissed menu, matches no branch. Entries use 1 to n and the fixed ids start at
    // 9001, so the list must stay at 9000 entries or fewer for the two to remain apart.
    if (id >= 1 && id <= (int) entries.size())
        apply (entries[(size_t) id - 1]);
    else if (id == onlyFavsId)
        reportFavouritesWrite (favourites.toggleOnlyFavs());
    else if (id == saveId)
        savePresetAs();
    else if (id == loadId)
        loadPresetFile();
    else if (id == openFolderId)
    {
        const auto folder = EditorController::presetsFolder();
        // Does nothing if the folder is already there; otherwise it is made now so that there is
        // something to reveal.
        folder.createDirectory();
        dialogs->reveal (folder);
    }
}

void PresetBrowser::apply (const PresetEntry& entry)
{
    if (entry.isUser())
        controller.loadPresetFile (entry.path);
    else
        controller.loadFactoryPreset (entry.factoryIndex);
}

void PresetBrowser::stepPreset (int direction)
{
    const auto entries = collectPresets();
    const int n = (int) entries.size();
    if (n == 0)
        return;
    const int current = currentPosition (entries);
    // In C++ the remainder keeps the sign, hence the added n: with five entries, -1 gives (-1 + 5)
    // % 5 = 4 and 5 gives 0.
    const auto wrap = [n] (int k) { return (k % n + n) % n; };

    favourites.reloadIfChanged();
    const auto isFavourite = [this] (const PresetEntry& e)
    { return favourites.getKeys().contains (Favourites::key (e.name, e.isUser())); };
    // If no listed preset is a favourite, the arrows fall back to plain stepping instead of doing
    // nothing.
    if (favourites.onlyFavourites() && std::any_of (entries.begin(), entries.end(), isFavourite))
    {
        // Distance n is the current preset itself: a lone favourite is applied again.
        for (int d = 1; d <= n; ++d)
        {
            // Walks away from the current position in the chosen direction. With n = 5, current =
            // 1 and direction -1 it visits 0, 4, 3, 2 and finally 1.
            const int k = wrap (d * direction + current);
            if (isFavourite (entries[(size_t) k]))
            {
                apply (entries[(size_t) k]);
                return;
            }
        }
    }
    apply (entries[(size_t) wrap (current + direction)]);
}

void PresetBrowser::toggleFavourite()
{
    // The star is not touched here; it follows at the next refresh().
    reportFavouritesWrite (favourites.toggle (controller.presetName(), controller.isUserPreset()));
}

void PresetBrowser::reportFavouritesWrite (bool written)
{
    // The choice stays in effect for this window; only keeping it across sessions failed.
    if (!written)
        controller.setStatus ("Favourites could not be saved.");
}

void PresetBrowser::savePresetAs()
{
    const auto folder = EditorController::presetsFolder();
    if (!folder.isDirectory())
        folder.createDirectory();
    // A preset may carry a name no file can: the dialog suggests a legal one and the current
    // preset keeps its name until it is saved.
    const auto fileName = EditorController::legalFileName (controller.presetName());
    // When no legal name is left, the dialog opens on the folder without suggesting a file.
    const auto initial = fileName.isEmpty() ? folder : folder.getChildFile (fileName + ".tier");
    const int flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
        | juce::FileBrowserComponent::warnAboutOverwriting;
    dialogs->chooseFile ("Save TIER preset", initial, flags,
                         [this, safe = juce::Component::SafePointer<juce::Component> (window)] (const juce::File& file)
                         {
                             // A cancelled dialog delivers an empty File, which must not reach
                             // saveChosen.
                             if (safe != nullptr && file != juce::File())
                                 saveChosen (file);
                         });
}

void PresetBrowser::saveChosen (const juce::File& chosen)
{
    const auto target = EditorController::presetFileFor (chosen);
    // The dialog only asked about the name as typed: a name that gains its extension here may
    // still be an existing preset.
    if (target != chosen && target.exists())
    {
        // The answer comes after this method has returned, so target is captured by value.
        dialogs->confirmReplace (
            target,
            [this, target, safe = juce::Component::SafePointer<juce::Component> (window)] (bool yes)
            {
                if (safe != nullptr && yes)
                    controller.savePresetAs (target);
            });
        return;
    }
    controller.savePresetAs (target);
}

void PresetBrowser::loadPresetFile()
{
    dialogs->chooseFile ("Load TIER preset", EditorController::presetsFolder(),
                         juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [this, safe = juce::Component::SafePointer<juce::Component> (window)] (const juce::File& file)
                         {
                             // This one test covers both a cancelled dialog and a file that no
                             // longer exists.
                             if (safe != nullptr && file.existsAsFile())
                                 controller.loadPresetFile (file);
                         });
}
} // namespace tier
