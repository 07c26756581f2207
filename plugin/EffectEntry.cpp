#include "editor/TierEditor.h"
#include "processor/TierProcessor.h"

// The effect deliverable: follows the audio of the track it sits on.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    tier::TierProcessor::setEditorFactory (&tier::createTierEditor);
    return new tier::TierProcessor (true, false);
}
