#include "editor/commands/PatternCommands.h"

#include "editor/EditorController.h"
#include "editor/commands/PatternEdits.h"

namespace tier
{
namespace
{
struct GridChoice
{
    int stepsPerBar;
    const char* text;
};
constexpr GridChoice gridChoices[] = {
    { 8, "1/8" }, { 12, "1/8 triplet" }, { 16, "1/16" }, { 24, "1/16 triplet" }, { 32, "1/32" },
};

/** The generator behind NEW VARIATION: one for the whole process, so two windows never roll the
    same sequence from the same start. Message thread only. */
juce::Random& variationRandom()
{
    static juce::Random random = []
    {
        juce::Random r;
        r.setSeedRandomly();
        return r;
    }();
    return random;
}
} // namespace

PatternCommands::PatternCommands (EditorController& c, const View& v, juce::Component& w)
    : controller (c)
    , view (v)
    , window (w)
{
    showMenu = [] (juce::PopupMenu menu, const juce::PopupMenu::Options& options, std::function<void (int)> result)
    { menu.showMenuAsync (options, std::move (result)); };
    revealFolder = [] (const juce::File& folder) { folder.revealToUser(); };
}

//==================================================================================================
juce::PopupMenu PatternCommands::gridMenu (const Pattern& pattern)
{
    juce::PopupMenu menu;
    for (const auto& choice : gridChoices)
        menu.addItem (choice.stepsPerBar, choice.text, true, pattern.stepsPerBar == choice.stepsPerBar);
    return menu;
}

juce::PopupMenu PatternCommands::lengthMenu (const Pattern& pattern)
{
    // A length past 64 steps cannot be held, so the finer grids offer fewer bars.
    const int spb = pattern.stepsPerBar;
    juce::PopupMenu menu;
    for (const int bars : { 1, 2, 4 })
        if (spb * bars <= maxSteps)
            menu.addItem (bars, bars == 1 ? "1 bar" : juce::String (bars) + " bars", true,
                          pattern.length == spb * bars);
    return menu;
}

juce::PopupMenu PatternCommands::rhythmMenu()
{
    juce::PopupMenu menu;
    juce::String category;
    int id = 0;
    for (const auto& rhythm : rhythmLibrary())
    {
        ++id;
        if (id == 1 || category != rhythm.category)
        {
            category = rhythm.category;
            menu.addSectionHeader (category);
        }
        menu.addItem (id, patternEdits::rhythmMenuText (rhythm), true, false);
    }
    return menu;
}

void PatternCommands::open (juce::PopupMenu menu, const juce::PopupMenu::Options& options,
                            std::function<void (int)> act)
{
    // The answer can come after the window is gone, and with it this object: the safe pointer
    // to the window says whether `act` may still run.
    // A menu is a window of its own on the desktop: without this it would take JUCE's default look.
    menu.setLookAndFeel (&window.getLookAndFeel());
    showMenu (std::move (menu), options,
              [safe = juce::Component::SafePointer<juce::Component> (&window), act = std::move (act)] (int id)
              {
                  if (safe == nullptr || id <= 0)
                      return;
                  act (id);
              });
}

void PatternCommands::openGridMenu (juce::Component& chip)
{
    open (gridMenu (view.pattern), juce::PopupMenu::Options().withTargetComponent (&chip),
          [this] (int stepsPerBar)
          {
              // The pattern is read inside the edit: it may have changed while the menu was open.
              controller.editPattern (
                  [stepsPerBar] (Pattern& pattern, std::array<TierSlot, slotCount>& slots, FillProgram&)
                  { patternEdits::regrid (pattern, slots, stepsPerBar); },
                  true);
          });
}

void PatternCommands::openLengthMenu (juce::Component& chip)
{
    open (lengthMenu (view.pattern), juce::PopupMenu::Options().withTargetComponent (&chip),
          [this] (int bars)
          {
              controller.editPattern ([bars] (Pattern& pattern, std::array<TierSlot, slotCount>& slots, FillProgram&)
                                      { patternEdits::setBars (pattern, slots, bars); },
                                      true);
          });
}

void PatternCommands::openRhythmMenu (juce::Component& chip)
{
    open (rhythmMenu(), juce::PopupMenu::Options().withTargetComponent (&chip).withMaximumNumColumns (1),
          [this] (int id) { controller.applyRhythm (view.selected, id - 1); });
}

//==================================================================================================
void PatternCommands::removeGuideClip()
{
    controller.clearGuide();
}

void PatternCommands::learn()
{
    controller.armLearn (view.selected);
}

void PatternCommands::clearRow()
{
    // Only the steps go: the sample, its slices and the tier's parameters stay.
    controller.editTier (
        view.selected, [] (TierSlot& slot) { slot.steps = StepArray {}; }, true);
}

void PatternCommands::fewerFillSteps()
{
    controller.editPattern ([] (Pattern&, std::array<TierSlot, slotCount>&, FillProgram& fill)
                            { patternEdits::removeFillSegment (fill); },
                            true);
}

void PatternCommands::moreFillSteps()
{
    controller.editPattern ([] (Pattern&, std::array<TierSlot, slotCount>&, FillProgram& fill)
                            { patternEdits::addFillSegment (fill); },
                            true);
}

void PatternCommands::newVariation()
{
    controller.setParameterValue ("seed", (float) patternEdits::variationSeed (variationRandom()));
}

void PatternCommands::saveAsDefault()
{
    controller.saveAsDefault();
}

void PatternCommands::factoryReset()
{
    controller.resetToFactoryDefault();
}

void PatternCommands::openPresetFolder()
{
    const auto folder = EditorController::presetsFolder();
    if (!folder.isDirectory())
        folder.createDirectory(); // a folder that cannot be made simply does not open
    revealFolder (folder);
}
} // namespace tier
