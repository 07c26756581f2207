/*
 * Checks how the processor's model turns into a "PROGRAM" value tree and back, including the
 * step-list text inside it. The first tests call the formatter and parser directly; the later ones
 * build a tree by hand or with writeProgram, pass it to readProgram and look at the tiers and the
 * store's model. Hand-built trees carry out-of-range, missing and non-finite values, so the
 * expected numbers spell out the reader's clamps and defaults. Samples are found through the
 * processor's cache by hash, from a path on disk, from audio stored in the tree or from a built-in
 * index, so a test that relies on the cache fills it before it reads.
 */
#include "processor/ModelTestSupport.h"

#include "analysis/SampleLoader.h"
#include "model/ProgramTree.h"
#include "processor/TierProcessor.h"

#include "support/GermanLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
// The comma goes between items and not after the last: ("a", 3) gives "a,a,a". This matters
// because an empty item is itself valid input to the step parser and would count as a step.
juce::String repeatItems (const juce::String& item, int count)
{
    juce::StringArray items;
    for (int i = 0; i < count; ++i)
        items.add (item);
    return items.joinIntoString (",");
}

juce::ValueTree tierElement (int source)
{
    juce::ValueTree t ("TIER");
    t.setProperty ("source", source, nullptr);
    return t;
}

// The index counts children of the given type, not positions in the program, because n++ runs only
// after the type matches. With no match the result is an invalid tree, whose properties read as
// void: a missing child fails a value check but passes a check that a property is absent.
juce::ValueTree childOf (const juce::ValueTree& program, const char* type, int index = 0)
{
    int n = 0;
    for (const auto& c : program)
        if (c.hasType (type) && n++ == index)
            return c;
    return {};
}

// Serves both as the hand-made sample's hash and as the "hash" attribute in the region test, so
// that a read can match the two in the cache.
constexpr const char* fileHash = "0123456789abcdef0123456789abcdef";

class ProgramTreeTest : public tiertest::ModelFixture
{
protected:
    /** A sample tier holding a hand-made sample that the processor's cache knows. */
    tier::SamplePtr putHandMadeSample (tier::TierProcessor& p, int slot, int frames = 48000)
    {
        auto made = tiertest::handMadeSample (fileHash, frames);
        made->path = "/nowhere/kick.wav";
        tier::SamplePtr s = made;
        p.cacheSample (s);
        // The lambda holds s and frames by reference, so it is valid only while this method runs.
        p.editTier (
            slot,
            [&] (tier::TierSlot& t)
            {
                t.kind = 1;
                t.sample = s;
                t.name = "kick";
                t.start = 0;
                t.end = frames;
            },
            false);
        return s;
    }
};
} // namespace

//==================================================================================================
TEST (StepListText, WritesEveryStepWithAPointWhateverTheLocale)
{
    // Under a decimal comma a locale-dependent formatter would write 0,800, and the comma is also
    // what separates the steps.
    TIER_REQUIRE_GERMAN_LOCALE (german);
    tier::StepArray steps {};
    // The fields are written in the order on, length, ratchets, velocity, semitones. A default
    // step is therefore off, one long, with one ratchet, velocity 0.8 and no transposition.
    EXPECT_EQ (tier::formatStepList (steps), repeatItems ("0:1:1:0.800:0", 64));

    steps[0] = { 1, 16, 4, 1.0f, -24 };
    steps[1] = { 1, 3, 2, 0.05f, 12 };
    // 0.8125 is exact in binary, so it lies precisely halfway between 0.812 and 0.813. The
    // expected text rounds it up, where a formatter that rounds ties to even would give 0.812.
    steps[2] = { 0, 1, 1, 0.8125f, 0 }; // three decimals
    const auto text = tier::formatStepList (steps);
    // The fourth item is a step the test did not set; it shows that the edits before it did not
    // shift the list.
    EXPECT_TRUE (text.startsWith ("1:16:4:1.000:-24,1:3:2:0.050:12,0:1:1:0.813:0,0:1:1:0.800:0")) << text;
}

TEST (StepListText, ReadsAndClampsEveryField)
{
    TIER_REQUIRE_GERMAN_LOCALE (german); // a point is read as a point under a decimal-comma locale too
    struct Case
    {
        juce::String text;
        int index;
        tier::Step expected;
    };
    // The rows fix the ranges: length 1 to 16, ratchets 1 to 4, velocity 0.05 to 1 and semitones
    // -24 to 24. A given item and an absent one differ: an empty item reads as zeros that are then
    // clamped, so its velocity is 0.05, while a step with no item at all gets the default 0.8.
    const Case cases[] = {
        { "1:20:9:2:-40", 0, { 1, 16, 4, 1.0f, -24 } },         // every field clamped
        { "1", 0, { 1, 1, 1, 0.05f, 0 } },                       // missing fields count as 0
        { "1:2:3:0.500:7", 0, { 1, 2, 3, 0.5f, 7 } },
        { "0:1:1:0.800:0,1:4:2:0.650:-5", 1, { 1, 4, 2, 0.65f, -5 } },
        { ",,1:1:1:0.9:0", 0, { 0, 1, 1, 0.05f, 0 } },            // an empty item
        { ",,1:1:1:0.9:0", 2, { 1, 1, 1, 0.9f, 0 } },
        { "1:99999999999999:1:1:99999999999", 0, { 1, 16, 1, 1.0f, 24 } }, // no overflow
        { "1:1:1:nan:0", 0, { 1, 1, 1, 0.05f, 0 } },              // not a finite number
        { "1:1:1:inf:0", 0, { 1, 1, 1, 0.05f, 0 } },
        { "x:y:z", 0, { 0, 1, 1, 0.05f, 0 } },
        { "", 0, { 0, 1, 1, 0.8f, 0 } },                          // no text: default steps
        { "1:1:1:0.7", 5, { 0, 1, 1, 0.8f, 0 } },                 // items not given stay default
    };
    for (const auto& c : cases)
    {
        tier::StepArray steps {};
        // These values differ from the default step in all five fields, so a step the parser
        // failed to reset would show in the rows that expect defaults.
        steps.fill ({ 1, 9, 3, 0.3f, 5 }); // whatever was there is reset
        tier::parseStepList (c.text, steps.data());
        const auto& s = steps[(size_t) c.index];
        EXPECT_EQ (s.on, c.expected.on) << c.text;
        EXPECT_EQ (s.length, c.expected.length) << c.text;
        EXPECT_EQ (s.ratchets, c.expected.ratchets) << c.text;
        EXPECT_FLOAT_EQ (s.velocity, c.expected.velocity) << c.text;
        EXPECT_EQ (s.semitones, c.expected.semitones) << c.text;
    }

    // Seventy items fill 64 steps; the rest are ignored.
    tier::StepArray steps {};
    // The parser receives a bare pointer without a size, so it has to stop at 64 by itself; a 65th
    // step would be written past the end of the array.
    tier::parseStepList (repeatItems ("1:2:1:0.500:0", 70), steps.data());
    for (const auto& s : steps)
        EXPECT_EQ (s.length, 2);
}

//==================================================================================================
TEST_F (ProgramTreeTest, WrittenTreeHasTheDocumentedShape)
{
    tier::TierProcessor p (false, false);
    putHandMadeSample (p, 1);
    p.editTier (
        1,
        [] (tier::TierSlot& t) {
            t.slices = { 0, 1200, 2400 };
        },
        false);

    const auto tree = p.writeProgram (true);
    ASSERT_TRUE (tree.hasType ("PROGRAM"));
    EXPECT_EQ ((int) tree["stepsPerBar"], 16);
    EXPECT_EQ ((int) tree["length"], 16);
    // Start, end and slices are frame numbers, so the tree also carries the rate they refer to.
    // The reader needs it to rescale them for a processor running at another rate.
    EXPECT_DOUBLE_EQ ((double) tree["rate"], 48000.0);

    juce::StringArray types;
    for (const auto& c : tree)
        types.add (c.getType().toString());
    // The five tiers come first, in slot order. The tests below rely on this when they take
    // getChild (0) or getChild (1) as a tier.
    EXPECT_EQ (types.joinIntoString (" "), "TIER TIER TIER TIER TIER FILL RECIPE CLIP");

    // An empty tier still writes its slices and steps, but leaves out the hash and path attributes
    // altogether instead of writing them empty.
    const auto empty = childOf (tree, "TIER", 0);
    EXPECT_EQ (empty["slices"].toString(), "");
    EXPECT_EQ (empty["steps"].toString(), repeatItems ("0:1:1:0.800:0", 64));
    EXPECT_FALSE (empty.hasProperty ("hash"));
    EXPECT_FALSE (empty.hasProperty ("path"));

    const auto sample = childOf (tree, "TIER", 1);
    EXPECT_EQ (sample["hash"].toString(), fileHash);
    EXPECT_EQ (sample["path"].toString(), "/nowhere/kick.wav");
    EXPECT_FALSE (sample.hasProperty ("audio")); // the hand-made sample has no FLAC copy
    EXPECT_EQ (sample["slices"].toString(), "0,1200,2400");

    juce::StringArray tierProps;
    for (int i = 0; i < sample.getNumProperties(); ++i)
        tierProps.add (sample.getPropertyName (i).toString());
    // Compares the whole list, so an added, removed, renamed or reordered attribute fails here.
    // Such a change has to be made in the reader as well, or the value is lost on the next load.
    EXPECT_EQ (tierProps.joinIntoString (" "),
               "source builtin name hash path start end bars root sliceMode sliceSense slices steps");

    EXPECT_EQ ((int) childOf (tree, "FILL")["count"], 4);
    EXPECT_EQ (childOf (tree, "FILL").getNumChildren(), 4);
    EXPECT_EQ ((int) childOf (tree, "RECIPE")["count"], 0);
    EXPECT_DOUBLE_EQ ((double) childOf (tree, "CLIP")["length"], 4.0);
}

TEST_F (ProgramTreeTest, ReadClampsAndDefaultsOutsideInput)
{
    tier::TierProcessor p (false, false);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    struct HeaderCase
    {
        juce::var stepsPerBar, length;
        int expectedStepsPerBar, expectedLength;
    };
    // The steps per bar are clamped to 4 to 32 and the length to 1 to 64: 3 and 0 become 4 and 1,
    // while 48 and 100 become 32 and 64. A missing or non-finite value takes the default 16 and is
    // not clamped to an end of the range, so an infinite length gives 16 and not 64.
    const HeaderCase headers[] = {
        { 3, 0, 4, 1 },
        { 48, 100, 32, 64 },
        { 20, 17, 20, 17 },
        { juce::var(), juce::var(), 16, 16 }, // missing
        { nan, inf, 16, 16 },                 // not finite counts as missing
        { "12", "8", 12, 8 },                 // text converts as a var converts it
    };
    for (const auto& h : headers)
    {
        juce::ValueTree program ("PROGRAM");
        // A void var stands for an attribute that is left out; setting it would create the
        // property with a void value instead.
        if (! h.stepsPerBar.isVoid())
            program.setProperty ("stepsPerBar", h.stepsPerBar, nullptr);
        if (! h.length.isVoid())
            program.setProperty ("length", h.length, nullptr);
        p.readProgram (program);
        const auto pattern = p.store.copyModel().pattern;
        EXPECT_EQ (pattern.stepsPerBar, h.expectedStepsPerBar) << h.stepsPerBar.toString();
        EXPECT_EQ (pattern.length, h.expectedLength) << h.length.toString();
    }

    // FILL, RECIPE and CLIP.
    juce::ValueTree program ("PROGRAM");
    juce::ValueTree fill ("FILL");
    // The count is larger than the three segments that follow. The fill program keeps the 8 and
    // the segments not given read as op 0.
    fill.setProperty ("count", 8, nullptr);
    for (int i = 0; i < 3; ++i)
    {
        juce::ValueTree seg ("SEG");
        // The ops are 3, 3 and 40. The last is clamped to 11, the highest op the reader lets
        // through.
        seg.setProperty ("op", i == 2 ? 40 : 3, nullptr);
        // The middle segment gets a NaN, which reads as 0, while its neighbours keep their 0.5.
        seg.setProperty ("a", i == 1 ? juce::var (nan) : juce::var (0.5), nullptr);
        seg.setProperty ("b", 2.0, nullptr);
        fill.appendChild (seg, nullptr);
    }
    program.appendChild (fill, nullptr);

    juce::ValueTree recipe ("RECIPE");
    // Here too the count exceeds the children, but the outcome differs from the fill: the recipe's
    // count drops to the two rules present.
    recipe.setProperty ("count", 4, nullptr);
    for (int i = 0; i < 2; ++i)
    {
        juce::ValueTree rule ("RULE");
        rule.setProperty ("semis", 7, nullptr);
        rule.setProperty ("level", 0.9, nullptr);
        rule.setProperty ("tape", true, nullptr);
        recipe.appendChild (rule, nullptr);
    }
    program.appendChild (recipe, nullptr);

    juce::ValueTree clip ("CLIP");
    clip.setProperty ("length", 9999.0, nullptr);
    clip.setProperty ("name", "groove", nullptr);
    // The parameters are vars, so integers, doubles, NaN and infinity reach the tree with the type
    // they were given.
    const auto note = [] (juce::var beat, juce::var duration, juce::var pitch, juce::var velocity) {
        juce::ValueTree n ("NOTE");
        n.setProperty ("beat", beat, nullptr);
        n.setProperty ("duration", duration, nullptr);
        n.setProperty ("pitch", pitch, nullptr);
        n.setProperty ("velocity", velocity, nullptr);
        return n;
    };
    clip.appendChild (note (0.0, 0.5, 200, 0.0), nullptr);  // pitch 128, velocity 0.01
    clip.appendChild (note (1.0, 0.0, 60, 0.5), nullptr);   // no duration: dropped
    clip.appendChild (note (nan, 0.5, 60, 0.5), nullptr);   // no finite beat: dropped
    clip.appendChild (note (2.0, inf, 60, 0.5), nullptr);   // no finite duration: dropped
    clip.appendChild (note (3.0, 0.25, -4, 7.0), nullptr);  // pitch 0, velocity 1
    // Two of the five notes above survive, so 1502 usable notes compete for 1024 places. Dropped
    // notes take up no place: if the limit counted the notes read, three of the first 1024 would
    // be lost and 1021 would remain.
    for (int i = 0; i < 1500; ++i)
        clip.appendChild (note (4.0 + i, 0.5, 60, 0.5), nullptr);
    program.appendChild (clip, nullptr);

    // The header loop above has already changed this store, so the check uses the difference and
    // not the count itself.
    const auto before = p.store.changeCount();
    p.readProgram (program);
    EXPECT_EQ (p.store.changeCount() - before, 2u);
    EXPECT_TRUE (p.renderHandover.snapshotWaiting()); // a new snapshot and clip table wait for the
    EXPECT_TRUE (p.renderHandover.tableWaiting());    // audio thread (none runs in this test)

    const auto model = p.store.copyModel();
    EXPECT_EQ (model.fillProgram.count, 8);
    EXPECT_EQ (model.fillProgram.segments[0].op, 3);
    EXPECT_FLOAT_EQ (model.fillProgram.segments[0].a, 0.5f);
    EXPECT_FLOAT_EQ (model.fillProgram.segments[1].a, 0.0f);
    EXPECT_EQ (model.fillProgram.segments[2].op, 11);
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ (model.fillProgram.segments[(size_t) i].op, 0);

    EXPECT_EQ (model.recipe.count, 2);
    EXPECT_EQ (model.recipe.rules[0].semis, 7);
    EXPECT_EQ (model.recipe.rules[0].select, 0); // a missing attribute reads as 0, not the default
    EXPECT_FLOAT_EQ (model.recipe.rules[1].level, 0.9f);
    EXPECT_TRUE (model.recipe.rules[1].tape);
    EXPECT_FALSE (model.recipe.rules[1].reverse);

    EXPECT_DOUBLE_EQ (model.guideClip.lengthBeats, 4096.0);
    EXPECT_EQ (model.guideClip.name, "groove");
    ASSERT_EQ (model.guideClip.notes.size(), 1024u);
    EXPECT_EQ (model.guideClip.notes[0].note, 128);
    EXPECT_FLOAT_EQ (model.guideClip.notes[0].velocity, 0.01f);
    // This is the fifth note given; it moves up to index 1 because the three between were dropped,
    // and the order of the rest is kept.
    EXPECT_DOUBLE_EQ (model.guideClip.notes[1].beat, 3.0);
    EXPECT_EQ (model.guideClip.notes[1].note, 0);
    EXPECT_FLOAT_EQ (model.guideClip.notes[1].velocity, 1.0f);
}

TEST_F (ProgramTreeTest, LanesTiersAndTheInstrumentBuild)
{
    tier::TierProcessor effect (false, false);
    // The second constructor argument selects the instrument build, in which a tier of kind 2, the
    // track itself, is not available.
    tier::TierProcessor instrument (false, true);

    juce::ValueTree lanes ("PROGRAM");
    for (int i = 0; i < 5; ++i)
    {
        juce::ValueTree lane ("LANE");
        // Lane i holds two active steps of length i + 1, so the length tells which lane a tier's
        // steps came from. Lane 2, for example, gives "1:3:1:0.800:0" twice.
        lane.setProperty ("steps", repeatItems ("1:" + juce::String (i + 1) + ":1:0.800:0", 2), nullptr);
        lanes.appendChild (lane, nullptr);
    }
    effect.readProgram (lanes);
    for (int i = 0; i < 4; ++i)
    {
        const auto t = effect.getTier (i);
        EXPECT_EQ (t.kind, 0);
        EXPECT_EQ (t.steps[1].length, i + 1);
        // The lane's text has two items, so the third step falls back to the default, which is
        // off.
        EXPECT_EQ (t.steps[2].on, 0);
    }
    EXPECT_EQ (effect.getTier (4).steps[0].on, 0); // a fifth lane is ignored

    juce::ValueTree tiers ("PROGRAM");
    for (int i = 0; i < 6; ++i)
    {
        auto t = tierElement (2);
        t.setProperty ("name", "T" + juce::String (i), nullptr);
        tiers.appendChild (t, nullptr);
    }
    effect.readProgram (tiers);
    instrument.readProgram (tiers);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (effect.getTier (i).kind, 2);
        EXPECT_EQ (effect.getTier (i).name, "T" + juce::String (i)); // the sixth "TIER" is ignored
        EXPECT_EQ (instrument.getTier (i).kind, 0);                   // no track tiers in the instrument
    }
}

TEST_F (ProgramTreeTest, RegionsRescaleClampAndSurviveAMissingSource)
{
    tier::TierProcessor p (false, false);
    auto kept = tiertest::handMadeSample (fileHash, 48000);
    tier::SamplePtr sample = kept;
    // The trees below give a hash but no path, so this cache entry is the one place the sample can
    // come from.
    p.cacheSample (sample);

    struct Case
    {
        juce::var rate;
        int start, end;
        juce::String slices;
        int expectedStart, expectedEnd;
        std::vector<int> expectedSlices;
    };
    // In the first row the factor is about 1.0884, and 2000 gives 2176.87, which is rounded to
    // 2177 and not cut off. The empty slice item is skipped, -5 is clamped to 0 and 99999 to
    // 47999, the last frame, whereas an end may equal the frame count of 48000. Slices keep the
    // order given and may lie outside the region. An end of 0 is stored as 0 and stands for the
    // end of the sample.
    const Case cases[] = {
        { 44100.0, 1000, 5000, "1000,,2000,-5,99999", 1088, 5442, { 1088, 2177, 0, 47999 } }, // scaled by 48000/44100
        { 1000.0, 1000, 5000, "3000", 1000, 5000, { 3000 } }, // a rate of 1000 or less: unscaled
        { juce::var(), 100, 105, "", 0, 48000, {} }, // end <= start + 8: whole sample
        { 48000.0, 0, 0, "", 0, 48000, {} },
        { 48000.0, 60000, 90000, "", 0, 48000, {} }, // end <= start + 8 after the clamp
        { 48000.0, 47000, 90000, "", 47000, 48000, {} },
        { 48000.0, 12345, 0, "", 12345, 0, {} }, // end 0 after the start: to the sample's end
        { 48000.0, 47995, 0, "", 0, 48000, {} }, // to the end, but 8 frames or less of it left
        { 48000.0, 20000, 100, "", 0, 48000, {} }, // an end before the start: whole sample
    };
    for (const auto& c : cases)
    {
        juce::ValueTree program ("PROGRAM");
        if (! c.rate.isVoid())
            program.setProperty ("rate", c.rate, nullptr);
        auto t = tierElement (1);
        t.setProperty ("hash", fileHash, nullptr);
        t.setProperty ("start", c.start, nullptr);
        t.setProperty ("end", c.end, nullptr);
        t.setProperty ("slices", c.slices, nullptr);
        program.appendChild (t, nullptr);
        p.readProgram (program);

        const auto got = p.getTier (0);
        // Compares pointers: the tier has to share the cached object, not hold an equal copy. It
        // stops the test on failure because the expected regions are worked out for this sample's
        // 48000 frames.
        ASSERT_EQ (got.sample, sample);
        EXPECT_EQ (got.start, c.expectedStart) << c.start;
        EXPECT_EQ (got.end, c.expectedEnd) << c.end;
        EXPECT_EQ (got.slices, std::vector<std::int32_t> (c.expectedSlices.begin(), c.expectedSlices.end()))
            << c.slices;
    }

    // A source that cannot be found keeps its path, region and slices, so a save while the drive
    // is offline writes them back unchanged.
    juce::ValueTree program ("PROGRAM");
    auto missing = tierElement (1);
    missing.setProperty ("name", "snare", nullptr);
    // The hash matches nothing in the cache and the path does not exist, so both ways to the
    // source fail.
    missing.setProperty ("hash", "ffffffffffffffffffffffffffffffff", nullptr);
    missing.setProperty ("path", "/offline/drive/snare.wav", nullptr);
    missing.setProperty ("start", 1200, nullptr);
    missing.setProperty ("end", 9600, nullptr);
    missing.setProperty ("sliceMode", 5, nullptr);
    missing.setProperty ("slices", "1200,3000", nullptr);
    program.appendChild (missing, nullptr);
    p.readProgram (program);

    const auto got = p.getTier (0);
    // The kind stays 1 although the sample is null. Code that handles a sample tier therefore has
    // to check the sample too, and the kind tells a missing source from an empty tier.
    EXPECT_EQ (got.kind, 1);
    EXPECT_EQ (got.sample, nullptr);
    EXPECT_EQ (got.path, "/offline/drive/snare.wav");
    EXPECT_EQ (got.start, 1200);
    EXPECT_EQ (got.end, 9600);
    EXPECT_EQ (got.slices, (std::vector<std::int32_t> { 1200, 3000 }));
    const auto rewritten = childOf (p.writeProgram (false), "TIER", 0);
    for (const char* id : { "source", "name", "path", "start", "end", "sliceMode", "slices" })
        EXPECT_EQ (rewritten[id], missing[id]) << id;
}

TEST_F (ProgramTreeTest, PathsFromOutsideOpenOnlyRegularAudioFiles)
{
    tier::TierProcessor p (false, false);
    const auto real = oneShotWav ("real.wav");
    // A folder whose name ends in an audio extension passes a check of the name, so the reader
    // also has to look at what the path refers to.
    const auto folderNamedWav = folder.getChildFile ("dir.wav");
    ASSERT_TRUE (folderNamedWav.createDirectory().wasOk());
    const auto textFile = folder.getChildFile ("real.txt");
    ASSERT_TRUE (real.copyFileTo (textFile));

    struct Case
    {
        juce::String path;
        bool found;
    };
    // "/dev/zero" can be opened but never ends, so a reader that tried to load it whole would not
    // finish. The row that succeeds comes first, which means the next one also shows that a failed
    // source clears the sample an earlier read left in the tier.
    const Case cases[] = {
        { real.getFullPathName(), true },
        { textFile.getFullPathName(), false },     // audio bytes, but not an audio extension
        { folderNamedWav.getFullPathName(), false },
        { "/dev/zero", false },
        { "relative/real.wav", false },             // neither "/" nor "~"
        { folder.getChildFile ("gone.wav").getFullPathName(), false },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree program ("PROGRAM");
        auto t = tierElement (1);
        t.setProperty ("name", "x", nullptr);
        t.setProperty ("path", c.path, nullptr);
        program.appendChild (t, nullptr);
        p.readProgram (program);
        const auto got = p.getTier (0);
        EXPECT_EQ (got.sample != nullptr, c.found) << c.path;
        EXPECT_EQ (got.kind, 1) << c.path;
        // The slot's own path is filled when the source was not found and holds the text exactly
        // as given, ready to be written back. With a sample present it is empty, and the path
        // written is the sample's own.
        EXPECT_EQ (got.path, c.found ? juce::String() : c.path) << c.path;
    }
}

TEST_F (ProgramTreeTest, RoundTripWithAndWithoutAudioUnderAGermanLocale)
{
    TIER_REQUIRE_GERMAN_LOCALE (german);

    const auto wav = oneShotWav ("tone.wav", 440.0, 0.5);
    juce::String message;
    auto loaded = tier::loadSampleFile (wav, message, 48000.0, 120.0);
    ASSERT_NE (loaded, nullptr) << message;
    // The tree can carry audio only if the sample has a FLAC copy; without one the "audio" checks
    // below would fail for a reason unrelated to the round trip.
    ASSERT_GT (loaded->flacData.getSize(), 0u);
    tier::SamplePtr sample = loaded;

    tier::TierProcessor source (false, false);
    source.assignSource (0, sample, true, {});
    source.loadBuiltin (1, 11); // a tempo-synced built-in sound
    source.editTier (
        0,
        [] (tier::TierSlot& t)
        {
            // The velocity has four decimals but the step text keeps three, so the first read
            // changes 0.4567 to 0.457. For this reason the test compares written trees and not the
            // models behind them.
            t.steps[3] = { 1, 2, 3, 0.4567f, -7 };
            t.start = 480;
            t.end = 12000;
            t.sliceSense = 0.3f;
            t.bars = -1.0;
            t.root = 45;
            t.slices = { 480, 2400, 7000 };
        },
        false);
    source.editTier (
        3,
        [] (tier::TierSlot& t)
        {
            t.kind = 2;
            t.name = "TRACK";
            t.start = 77; // a track tier keeps the region its sample had
            t.end = 9999;
        },
        false);
    source.editPattern (
        [] (tier::Pattern& pat, std::array<tier::TierSlot, 5>&, tier::FillProgram& fill)
        {
            pat.stepsPerBar = 12;
            pat.length = 24;
            fill.count = 3;
            fill.segments[1] = { 9, 1234.5f, 0.25f };
        },
        false);
    // Goes to the store directly, since the recipe and the guide clip are not among the arguments
    // that editPattern hands to its lambda.
    source.store.modify (
        [] (tier::Model& m)
        {
            m.recipe.count = 2;
            m.recipe.rules[1].pan = -0.3f;
            m.recipe.rules[1].reverse = true;
            m.guideClip.name = "clip";
            m.guideClip.lengthBeats = 8.0;
            m.guideClip.notes.push_back ({ 0.5, 0.25, 0.7f, 1.0f, 64, 1, 1, false });
        });

    // The second pass starts from the state the first one read back. Its "audio" check therefore
    // also shows that a read without stored audio still found the cached sample with its FLAC
    // copy.
    for (const bool withAudio : { false, true })
    {
        const auto first = source.writeProgram (withAudio);
        // The hash of a tempo-synced sound goes on after the index, unlike the plain "builtin:1"
        // in the next test, so the check covers just the start.
        EXPECT_EQ (first.getChild (1)["hash"].toString().startsWith ("builtin:11:"), true);
        EXPECT_FALSE (first.getChild (1).hasProperty ("audio")); // never for a built-in sound
        EXPECT_EQ (first.getChild (0).hasProperty ("audio"), withAudio);

        // Read back into the same processor (the cache finds the samples) ...
        source.readProgram (first);
        EXPECT_TRUE (source.writeProgram (withAudio).isEquivalentTo (first)) << (withAudio ? "with audio" : "without");

        // ... and into a fresh one, whose cache is empty: with audio the stored bytes decode.
        if (withAudio)
        {
            tier::TierProcessor fresh (false, false);
            fresh.readProgram (first);
            const auto second = fresh.writeProgram (true);
            EXPECT_TRUE (second.isEquivalentTo (first)) << second.toXmlString() << "\n---\n" << first.toXmlString();
            // The fresh processor has to hold a sample object of its own; the same pointer would
            // mean that the two share one.
            EXPECT_NE (fresh.getTier (0).sample.get(), sample.get());
        }
    }

    const auto xmlSteps = source.writeProgram (false).getChild (0)["steps"].toString();
    EXPECT_TRUE (xmlSteps.contains ("1:2:3:0.457:-7")) << xmlSteps;
}

TEST_F (ProgramTreeTest, BuiltInTiersAreMadeAgainAndNeverStoreAudio)
{
    tier::TierProcessor p (false, false);
    p.loadBuiltin (0, 1); // "Rim"
    const auto t = p.getTier (0);
    ASSERT_NE (t.sample, nullptr);
    EXPECT_EQ (t.builtin, 1);
    // A plain built-in sound's hash consists of its index alone. The sound can be made again from
    // that index, so the tree written below has no audio even though it was asked for.
    EXPECT_EQ (t.sample->hash, "builtin:1");

    const auto tree = p.writeProgram (true);
    const auto element = childOf (tree, "TIER", 0);
    EXPECT_EQ (element["hash"].toString(), "builtin:1");
    EXPECT_EQ (element["path"].toString(), "");
    EXPECT_FALSE (element.hasProperty ("audio"));

    // An index outside the table empties the tier.
    auto broken = tree.createCopy();
    // The copy is needed because a ValueTree refers to shared data, and a plain assignment would
    // change the tree as well. The hash still says "builtin:1", so the result also shows that a
    // cached sample with that hash does not stand in for an invalid index.
    broken.getChild (0).setProperty ("builtin", 14, nullptr);
    p.readProgram (broken);
    // Unlike a file that cannot be found, which leaves the kind at 1, a bad index gives an empty
    // tier. The read also has to remove the sound that loadBuiltin put there.
    EXPECT_EQ (p.getTier (0).kind, 0);
    EXPECT_EQ (p.getTier (0).sample, nullptr);
}
