#include "editor/widgets/ChoiceChip.h"

#include "editor/widgets/ParameterUndo.h"

namespace tier
{
ChoiceChip::ChoiceChip (juce::AudioProcessorValueTreeState& tree, const juce::String& caption,
                        const juce::String& tooltip)
    : Chip (caption, false)
    , label (caption)
    , state (tree)
{
    setTooltip (tooltip);
    onClick = [this] { showMenu(); };
}

void ChoiceChip::refresh()
{
    auto* p = state.getParameter (paramId);
    const auto newText = p != nullptr ? label + "  " + p->getCurrentValueAsText().toUpperCase() : label;
    if (newText == text)
        return;
    text = newText;
    repaint();
}

void ChoiceChip::showMenu()
{
    // Built from the parameter's own list: a parameter that is not a choice has no menu.
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (state.getParameter (paramId));
    if (choice == nullptr)
        return;

    juce::PopupMenu menu;
    const int current = choice->getIndex();
    for (int i = 0; i < choice->choices.size(); ++i)
        menu.addItem (i + 1, choice->choices[i].substring (0, 64), true, i == current);

    menu.setLookAndFeel (&getLookAndFeel()); // a popup is its own window and would not inherit ours
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [chip = juce::Component::SafePointer<ChoiceChip> (this)] (int result)
                        {
                            if (chip != nullptr && result > 0)
                                chip->choose (result - 1);
                        });
}

void ChoiceChip::choose (int choiceIndex)
{
    // The menu was built for the parameter of that moment; the ID may have changed since.
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (state.getParameter (paramId));
    if (choice == nullptr || choiceIndex >= choice->choices.size())
        return;

    parameterUndo::begin (state, *choice);
    const float normalised = choice->convertTo0to1 ((float) choiceIndex);
    choice->beginChangeGesture();
    choice->setValueNotifyingHost (normalised);
    choice->endChangeGesture();
    parameterUndo::close (state);
    refresh();
}
} // namespace tier
