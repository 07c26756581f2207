#include "editor/TierEditor.h"

#include "processor/TierProcessor.h"

TierEditor::TierEditor (TierProcessor& p) : juce::AudioProcessorEditor (p), tierProcessor (p)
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
    tierProcessor.serviceNonRealtime();

    const auto counter = tierProcessor.changeCounter.load();
    if (counter == lastChange && shownPreset.isNotEmpty())
        return;
    lastChange = counter;

    juce::String preset, status;
    {
        std::lock_guard<std::mutex> lock (tierProcessor.modelMutex);
        preset = tierProcessor.presetName;
        status = tierProcessor.statusText;
    }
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
    g.drawText (tierProcessor.getName(), 24, 16, 600, 32, juce::Justification::centredLeft);
    g.setFont (16.0f);
    g.drawText (shownPreset, 24, 56, 600, 24, juce::Justification::centredLeft);
    g.setColour (juce::Colour (0xff9aa0a6));
    g.drawText (shownStatus, 24, windowHeight - 40, windowWidth - 48, 24, juce::Justification::centredLeft);
}
