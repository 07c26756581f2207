#pragma once

#include "model/Model.h"

#include <juce_core/juce_core.h>

namespace tier
{
/** The user-facing texts of the processor: the one-line description of a slot's source drawn by
    the tier rows and the detail panel, and the status line messages of the model operations.

    Pure text builders: no lock, no processor state. The caller sets the result as the status text
    (under the model mutex, then bumps the change counter) or draws it. Any non-audio thread.
    Tier numbers in the texts are 1-based; the functions take the 0-based slot index. */

/** Name of a note's pitch class, sharps only: "C", "C#" ... "B". */
juce::String pitchClassName (int note);

/** Note name with octave, sharps only, MIDI note 60 = "C3" (20 = "G#-1"). */
juce::String noteName (int midiNote);

/** Describes a tier's source (a copy taken under the model mutex):
    - while loading: "Analysing " + name + "...";
    - the track itself: "The track itself";
    - a sample: its length ("one-shot", "2 bars @ 120.0", "0.50 bars", "phrase 3.2 s"), its root
      ("root C2" or "unpitched") and, for a loop or phrase with a detected key, the key ("A minor"),
      joined by "  ·  ";
    - no sample: "Missing: " + the file name of the stored path, or "" when there is none. */
juce::String describeSource (const TierSlot& tier);

namespace status
{
    /** Shown until the first operation reports. */
    juce::String initial();

    /** A background load started: fileName with its extension. */
    juce::String analysing (const juce::String& fileName);

    /** A load gave no sample: the loader's message, or a generic text when it gave none. */
    juce::String loadFailed (const juce::String& loaderMessage);

    /** A sample landed on tier tierIndex (0..3): an optional loader warning, then the tier, the
        sample's name and the slot's description (describeSource after the assignment). */
    juce::String tierLoaded (int tierIndex, const juce::String& loaderMessage, const juce::String& sampleName,
                             const juce::String& description);

    /** Tier tierIndex became the track itself. */
    juce::String trackItself (int tierIndex);

    /** A rhythm of the library was written into tier tierIndex. */
    juce::String rhythmApplied (int tierIndex, const juce::String& rhythmName);

    /** LEARN: armed; a take without hits; a single-tier take; a take written into several tiers. */
    juce::String learnArmed();
    juce::String learnHeardNothing();
    juce::String learnTierWritten (int hits, int tierIndex);
    juce::String learnTiersWritten (int hits);

    /** Guide clips: a MIDI clip loaded; an audio clip loaded (onsetCount counts every onset of the
        sample, description is describeSource of the guide slot); a file that is neither; an audio
        file that cannot be read; an audio file without hits; the clip removed. */
    juce::String guideMidiLoaded (const juce::String& clipName, int noteCount);
    juce::String guideAudioLoaded (const juce::String& sampleName, int onsetCount, const juce::String& description);
    juce::String guideWrongKind();
    juce::String cannotRead (const juce::String& fileName);
    juce::String noHitsFound (const juce::String& fileName);
    juce::String guideRemoved();

    /** The audio guide clip's file was not found (a restored song, a rate change): description is
        describeSource of the guide slot ("Missing: " + its file name). Its stored hits still lead. */
    juce::String guideAudioMissing (const juce::String& description);

    /** A host state that could not be used at all. */
    juce::String invalidState();
} // namespace status
} // namespace tier
