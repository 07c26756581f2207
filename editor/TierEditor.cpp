#include "editor/TierEditor.h"

#include "processor/TierProcessor.h"

namespace tier
{
TierEditor::TierEditor (TierProcessor& p)
    : juce::AudioProcessorEditor (p)
    , controller (p)
{
    setSize (windowWidth, windowHeight);
    setResizable (false, false);
    timerCallback();
    startTimer (refreshMs);
}

TierEditor::~TierEditor()
{
    stopTimer();
}

void TierEditor::timerCallback()
{
    controller.service();

    auto& store = controller.store();
    const auto counter = store.changeCount();
    if (counter == lastChange && shownPreset.isNotEmpty())
        return;
    lastChange = counter;

    const auto preset = store.getPresetName();
    const auto status = store.getStatus();
    if (preset != shownPreset || status != shownStatus)
    {
        shownPreset = preset;
        shownStatus = status;
        repaint();
    }
}

void TierEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15171c));
    g.setColour (juce::Colour (0xffe8e6df));
    g.setFont (22.0f);
    g.drawText (controller.productName(), 24, 16, 600, 32, juce::Justification::centredLeft);
    g.setFont (16.0f);
    g.drawText (shownPreset, 24, 56, 600, 24, juce::Justification::centredLeft);
    g.setColour (juce::Colour (0xff9aa0a6));
    g.drawText (shownStatus, 24, windowHeight - 40, windowWidth - 48, 24, juce::Justification::centredLeft);
}

juce::AudioProcessorEditor* createTierEditor (TierProcessor& processor)
{
    return new TierEditor (processor);
}
} // namespace tier
