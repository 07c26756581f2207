#include "processor/TierProcessor.h"

#include "analysis/SampleLoader.h"
#include "model/StepPatterns.h"
#include "processor/StatusTexts.h"

// The operations on the guide clip (a dropped MIDI or audio file, its removal) and the writing of
// a library rhythm into a tier. Message thread only; an audio guide is decoded on the calling
// thread, as the user waits for the guide to change.

namespace tier
{
namespace
{
const char* const midiExtensions = "mid;midi";
const char* const audioExtensions = "wav;aif;aiff;flac;mp3;ogg;m4a;caf;aac";
} // namespace

bool TierProcessor::loadGuideFile (const juce::File& file)
{
    if (file.hasFileExtension (midiExtensions))
    {
        MidiClip clip;
        const auto result = readMidiClip (file, clip);
        if (result.failed())
        {
            setStatus (result.getErrorMessage());
            return false;
        }

        // A MIDI guide and an audio guide exclude each other: the guide slot empties.
        store.voidLoads (guideSlot);
        clip.name = file.getFileNameWithoutExtension();
        const int notes = (int) clip.notes.size();
        store.modify (
            [&] (Model& m)
            {
                std::swap (m.guideClip, clip);
                m.tiers[(size_t) guideSlot] = TierSlot {};
            });
        publishGuideClip();
        publishRenderSnapshot();
        setStatus (status::guideMidiLoaded (file.getFileNameWithoutExtension(), notes));
        return true;
    }

    if (!file.hasFileExtension (audioExtensions))
    {
        setStatus (status::guideWrongKind());
        return false;
    }

    store.voidLoads (guideSlot);
    juce::String message;
    SamplePtr sample;
    try
    {
        sample = findCachedSample (fileIdentity (file));
        if (sample == nullptr)
            sample = loadSampleFile (file, message, sampleRate.load(), songTempo());
    }
    catch (...)
    {
        // Whatever went wrong, the user hears of it and the guide stays as it was.
        sample.reset();
    }

    if (sample == nullptr)
    {
        setStatus (message.isNotEmpty() ? message : status::cannotRead (file.getFileName()));
        return false;
    }
    if (sample->onsets.empty())
    {
        setStatus (status::noHitsFound (file.getFileName()));
        return false;
    }
    assignSource (guideSlot, std::move (sample), false, message);
    return true;
}

void TierProcessor::clearGuide()
{
    store.voidLoads (guideSlot);
    store.modify (
        [] (Model& m)
        {
            m.guideClip = MidiClip {};
            m.tiers[(size_t) guideSlot] = TierSlot {};
        });
    publishGuideClip();
    publishRenderSnapshot();
    setStatus (status::guideRemoved());
}

void TierProcessor::applyRhythm (int index, int row)
{
    const RhythmEntry* rhythm = rhythmAt (row);
    if (rhythm == nullptr || index < 0 || index >= numUserTiers)
        return;

    // The rhythm and the switch to Pattern are one undo step.
    beginUndoTransaction ("Edit pattern");
    beginEdit();
    editPattern ([&] (Pattern& pattern, std::array<Tier, slotCount>& tiers, FillProgram&)
                 { writeRhythm (pattern, tiers[(size_t) index].steps, *rhythm); },
                 false);

    // Free and Guide become Pattern; the three pattern modes stay as they are.
    const auto trigId = tierParamId (index, "trig");
    if (parameters.getParameter (trigId) == nullptr || std::floor (getParameterValue (trigId)) < 2.0f)
        setParameterValue (trigId, 2.0f);
    endEdit ("Edit pattern", true);

    setStatus (status::rhythmApplied (index, rhythm->name));
}
} // namespace tier
