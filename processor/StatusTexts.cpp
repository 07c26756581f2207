/*
 * Turns a slot's fields into the one-line description of its source and puts together the
 * sentences of the status line. describeSource settles on one case by the order of its checks; for
 * a sample it joins a length part and a pitch part, each of which prefers the slot's own setting
 * to the sample's value. The status functions look nothing up: names, counts and the finished
 * description come in as arguments, so a caller changes the slot first, then describes it, then
 * builds the message.
 */
#include "processor/StatusTexts.h"

#include "model/NumberText.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tier
{
namespace
{
juce::String fixed (double v, int decimals)
{
    return roundedText (v, decimals);
}

    /** v as a plain number: at most two decimals and no trailing zeros ("2", "1.5", "1.25"). */
    juce::String plain (double v)
    {
        auto text = fixed (v, 2);
        // Without a decimal point the zeros belong to the number itself: "100" would shrink to
        // "1". Zeros go before the point, so "2.00" passes through "2." to "2".
        if (text.containsChar ('.'))
            text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        return text;
    }

    juce::String fileNameOf (const juce::String& path)
    {
        // Both separators count, since a stored path may come from another platform. With neither
        // present the index is -1, and cut + 1 = 0 keeps the whole string.
        const int cut = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
        return path.substring (cut + 1);
    }

    const juce::String& separator()
    {
        // Built on the first call and then shared, so the reference stays valid; fromUTF8 is
        // needed because the literal holds non-ASCII bytes.
        static const juce::String text = juce::String::fromUTF8 ("  \xc2\xb7  "); // middle dot
        return text;
    }

    juce::String lengthPart (const TierSlot& tier, const SampleData& sample)
    {
        if (sample.oneShot)
            return "one-shot";

        // The slot's bars win when positive, and exactly 0 defers to the sample. A negative value
        // leaves bars at 0, so the text falls through to a phrase in seconds even when the sample
        // has a bar count.
        double bars = 0.0;
        if (tier.bars > 0.0)
            bars = tier.bars;
        else if (tier.bars == 0.0 && sample.bars > 0.0)
            bars = sample.bars;

        if (bars > 0.0 && std::isfinite (bars))
        {
            juce::String text = bars < 1.0 ? fixed (bars, 2) : plain (bars);
            text << (bars == 1.0 ? " bar" : " bars");
            // The sample's tempo goes only with the sample's own bar count; a length set on the
            // slot may not match it.
            if (tier.bars <= 0.0 && sample.bpm > 0.0)
                text << " @ " << fixed (sample.bpm, 1);
            return text;
        }

        // A rate of 0 gives 0 seconds instead of a division by zero: 144000 frames at 48000 Hz
        // read "phrase 3.0 s".
        const double seconds = sample.rate > 0.0 ? (double) sample.numFrames / sample.rate : 0.0;
        return "phrase " + fixed (seconds, 1) + " s";
    }

    juce::String pitchPart (const TierSlot& tier, const SampleData& sample)
    {
        // -1 stands for no root. The slot's root wins from 0 up; otherwise the sample's fractional
        // note is rounded, so 47.6 becomes 48, "root C2". Infinity is kept away from lround, whose
        // result would be unspecified.
        int root = -1;
        if (tier.root >= 0)
            root = tier.root;
        else if (sample.rootNote >= 0.0f && std::isfinite (sample.rootNote))
            root = (int) std::lround (sample.rootNote);

        return root >= 0 ? "root " + noteName (root) : juce::String ("unpitched");
    }
} // namespace

juce::String pitchClassName (int note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // C++ remainders keep the sign, so 12 is added before the second modulo: -1 gives 11, "B", not
    // an index before the table.
    return names[((note % 12) + 12) % 12];
}

juce::String noteName (int midiNote)
{
    const int pitchClass = ((midiNote % 12) + 12) % 12;
    // Octaves count whole twelves down from the note, so negative notes keep descending.
    const int octave = (midiNote - pitchClass) / 12 - 2;
    // Taking the pitch class off first makes the division exact, so it never truncates towards
    // zero: -1 gives (-1 - 11) / 12 - 2 = -3, "B-3".
    return pitchClassName (midiNote) + juce::String (octave);
}

juce::String describeSource (const TierSlot& tier)
{
    // Tested first, so a slot that is loading says so whatever source it still holds.
    if (tier.loading)
        return "Analysing " + tier.name + "...";

    if (tier.kind == 2)
        return "The track itself";

    if (tier.sample != nullptr)
    {
        const auto& sample = *tier.sample;
        juce::StringArray parts;
        parts.add (lengthPart (tier, sample));
        parts.add (pitchPart (tier, sample));
        // Keys 0 to 11 are major and those from 12 up minor, on the same pitch classes: 21 wraps
        // to 9, "A minor".
        if (sample.key >= 0 && ! sample.oneShot)
            parts.add (pitchClassName (sample.key) + (sample.key < 12 ? " major" : " minor"));
        return parts.joinIntoString (separator());
    }

    if (tier.path.isNotEmpty())
        return "Missing: " + fileNameOf (tier.path);

    return {};
}

namespace status
{
    juce::String initial() { return "Drop a sample on a tier. It follows the guide."; }

    juce::String analysing (const juce::String& fileName) { return "Analysing " + fileName + "..."; }

    juce::String loadFailed (const juce::String& loaderMessage)
    {
        return loaderMessage.isNotEmpty() ? loaderMessage : juce::String ("Could not load the sample.");
    }

    juce::String tierLoaded (int tierIndex, const juce::String& loaderMessage, const juce::String& sampleName,
                             const juce::String& description)
    {
        juce::String text;
        if (loaderMessage.isNotEmpty())
            text << loaderMessage << "  ";
        text << "Tier " << (tierIndex + 1) << ": " << sampleName
             << juce::String::fromUTF8 ("  \xe2\x80\x94  ") // em dash
             << description;
        return text;
    }

    juce::String trackItself (int tierIndex)
    {
        return "Tier " + juce::String (tierIndex + 1)
               + " is the track itself: it re-plays its own hits (transpose it with PITCH).";
    }

    juce::String rhythmApplied (int tierIndex, const juce::String& rhythmName)
    {
        return "Tier " + juce::String (tierIndex + 1) + " rhythm: " + rhythmName;
    }

    juce::String learnArmed() { return "LEARN armed: listening to the guide from the next pattern start..."; }

    juce::String learnHeardNothing()
    {
        return "LEARN heard nothing. Press play with the guide running (track audio or MIDI) and try again.";
    }

    juce::String learnTierWritten (int hits, int tierIndex)
    {
        return "LEARN: " + juce::String (hits) + " hits written into tier " + juce::String (tierIndex + 1)
               + "'s pattern. It now plays without the guide.";
    }

    juce::String learnTiersWritten (int hits)
    {
        return "LEARN: " + juce::String (hits) + " hits heard -> tiers written. Press LEARN again for another take.";
    }

    juce::String guideMidiLoaded (const juce::String& clipName, int noteCount)
    {
        return "Guide: \"" + clipName + "\" (" + juce::String (noteCount)
               + " notes). The tiers follow it in time with the song.";
    }

    juce::String guideAudioLoaded (const juce::String& sampleName, int onsetCount, const juce::String& description)
    {
        return "Guide: " + sampleName + " (" + juce::String (onsetCount) + " hits, " + description
               + "). The tiers follow it.";
    }

    juce::String guideWrongKind() { return "Drop a MIDI or audio clip."; }

    juce::String cannotRead (const juce::String& fileName) { return "Cannot read " + fileName; }

    juce::String noHitsFound (const juce::String& fileName) { return "No hits found in " + fileName + "."; }

    juce::String guideRemoved() { return "Guide clip removed."; }

    juce::String guideAudioMissing (const juce::String& description)
    {
        // The description opens the sentence, so it has to be the slot's "Missing: ..." text,
        // taken while the slot has a path but no sample.
        return description
            + " (the guide clip's audio was not found). The tiers still follow its hits; drop the file on GUIDE "
              "again to hear it.";
    }

    juce::String invalidState() { return "Invalid TIER state."; }
} // namespace status
} // namespace tier
