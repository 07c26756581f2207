#include "processor/TierProcessor.h"

// The effect deliverable: follows the audio of the track it sits on.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TierProcessor (true, false);
}
