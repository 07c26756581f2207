#include "processor/TierProcessor.h"

// The instrument deliverable: follows host MIDI or a dropped clip, has no audio input.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TierProcessor (true, true);
}
