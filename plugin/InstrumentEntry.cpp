#include "editor/TierEditor.h"
#include "processor/TierProcessor.h"

// The instrument deliverable: follows host MIDI or a dropped clip, has no audio input.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    tier::TierProcessor::setEditorFactory (&tier::createTierEditor);
    return new tier::TierProcessor (true, true);
}
