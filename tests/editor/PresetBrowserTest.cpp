#include "WidgetHarness.h"
#include "support/ConfigFolderTest.h"

#include "editor/TierEditor.h"
#include "presets/FactoryLibrary.h"
#include "processor/TierProcessor.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

using tier::test::Mouse;
using tier::test::pump;

namespace
{
/** What the browser asked through its dialogs, and the answers the test gives in their place. */
struct DialogLog
{
    int menus = 0;
    juce::PopupMenu menu;
    std::function<void (int)> menuChosen;

    juce::String fileTitle;
    juce::File fileInitial;
    int fileFlags = 0;
    std::function<void (const juce::File&)> fileChosen;

    juce::File replaceAsked;
    std::function<void (bool)> replaceAnswer;

    juce::File revealed;
};

class ScriptedDialogs : public tier::PresetDialogs
{
public:
    explicit ScriptedDialogs (std::shared_ptr<DialogLog> l)
        : log (std::move (l))
    {
    }
    void showMenu (const juce::PopupMenu& menu, juce::Component&, std::function<void (int)> chosen) override
    {
        ++log->menus;
        log->menu = menu;
        log->menuChosen = std::move (chosen);
    }
    void chooseFile (const juce::String& title, const juce::File& initial, int flags,
                     std::function<void (const juce::File&)> chosen) override
    {
        log->fileTitle = title;
        log->fileInitial = initial;
        log->fileFlags = flags;
        log->fileChosen = std::move (chosen);
    }
    void confirmReplace (const juce::File& file, std::function<void (bool)> answer) override
    {
        log->replaceAsked = file;
        log->replaceAnswer = std::move (answer);
    }
    void reveal (const juce::File& folder) override { log->revealed = folder; }

    std::shared_ptr<DialogLog> log;
};

/** A menu item as found by its path of texts, e.g. { "TECH", "Deep Room" }. */
const juce::PopupMenu::Item* findItem (const juce::PopupMenu& menu, std::initializer_list<juce::String> path)
{
    const juce::PopupMenu* level = &menu;
    const juce::PopupMenu::Item* found = nullptr;
    for (const auto& text : path)
    {
        if (level == nullptr)
            return nullptr;
        found = nullptr;
        for (juce::PopupMenu::MenuItemIterator it (*level); it.next();)
            if (it.getItem().text == text)
            {
                found = &it.getItem();
                break;
            }
        if (found == nullptr)
            return nullptr;
        level = found->subMenu.get();
    }
    return found;
}

/** Every selectable entry under a menu, sub-menus included. */
int countEntries (const juce::PopupMenu& menu)
{
    int n = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().itemID > 0 && it.getItem().itemID < 9001)
            ++n;
    return n;
}

/** One processor and its window on the virtual desktop, the browser's dialogs scripted. */
class BrowserWindow
{
public:
    explicit BrowserWindow (bool instrument = false)
        : processor (true, instrument, false)
    {
        tier::TierProcessor::setEditorFactory (&tier::createTierEditor);
        processor.prepareToPlay (48000.0, 512);
        // Every window starts from INIT, whatever the build's start-up preset is.
        processor.loadFactoryPreset (0);
        editor.reset (dynamic_cast<tier::TierEditor*> (processor.createEditorIfNeeded()));
        editor->browser.setDialogs (std::make_unique<ScriptedDialogs> (log));
        editor->addToDesktop (0);
        editor->setVisible (true);
        mouse = std::make_unique<Mouse> (*editor);
        tick();
    }
    ~BrowserWindow()
    {
        closeEditor();
        tier::TierProcessor::setEditorFactory (nullptr);
    }
    void closeEditor()
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        mouse.reset();
        editor.reset();
    }

    /** At least two refreshes of the window. */
    void tick() { tier::test::pumpUntilRefreshed (editor.get(), 80); }
    void click (juce::Component& c)
    {
        mouse->click (c, c.getLocalBounds().getCentre());
        tick();
    }
    /** Opens the preset menu with the mouse. */
    const juce::PopupMenu& openMenu()
    {
        const int before = log->menus;
        click (editor->presetButton);
        EXPECT_EQ (log->menus, before + 1) << "the name button opened no menu";
        return log->menu;
    }
    /** Opens the menu and picks the item at `path`. */
    void choose (std::initializer_list<juce::String> path)
    {
        const auto* item = findItem (openMenu(), path);
        ASSERT_NE (item, nullptr) << path.begin()->toStdString();
        log->menuChosen (item->itemID);
        tick();
    }
    void chooseFile (const juce::File& file)
    {
        ASSERT_TRUE (log->fileChosen != nullptr);
        log->fileChosen (file);
        tick();
    }

    juce::String undoName() { return processor.store.undoManager().getUndoDescription(); }

    juce::ScopedJuceInitialiser_GUI juce;
    tier::TierProcessor processor;
    std::shared_ptr<DialogLog> log = std::make_shared<DialogLog>();
    std::unique_ptr<tier::TierEditor> editor;
    std::unique_ptr<Mouse> mouse;
};

/** Every parameter of `p` equals that of a fresh processor given INIT and then factory preset
    `index` directly. */
void expectParametersOfPreset (tier::TierProcessor& p, int index)
{
    tier::TierProcessor reference (true, p.instrument, false);
    reference.loadFactoryPreset (0);
    reference.loadFactoryPreset (index);
    for (auto* parameter : p.getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        ASSERT_NE (withId, nullptr);
        EXPECT_FLOAT_EQ (p.getParameterValue (withId->paramID), reference.getParameterValue (withId->paramID))
            << withId->paramID << " of " << tier::factoryPresets()[(size_t) index].name;
    }
}

class PresetBrowserTest : public tier::test::ConfigFolderTest
{
protected:
    void SetUp() override
    {
        ConfigFolderTest::SetUp();
        ASSERT_TRUE (tier::EditorController::presetsFolder().isAChildOf (configDir));
    }

    juce::File presets() const { return tier::EditorController::presetsFolder(); }
    juce::File favouritesFile() const { return configDir.getChildFile ("Ostrivel Audio/Tier/favorites.txt"); }
    /** A user preset file holding the processor's current state. */
    static juce::File writeUserPreset (tier::TierProcessor& p, const juce::String& name)
    {
        const auto file = tier::EditorController::presetsFolder().getChildFile (name + ".tier");
        p.savePresetToFile (file);
        return file;
    }
};
} // namespace

TEST_F (PresetBrowserTest, MenuOffersEveryPresetByCategoryAndAppliesTheOneChosen)
{
    for (const bool instrument : { false, true })
    {
        SCOPED_TRACE (instrument ? "instrument" : "effect");
        BrowserWindow w (instrument);
        const auto& library = tier::factoryPresets();
        const auto list = w.processor.programList();
        const auto& menu = w.openMenu();

        // Top level: FAVOURITES and MY PRESETS greyed while empty, INIT as a plain ticked item
        // first after the separator, one sub-menu per category, then the file commands.
        juce::StringArray texts;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            texts.add (it.getItem().isSeparator ? juce::String ("--") : it.getItem().text);
        juce::StringArray expected { "FAVOURITES", "Arrows browse favourites only", "--", "INIT" };
        for (const int index : list)
            if (library[(size_t) index].category != "INIT")
                expected.addIfNotAlreadyThere (library[(size_t) index].category);
        expected.addArray (
            juce::StringArray { "--", "MY PRESETS", "Save preset...", "Load preset...", "Open preset folder" });
        EXPECT_EQ (texts, expected);
        EXPECT_EQ (texts.contains ("FILL") || texts.contains ("VARIATION"), !instrument);
        EXPECT_FALSE (findItem (menu, { "FAVOURITES" })->isEnabled);
        EXPECT_FALSE (findItem (menu, { "MY PRESETS" })->isEnabled);
        EXPECT_TRUE (findItem (menu, { "INIT" })->isTicked);
        EXPECT_FALSE (findItem (menu, { "Arrows browse favourites only" })->isTicked);
        EXPECT_EQ (countEntries (menu), (int) list.size());
        EXPECT_EQ ((int) list.size(), instrument ? 71 : 189);

        // The last preset of the build's list, picked from its category.
        const auto& last = library[(size_t) list.back()];
        w.choose ({ last.category, last.name });
        EXPECT_EQ (w.processor.store.getPresetName(), last.name);
        EXPECT_FALSE (w.processor.store.isUserPreset());
        EXPECT_EQ (w.editor->presetButton.getButtonText(), last.name);
        EXPECT_EQ (w.editor->shownStatus(), last.description);
        EXPECT_EQ (w.undoName(), "Preset");
        expectParametersOfPreset (w.processor, list.back());

        // Reopened, the menu ticks that preset and its category, and INIT no more.
        const auto& again = w.openMenu();
        EXPECT_TRUE (findItem (again, { last.category, last.name })->isTicked);
        EXPECT_TRUE (findItem (again, { last.category })->isTicked);
        EXPECT_FALSE (findItem (again, { "INIT" })->isTicked);

        // A dismissed menu does nothing.
        const auto changes = w.processor.store.changeCount();
        w.openMenu();
        w.log->menuChosen (0);
        w.tick();
        EXPECT_EQ (w.processor.store.changeCount(), changes);
    }
}

TEST_F (PresetBrowserTest, ArrowsStepThroughFactoryThenUserPresetsAndWrapAround)
{
    BrowserWindow w;
    auto& e = *w.editor;
    const auto& library = tier::factoryPresets();
    EXPECT_EQ (e.browser.prevButton.getBounds(), juce::Rectangle<int> (262, 12, 26, 26));
    EXPECT_EQ (e.browser.nextButton.getBounds(), juce::Rectangle<int> (522, 12, 26, 26));
    EXPECT_EQ (e.browser.favouriteStar.getBounds(), juce::Rectangle<int> (494, 15, 20, 20));

    // From INIT, ">" is the second preset of the library.
    w.click (e.browser.nextButton);
    EXPECT_EQ (w.processor.store.getPresetName(), library[1].name);
    EXPECT_EQ (e.shownStatus(), library[1].description);
    EXPECT_EQ (w.undoName(), "Preset");
    expectParametersOfPreset (w.processor, 1);

    // With no user presets "<" from INIT wraps to the last factory preset.
    w.processor.loadFactoryPreset (0);
    w.click (e.browser.prevButton);
    EXPECT_EQ (w.processor.store.getPresetName(), library.back().name);
    // And ">" from there comes back to INIT.
    w.click (e.browser.nextButton);
    EXPECT_EQ (w.processor.store.getPresetName(), "INIT");

    // A user file named like a factory preset: the user flag tells which one is current.
    w.processor.loadFactoryPreset (3);
    writeUserPreset (w.processor, library[3].name);
    ASSERT_TRUE (w.processor.store.isUserPreset());
    // The user file is the last entry, so ">" wraps to INIT; as the factory preset it would go to 4.
    w.click (e.browser.nextButton);
    EXPECT_EQ (w.processor.store.getPresetName(), "INIT");
    // "<" from INIT now reaches the user file, which loads as a user preset.
    w.click (e.browser.prevButton);
    EXPECT_EQ (w.processor.store.getPresetName(), library[3].name);
    EXPECT_TRUE (w.processor.store.isUserPreset());
    const auto& menu = w.openMenu();
    EXPECT_TRUE (findItem (menu, { "MY PRESETS" })->isTicked);
    EXPECT_TRUE (findItem (menu, { "MY PRESETS", library[3].name })->isTicked);
    EXPECT_FALSE (findItem (menu, { library[3].category, library[3].name })->isTicked);

    // A name no entry has (a restored state): ">" gives the second entry, "<" the last.
    w.processor.store.setPresetName ("Restored");
    w.processor.store.setUserPreset (false);
    w.click (e.browser.nextButton);
    EXPECT_EQ (w.processor.store.getPresetName(), library[1].name);
    w.processor.store.setPresetName ("Restored");
    w.processor.store.setUserPreset (false);
    w.click (e.browser.prevButton);
    EXPECT_EQ (w.processor.store.getPresetName(), library[3].name);
    EXPECT_TRUE (w.processor.store.isUserPreset());
}

TEST_F (PresetBrowserTest, StarAndFavouritesOnlyArrowsSurviveANewWindowAndANewInstance)
{
    const auto& library = tier::factoryPresets();
    {
        BrowserWindow w;
        auto& e = *w.editor;
        EXPECT_EQ (e.browser.favouriteStar.getTooltip(), "Add / remove this preset from favourites");
        EXPECT_FALSE (e.browser.favouriteStar.favourite);
        EXPECT_EQ (e.browser.favouriteStar.onColour, tier::palette::accent);

        // Star presets 5 and 9 with the mouse.
        w.processor.loadFactoryPreset (5);
        w.tick();
        w.click (e.browser.favouriteStar);
        EXPECT_TRUE (e.browser.favouriteStar.favourite);
        w.processor.loadFactoryPreset (9);
        w.click (e.browser.favouriteStar);
        EXPECT_EQ (favouritesFile().loadFileAsString(),
                   "factory:" + library[5].name + "\r\nfactory:" + library[9].name + "\r\n");

        // The menu lists them under FAVOURITES and switches the arrows to them.
        const auto& menu = w.openMenu();
        EXPECT_TRUE (findItem (menu, { "FAVOURITES" })->isEnabled);
        EXPECT_TRUE (findItem (menu, { "FAVOURITES", library[9].name })->isTicked);
        EXPECT_NE (findItem (menu, { "FAVOURITES", library[5].name }), nullptr);
        w.choose ({ "Arrows browse favourites only" });
        EXPECT_TRUE (favouritesFile().loadFileAsString().startsWith ("#onlyFavs=1\r\n"));
        EXPECT_TRUE (findItem (w.openMenu(), { "Arrows browse favourites only" })->isTicked);

        // From INIT, ">" jumps to 5, then 9, then wraps to 5; "<" goes back to 9.
        w.processor.loadFactoryPreset (0);
        for (const int expected : { 5, 9, 5 })
        {
            w.click (e.browser.nextButton);
            EXPECT_EQ (w.processor.store.getPresetName(), library[(size_t) expected].name);
            EXPECT_EQ (e.shownStatus(), library[(size_t) expected].description);
            EXPECT_TRUE (e.browser.favouriteStar.favourite);
        }
        w.click (e.browser.prevButton);
        EXPECT_EQ (w.processor.store.getPresetName(), library[9].name);
    }

    // A new instance and its window read the same favourites and the switch.
    BrowserWindow w;
    auto& e = *w.editor;
    EXPECT_FALSE (e.browser.favouriteStar.favourite); // INIT
    w.click (e.browser.nextButton);
    EXPECT_EQ (w.processor.store.getPresetName(), library[5].name);
    EXPECT_TRUE (e.browser.favouriteStar.favourite);

    // Un-starring the current preset leaves one favourite, which the arrows apply again and again.
    w.click (e.browser.favouriteStar);
    EXPECT_FALSE (e.browser.favouriteStar.favourite);
    w.click (e.browser.nextButton);
    EXPECT_EQ (w.processor.store.getPresetName(), library[9].name);
    w.click (e.browser.nextButton);
    EXPECT_EQ (w.processor.store.getPresetName(), library[9].name);

    // Another writer (or a hand edit) is picked up at the next tick: deleting the file empties the
    // star, and with no favourite left the arrows step plainly.
    ASSERT_TRUE (favouritesFile().deleteFile());
    w.tick();
    EXPECT_FALSE (e.browser.favouriteStar.favourite);
    w.click (e.browser.nextButton);
    EXPECT_EQ (w.processor.store.getPresetName(), library[10].name);
}

TEST_F (PresetBrowserTest, FavouritesOnlyInMyPresetsAreReachedFromAFactoryPreset)
{
    BrowserWindow w;
    auto& e = *w.editor;
    w.processor.loadFactoryPreset (2);
    writeUserPreset (w.processor, "Mine");
    w.click (e.browser.favouriteStar);
    w.choose ({ "Arrows browse favourites only" });
    EXPECT_EQ (favouritesFile().loadFileAsString(), "#onlyFavs=1\r\nuser:Mine\r\n");

    w.processor.loadFactoryPreset (7);
    w.click (e.browser.nextButton);
    EXPECT_EQ (w.processor.store.getPresetName(), "Mine");
    EXPECT_TRUE (w.processor.store.isUserPreset());
    EXPECT_TRUE (e.browser.favouriteStar.favourite);
    EXPECT_EQ (w.processor.getParameterValue ("mode"), 0.0f);
}

TEST_F (PresetBrowserTest, AFavouritesFileThatCannotBeWrittenIsReportedAndTheStarStays)
{
    // A plain file stands where the favourites' folder should be.
    ASSERT_TRUE (configDir.getChildFile ("Ostrivel Audio").create().wasOk());
    BrowserWindow w;
    auto& e = *w.editor;
    w.processor.loadFactoryPreset (4);
    w.tick();
    w.click (e.browser.favouriteStar);
    EXPECT_EQ (e.shownStatus(), "Favourites could not be saved.");
    EXPECT_TRUE (e.browser.favouriteStar.favourite);
    EXPECT_TRUE (findItem (w.openMenu(), { "FAVOURITES" })->isEnabled);

    w.processor.setStatus ("");
    w.choose ({ "Arrows browse favourites only" });
    EXPECT_EQ (e.shownStatus(), "Favourites could not be saved.");
    EXPECT_TRUE (findItem (w.openMenu(), { "Arrows browse favourites only" })->isTicked);
}

TEST_F (PresetBrowserTest, SaveDialogStoresAUserPresetNamedAfterTheFile)
{
    BrowserWindow w;
    auto& e = *w.editor;
    w.processor.loadFactoryPreset (6);
    const auto& name = tier::factoryPresets()[6].name;
    w.processor.setParameterValue ("output", -9.0f);

    w.choose ({ "Save preset..." });
    EXPECT_EQ (w.log->fileTitle, "Save TIER preset");
    EXPECT_EQ (w.log->fileInitial, presets().getChildFile (name + ".tier"));
    EXPECT_TRUE (presets().isDirectory());
    EXPECT_EQ (w.log->fileFlags,
               juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                   | juce::FileBrowserComponent::warnAboutOverwriting);

    // Cancelled: nothing.
    w.chooseFile ({});
    EXPECT_EQ (w.processor.store.getPresetName(), name);

    // The header's SAVE opens the same dialog; a typed extension is replaced.
    w.log->fileChosen = nullptr;
    w.click (e.saveButton);
    w.chooseFile (presets().getChildFile ("Late Set.txt"));
    const auto saved = presets().getChildFile ("Late Set.tier");
    EXPECT_TRUE (saved.existsAsFile());
    EXPECT_EQ (e.shownStatus(), "Preset saved: Late Set");
    EXPECT_EQ (e.presetButton.getButtonText(), "Late Set");
    EXPECT_TRUE (w.processor.store.isUserPreset());
    const auto& menu = w.openMenu();
    EXPECT_TRUE (findItem (menu, { "MY PRESETS", "Late Set" })->isTicked);

    // Loaded back through the menu after a change.
    w.processor.setParameterValue ("output", 0.0f);
    w.processor.loadFactoryPreset (0);
    w.choose ({ "MY PRESETS", "Late Set" });
    EXPECT_NEAR (w.processor.getParameterValue ("output"), -9.0f, 0.01f);
    EXPECT_EQ (w.processor.store.getPresetName(), "Late Set");
    EXPECT_TRUE (w.processor.store.isUserPreset());
}

TEST_F (PresetBrowserTest, ANameNoFileCanHoldGetsALegalFileNameAndKeepsItsOwn)
{
    BrowserWindow w;
    struct Case
    {
        const char* name;
        const char* file; // empty: the dialog opens on the folder itself
    };
    const Case cases[] = {
        { "Kick/Snare", "Kick-Snare" },
        { "../../evil", "..-..-evil" },
        { "A:B*C?\"D\"<E>|F\\G", "A-B-C--D--E--F-G" },
        { " Tab\there. ", "Tab-here" },
        { "/", "-" },
        { "..", "" },
        { "   ", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        w.processor.store.setPresetName (c.name);
        w.choose ({ "Save preset..." });
        const auto expected
            = juce::String (c.file).isEmpty() ? presets() : presets().getChildFile (juce::String (c.file) + ".tier");
        EXPECT_EQ (w.log->fileInitial, expected);
        EXPECT_EQ (w.log->fileInitial.getParentDirectory(),
                   juce::String (c.file).isEmpty() ? presets().getParentDirectory() : presets());
        EXPECT_EQ (w.processor.store.getPresetName(), c.name);
    }

    // A long name in a script of three bytes a character is cut to what a file system holds, and
    // the preset saves under it.
    w.processor.store.setPresetName (juce::String::repeatedString (juce::String::fromUTF8 ("\xe9\x9f\xb3"), 120));
    w.choose ({ "Save preset..." });
    EXPECT_LE (w.log->fileInitial.getFileName().getNumBytesAsUTF8(), 255u);
    w.chooseFile (w.log->fileInitial);
    EXPECT_TRUE (w.log->fileInitial.existsAsFile());
    EXPECT_TRUE (w.processor.getStatus().startsWith ("Preset saved: ")) << w.processor.getStatus();

    // Saved under the suggested file, the preset is named after the file.
    w.processor.store.setPresetName ("Kick/Snare");
    w.choose ({ "Save preset..." });
    w.chooseFile (w.log->fileInitial);
    EXPECT_TRUE (presets().getChildFile ("Kick-Snare.tier").existsAsFile());
    EXPECT_EQ (w.processor.store.getPresetName(), "Kick-Snare");
}

TEST_F (PresetBrowserTest, AnExistingPresetIsReplacedOnlyAfterAskingAboutTheFinalName)
{
    BrowserWindow w;
    auto& e = *w.editor;
    w.processor.setParameterValue ("output", -3.0f);
    const auto existing = writeUserPreset (w.processor, "Night");
    juce::MemoryBlock before;
    ASSERT_TRUE (existing.loadFileAsData (before));
    const auto bytes = [&existing]
    {
        juce::MemoryBlock now;
        existing.loadFileAsData (now);
        return now;
    };
    w.processor.setParameterValue ("output", -12.0f);

    // Typed without the extension: the dialog checked "Night", which does not exist, so the
    // browser asks about "Night.tier". No keeps the file as it was.
    w.choose ({ "Save preset..." });
    w.chooseFile (presets().getChildFile ("Night"));
    EXPECT_EQ (w.log->replaceAsked, existing);
    w.processor.setStatus ("");
    w.log->replaceAnswer (false);
    w.tick();
    EXPECT_EQ (bytes(), before);
    EXPECT_EQ (e.shownStatus(), "");

    // Another extension typed: the same question, and yes replaces it.
    w.log->replaceAsked = juce::File();
    w.choose ({ "Save preset..." });
    w.chooseFile (presets().getChildFile ("Night.wav"));
    EXPECT_EQ (w.log->replaceAsked, existing);
    w.log->replaceAnswer (true);
    w.tick();
    EXPECT_NE (bytes(), before);
    EXPECT_EQ (e.shownStatus(), "Preset saved: Night");
    EXPECT_FALSE (presets().getChildFile ("Night.wav").exists());
    w.processor.setParameterValue ("output", 0.0f);
    ASSERT_TRUE (w.processor.loadPresetFromFile (existing));
    EXPECT_NEAR (w.processor.getParameterValue ("output"), -12.0f, 0.01f);

    // The very file the dialog already asked about is written without asking twice.
    w.log->replaceAsked = juce::File();
    w.choose ({ "Save preset..." });
    w.chooseFile (existing);
    EXPECT_EQ (w.log->replaceAsked, juce::File());
    EXPECT_EQ (e.shownStatus(), "Preset saved: Night");
}

TEST_F (PresetBrowserTest, LoadDialogLoadsAnyPresetFileAndStarsOneFromOutsideTheFolder)
{
    BrowserWindow w;
    auto& e = *w.editor;
    w.processor.setParameterValue ("output", -7.0f);
    const auto outside = configDir.getChildFile ("elsewhere/Outside.tier");
    w.processor.savePresetToFile (outside);
    w.processor.loadFactoryPreset (0);

    w.choose ({ "Load preset..." });
    EXPECT_EQ (w.log->fileTitle, "Load TIER preset");
    EXPECT_EQ (w.log->fileInitial, presets());
    EXPECT_FALSE (presets().exists()); // opening the dialog creates nothing
    EXPECT_EQ (w.log->fileFlags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);

    // Cancelled, a missing file and a folder do nothing.
    const auto changes = w.processor.store.changeCount();
    for (const auto& target : { juce::File(), configDir.getChildFile ("nothing.tier"), configDir })
        w.log->fileChosen (target);
    w.tick();
    EXPECT_EQ (w.processor.store.changeCount(), changes);
    EXPECT_EQ (w.processor.store.getPresetName(), "INIT");

    w.chooseFile (outside);
    EXPECT_EQ (w.processor.store.getPresetName(), "Outside");
    EXPECT_TRUE (w.processor.store.isUserPreset());
    EXPECT_NEAR (w.processor.getParameterValue ("output"), -7.0f, 0.01f);
    EXPECT_EQ (e.presetButton.getButtonText(), "Outside");

    // It can be starred, though no list holds it and the arrows act as if the first entry were current.
    w.click (e.browser.favouriteStar);
    EXPECT_TRUE (e.browser.favouriteStar.favourite);
    EXPECT_EQ (favouritesFile().loadFileAsString(), "user:Outside\r\n");
    EXPECT_FALSE (findItem (w.openMenu(), { "FAVOURITES" })->isEnabled);
    w.click (e.browser.nextButton);
    EXPECT_EQ (w.processor.store.getPresetName(), tier::factoryPresets()[1].name);
}

TEST_F (PresetBrowserTest, OpenPresetFolderCreatesAndRevealsIt)
{
    BrowserWindow w;
    w.choose ({ "Open preset folder" });
    EXPECT_EQ (w.log->revealed, presets());
    EXPECT_TRUE (presets().isDirectory());
}

TEST_F (PresetBrowserTest, AnswersArrivingAfterTheWindowClosedDoNothing)
{
    BrowserWindow w;
    w.openMenu();
    auto menuAnswer = w.log->menuChosen;
    w.choose ({ "Save preset..." });
    auto saveAnswer = w.log->fileChosen;
    w.closeEditor();

    const auto changes = w.processor.store.changeCount();
    menuAnswer (5);
    saveAnswer (tier::EditorController::presetsFolder().getChildFile ("Late.tier"));
    pump (50);
    EXPECT_EQ (w.processor.store.changeCount(), changes);
    EXPECT_EQ (w.processor.store.getPresetName(), "INIT");
    EXPECT_FALSE (presets().getChildFile ("Late.tier").exists());
}

TEST_F (PresetBrowserTest, TheSystemMenuOpensFromTheNameButtonAndDismissedDoesNothing)
{
    BrowserWindow w;
    w.editor->browser.setDialogs (std::make_unique<tier::SystemPresetDialogs>());
    const auto changes = w.processor.store.changeCount();
    w.click (w.editor->presetButton);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "no menu was showing";
    w.tick();
    EXPECT_EQ (w.processor.store.changeCount(), changes);
    EXPECT_EQ (w.processor.store.getPresetName(), "INIT");
}

TEST_F (PresetBrowserTest, TheStarFillsWhenFavouriteAndALongNameStaysClearOfIt)
{
    BrowserWindow w;
    auto& e = *w.editor;
    auto& star = e.browser.favouriteStar;
    const auto centreOf = [] (juce::Component& c)
    {
        const auto image = c.createComponentSnapshot (c.getLocalBounds());
        return image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
    };
    // The outline leaves the star's middle empty; a favourite fills it with the accent.
    EXPECT_NE (centreOf (star), tier::palette::accent);
    w.click (star);
    ASSERT_TRUE (star.favourite);
    EXPECT_EQ (centreOf (star), tier::palette::accent);

    // The name button's text never reaches the strip the star covers, however long the name.
    w.processor.store.setPresetName ("An extremely long preset name that a user typed into the save dialog once");
    w.tick();
    auto& button = e.presetButton;
    const auto image = button.createComponentSnapshot (button.getLocalBounds());
    const auto starLeft = star.getX() - button.getX();
    const auto text = button.findColour (juce::TextButton::textColourOffId);
    int textPixels = 0, textPixelsUnderStar = 0;
    for (int y = 6; y < image.getHeight() - 6; ++y)
        for (int x = 6; x < image.getWidth() - 6; ++x)
            if (image.getPixelAt (x, y).getPerceivedBrightness() > 0.5f * text.getPerceivedBrightness())
            {
                ++textPixels;
                textPixelsUnderStar += x >= starLeft ? 1 : 0;
            }
    EXPECT_GT (textPixels, 100);
    EXPECT_EQ (textPixelsUnderStar, 0);
}

// Every factory preset through the arrows while the audio thread renders: the presets land one after
// another in the snapshot the audio thread plays, and that thread must neither allocate, free nor
// wait for the locks the message thread takes while applying them.
TEST_F (PresetBrowserTest, EveryPresetThroughTheArrowsWhileAudioRuns)
{
    juce::ScopedJuceInitialiser_GUI gui;
    tier::TierProcessor processor (true, false, false);
    constexpr int blockSize = 512;
    processor.prepareToPlay (48000.0, blockSize);
    processor.loadFactoryPreset (0);
    tier::TierProcessor::setEditorFactory (&tier::createTierEditor);
    std::unique_ptr<tier::TierEditor> editor (dynamic_cast<tier::TierEditor*> (processor.createEditorIfNeeded()));
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);
    Mouse mouse (*editor);
    pump (80);

    // The guide: a short burst every quarter second, so that the tiers have hits to play on.
    std::atomic<bool> stop { false };
    std::atomic<std::int64_t> blocks { 0 }, allocations { 0 }, frees { 0 };
    std::atomic<int> mostVoices { 0 };
    std::atomic<double> outputEnergy { 0.0 };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            // Warm up outside the count, as a host's first blocks would.
            for (int b = 0; b < 20; ++b)
                processor.processBlock (buffer, midi);
            std::int64_t sample = 0;
            double energy = 0.0;
            tiertest::ScopedAllocationCount counter;
            while (!stop.load())
            {
                for (int i = 0; i < blockSize; ++i, ++sample)
                {
                    const auto phase = sample % 12000;
                    const float v = phase < 240 ? 0.8f * std::sin (0.3f * (float) phase) : 0.0f;
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                }
                processor.processBlock (buffer, midi);
                energy += (double) buffer.getRMSLevel (0, 0, blockSize);
                const int voices = processor.engine.telemetry().activeVoiceCount.load (std::memory_order_relaxed);
                if (voices > mostVoices.load())
                    mostVoices.store (voices);
                blocks.fetch_add (1);
            }
            allocations = counter.counts().allocations;
            frees = counter.counts().frees;
            outputEnergy = energy;
        });

    // Holds the locks the message thread uses (the model's and the pending loads') until the audio
    // thread has finished two more blocks: it goes on only if it never waits for them.
    const auto audioRunsWhileLocked = [&]
    {
        bool ran = false;
        processor.store.read (
            [&] (const tier::Model&)
            {
                std::unique_lock<std::mutex> loads (processor.pendingLoadsMutex);
                const auto target = blocks.load() + 2;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
                while (blocks.load() < target && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                ran = blocks.load() >= target;
            });
        return ran;
    };

    const auto& library = tier::factoryPresets();
    const auto count = (int) library.size();
    ASSERT_EQ (count, 189);
    auto& next = editor->browser.nextButton;
    for (int step = 1; step <= count; ++step)
    {
        const auto& preset = library[(size_t) (step % count)]; // the last step wraps to INIT
        mouse.click (next, next.getLocalBounds().getCentre());
        ASSERT_EQ (processor.store.getPresetName(), preset.name) << "step " << step;
        EXPECT_EQ (processor.getStatus(), preset.description) << preset.name;
        // The window's status line follows at its next refresh; looked at on every fourth step to
        // keep the run short.
        if (step % 4 == 0)
        {
            pump (40);
            EXPECT_EQ (editor->shownStatus(), preset.description) << preset.name;
            EXPECT_EQ (editor->presetButton.getButtonText(), preset.name);
        }
        if (step % 16 == 0)
        {
            EXPECT_TRUE (audioRunsWhileLocked()) << "the audio thread waited after " << preset.name;
        }
    }
    EXPECT_EQ (processor.store.getPresetName(), "INIT");

    stop = true;
    audio.join();
    editor->removeFromDesktop();
    editor.reset();
    tier::TierProcessor::setEditorFactory (nullptr);

    EXPECT_GT (blocks.load(), 200) << "the audio thread ran across the steps";
    EXPECT_GT (mostVoices.load(), 0) << "tiers sounded while the presets changed";
    EXPECT_GT (outputEnergy.load(), 0.0);
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (frees.load(), 0);
}
