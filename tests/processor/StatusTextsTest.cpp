/*
 * Pins the wording shown to the user: the one-line description of what a tier plays, the note
 * names inside it, and the status messages. Descriptions are built from small tiers whose samples
 * carry only numbers, and are compared as whole strings, so spacing, rounding and separators count
 * as much as the words. The same description also appears inside some status messages, where it is
 * handed in as finished text.
 */
#include "processor/StatusTexts.h"

#include "support/GermanLocale.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Tier = tier::TierSlot;

// The separator between the parts of a description: a middle dot with two spaces on both sides,
// written as UTF-8 bytes so that it does not depend on the source file's encoding.
const juce::String dot = juce::String::fromUTF8 ("  \xc2\xb7  ");

/** A sample with only the fields a description reads. */
struct SampleShape
{
    // The cases fill these fields by position, so a new field belongs at the end; one put in
    // between would silently shift the values. The defaults describe a sample with no bars, tempo,
    // root or key.
    double seconds = 2.0;
    double bars = 0.0;
    double bpm = 0.0;
    float rootNote = -1.0f;
    int key = -1;
    bool oneShot = false;
};

// Leaves the audio channels empty, as the description needs only the length and the detected
// values.
tier::SamplePtr makeSample (const SampleShape& shape)
{
    auto s = std::make_shared<tier::SampleData>();
    s->name = "Loop";
    s->rate = 48000.0;
    // Adding a half rounds to the nearest frame, since a product such as 3.24 times 48000 may land
    // just below the whole number.
    s->numFrames = (std::int32_t) (shape.seconds * s->rate + 0.5);
    s->bars = shape.bars;
    s->bpm = shape.bpm;
    s->rootNote = shape.rootNote;
    s->key = shape.key;
    s->oneShot = shape.oneShot;
    return s;
}

// Zero bars means the detected length and -1 a free phrase; a root of -1 leaves the choice to the
// sample's own root.
Tier sampleTier (const SampleShape& shape, double bars = 0.0, int root = -1)
{
    Tier t;
    t.kind = 1;
    t.sample = makeSample (shape);
    t.name = "Loop";
    t.bars = bars;
    t.root = root;
    return t;
}

struct DescribeCase
{
    const char* label;
    Tier tier;
    juce::String expected;
};

std::vector<DescribeCase> describeCases()
{
    // The tier is renamed after its sample was made, so the text shows whether the name came from
    // the tier or from the old sample it still holds.
    Tier loading = sampleTier ({ 4.0, 2.0, 120.0 });
    loading.loading = true;
    loading.name = "Old loop";

    Tier track;
    track.kind = 2;
    track.name = "TRACK";

    // A path without a sample is what makes a tier read as missing. The next tier has a bare file
    // name, which must come through unchanged.
    Tier missing;
    missing.kind = 1;
    missing.path = "/Users/someone/Samples/kick.wav";

    Tier missingByName;
    missingByName.kind = 1;
    missingByName.path = "kick.wav";

    // The tempo is shown only with a detected length, so fixing 4 bars drops the "@ 120.0". A free
    // length gives a phrase even when the sample has bars. Fractional roots go to the nearest
    // note, 59.6 to 60 and so C3, and a one-shot leaves out its key. Seconds and tempo keep one
    // decimal: 98.76 reads 98.8.
    return {
        { "two-bar loop, automatic length", sampleTier ({ 4.0, 2.0, 120.0 }), "2 bars @ 120.0" + dot + "unpitched" },
        { "length fixed by the user", sampleTier ({ 4.0, 2.0, 120.0 }, 4.0), "4 bars" + dot + "unpitched" },
        { "half bar", sampleTier ({ 1.0, 0.5, 0.0 }), "0.50 bars" + dot + "unpitched" },
        { "quarter bar fixed", sampleTier ({ 1.0, 0.0, 0.0 }, 0.25), "0.25 bars" + dot + "unpitched" },
        { "one bar", sampleTier ({ 2.0, 1.0, 0.0 }), "1 bar" + dot + "unpitched" },
        { "bar and a half", sampleTier ({ 3.0, 1.5, 0.0 }), "1.5 bars" + dot + "unpitched" },
        { "detected tempo with a fraction", sampleTier ({ 4.0, 2.0, 98.76 }), "2 bars @ 98.8" + dot + "unpitched" },
        { "tonal one-shot ignores its key", sampleTier ({ 0.5, 0.0, 0.0, 48.3f, 3, true }), "one-shot" + dot + "root C2" },
        { "free phrase with root and key",
          sampleTier ({ 3.24, 2.0, 120.0, 57.0f, 21 }, -1.0),
          "phrase 3.2 s" + dot + "root A2" + dot + "A minor" },
        { "phrase without bars", sampleTier ({ 1.25, 0.0, 0.0, -1.0f, 0 }), "phrase 1.3 s" + dot + "unpitched" + dot + "C major" },
        { "tier root wins over the sample's", sampleTier ({ 0.5, 0.0, 0.0, 48.0f, -1, true }, 0.0, 61), "one-shot" + dot + "root C#3" },
        { "root rounded up", sampleTier ({ 0.5, 0.0, 0.0, 59.6f, -1, true }), "one-shot" + dot + "root C3" },
        { "low root below octave zero", sampleTier ({ 0.5, 0.0, 0.0, -1.0f, -1, true }, 0.0, 20), "one-shot" + dot + "root G#-1" },
        { "loading shows the tier's current name", loading, "Analysing Old loop..." },
        { "the track itself", track, "The track itself" },
        { "missing file", missing, "Missing: kick.wav" },
        { "missing file named without a folder", missingByName, "Missing: kick.wav" },
        { "empty slot", Tier {}, "" },
    };
}

TEST (DescribeSource, ComposesLengthRootAndKey)
{
    for (const auto& c : describeCases())
    {
        SCOPED_TRACE (c.label);
        EXPECT_EQ (tier::describeSource (c.tier), c.expected);
    }
}

TEST (DescribeSource, NumbersKeepTheirPointUnderACommaLocale)
{
    // Declared outside the inner block so that the texts made under the German locale can be
    // compared after the block has closed.
    juce::String text, phrase;
    {
        TIER_REQUIRE_GERMAN_LOCALE (german);
        // The two calls cover the three kinds of number in a description: bars, tempo and seconds.
        // With a decimal comma they would read 1,5 and 98,8 and 3,2.
        text = tier::describeSource (sampleTier ({ 3.24, 1.5, 98.76 }));
        phrase = tier::describeSource (sampleTier ({ 3.24, 0.0, 0.0 }));
    }

    EXPECT_EQ (text, "1.5 bars @ 98.8" + dot + "unpitched");
    EXPECT_EQ (phrase, "phrase 3.2 s" + dot + "unpitched");
}

TEST (NoteNames, CountOctavesFromMiddleCAtThree)
{
    // The octave is the note divided by 12, less 2: 60 gives 3, and 20 gives -1 with remainder 8,
    // which is G#. The pair 23 and 24 checks the step from B-1 to C0, and black keys are named as
    // sharps.
    const std::vector<std::pair<int, const char*>> cases {
        { 60, "C3" }, { 48, "C2" }, { 36, "C1" }, { 57, "A2" }, { 61, "C#3" }, { 20, "G#-1" },
        { 23, "B-1" }, { 24, "C0" }, { 0, "C-2" }, { 127, "G8" }, { 70, "A#3" },
    };
    for (const auto& [note, name] : cases)
        EXPECT_EQ (tier::noteName (note), juce::String (name)) << note;
}

TEST (StatusTexts, ReadAsTheOperationsShowThem)
{
    namespace st = tier::status;
    const juce::String dash = juce::String::fromUTF8 ("  \xe2\x80\x94  ");
    // Tiers are passed counting from 0 and shown counting from 1. The argument order differs
    // between messages: tierLoaded takes the tier first, learnTierWritten the number of hits
    // first. A warning given to tierLoaded goes in front of the message, and an empty error falls
    // back to a general sentence.
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { st::initial(), "Drop a sample on a tier. It follows the guide." },
        { st::analysing ("beat.wav"), "Analysing beat.wav..." },
        { st::loadFailed (""), "Could not load the sample." },
        { st::loadFailed ("Cannot read beat.wav"), "Cannot read beat.wav" },
        { st::tierLoaded (0, "", "beat", "2 bars @ 120.0" + dot + "unpitched"),
          "Tier 1: beat" + dash + "2 bars @ 120.0" + dot + "unpitched" },
        { st::tierLoaded (3, "Only the first two minutes were loaded.", "long", "phrase 120.0 s" + dot + "unpitched"),
          "Only the first two minutes were loaded.  Tier 4: long" + dash + "phrase 120.0 s" + dot + "unpitched" },
        { st::trackItself (1), "Tier 2 is the track itself: it re-plays its own hits (transpose it with PITCH)." },
        { st::rhythmApplied (1, "Four on the floor"), "Tier 2 rhythm: Four on the floor" },
        { st::learnArmed(), "LEARN armed: listening to the guide from the next pattern start..." },
        { st::learnHeardNothing(),
          "LEARN heard nothing. Press play with the guide running (track audio or MIDI) and try again." },
        { st::learnTierWritten (3, 0), "LEARN: 3 hits written into tier 1's pattern. It now plays without the guide." },
        { st::learnTiersWritten (12), "LEARN: 12 hits heard -> tiers written. Press LEARN again for another take." },
        { st::guideMidiLoaded ("groove", 12), "Guide: \"groove\" (12 notes). The tiers follow it in time with the song." },
        { st::guideAudioLoaded ("drums", 9, "2 bars @ 120.0" + dot + "unpitched"),
          "Guide: drums (9 hits, 2 bars @ 120.0" + dot + "unpitched). The tiers follow it." },
        { st::guideWrongKind(), "Drop a MIDI or audio clip." },
        { st::cannotRead ("x.wav"), "Cannot read x.wav" },
        { st::noHitsFound ("pad.wav"), "No hits found in pad.wav." },
        { st::guideRemoved(), "Guide clip removed." },
        { st::invalidState(), "Invalid TIER state." },
    };
    for (const auto& [got, want] : cases)
        EXPECT_EQ (got, want);
}
} // namespace
