/*
 * Saves a processor's state to bytes, restores it into the same or another processor and compares
 * what came back. The bytes are a binary ValueTree of type TIER_STATE with a PARAMS and a PROGRAM
 * child; tests take them as saved, edit the tree, or write the stream by hand to reach the
 * refusals. A successful restore leaves the status text alone, while a refusal or an old session
 * replaces it, so several tests set a marker status first. The same bytes in the user's default
 * file feed the constructor, and the later tests follow audio embedded in the state.
 */
#include "processor/ProcessorFixture.h"

#include "presets/FactoryLibrary.h"
#include "presets/HostState.h"
#include "presets/StateBytes.h"
#include "processor/ModelTestSupport.h"
#include "processor/TierProcessor.h"
#include "support/PipeWatch.h"

#include <algorithm>
#include <filesystem>
#include <memory>

namespace
{
class HostStateTest : public tiertest::ProcessorFixture
{
protected:
    static juce::MemoryBlock bytesOf (const juce::ValueTree& tree) { return tiertest::bytesOf (tree); }

    static juce::MemoryBlock save (tier::TierProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    static void restore (tier::TierProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    static juce::String presetNameOf (tier::TierProcessor& p) { return p.store.getPresetName(); }

    /** Puts every parameter at a value away from its default, spread across each range. */
    static void scramble (tier::TierProcessor& p)
    {
        const auto& params = p.getParameters();
        for (int i = 0; i < params.size(); ++i)
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
            // Steps of 0.29 wrapped at 1 give neighbours different fractions: 0.37, 0.66, 0.95,
            // then 1.24 becomes 0.24.
            float normalised = std::fmod (0.37f + 0.29f * (float) i, 1.0f);
            // Compared in real units because a stepped parameter snaps. For a switch that is on by
            // default, 0.66 snaps back to on, so the mirrored 0.34 is used and the switch really
            // changes.
            if (std::abs (ranged->convertFrom0to1 (normalised) - ranged->convertFrom0to1 (ranged->getDefaultValue()))
                < 1e-3f)
                normalised = 1.0f - normalised;
            ranged->setValueNotifyingHost (normalised);
        }
    }
};
} // namespace

TEST_F (HostStateTest, EveryParameterAndThePresetIdentitySurviveSaveAndRestore)
{
    for (bool instrument : { false, true })
    {
        SCOPED_TRACE (instrument);
        tier::TierProcessor source (false, instrument);
        scramble (source);
        source.store.setFactoryIndex (17);
        source.store.setUserPreset (true);
        source.store.setPresetName (juce::String::fromUTF8 ("My Beat \xc2\xb7 2"));
        source.store.modify (
            [] (tier::Model& m)
            {
                m.pattern.length = 32;
                m.tiers[1].steps[5].on = 1;
            });
        const auto state = save (source);

        // Built with the defaults, so it starts from another preset than the source and equal
        // values have to come from the state.
        tier::TierProcessor target (true, instrument);
        const auto statusBefore = target.getStatus();
        restore (target, state);

        const auto& a = source.getParameters();
        const auto& b = target.getParameters();
        ASSERT_EQ (a.size(), b.size());
        for (int i = 0; i < a.size(); ++i)
        {
            auto* pa = dynamic_cast<juce::RangedAudioParameter*> (a[i]);
            SCOPED_TRACE (pa->getParameterID().toStdString());
            // mode is the one parameter the instrument does not take from the state. The source
            // must hold a non-zero value here, or the 0 found in the target would prove nothing.
            if (instrument && pa->getParameterID() == "mode")
            {
                // The instrument plays on the TIERS page only, whatever page the state was on.
                EXPECT_NE (source.getParameterValue ("mode"), 0.0f);
                EXPECT_EQ (target.getParameterValue ("mode"), 0.0f);
                continue;
            }
            EXPECT_FLOAT_EQ (target.getParameterValue (pa->getParameterID()),
                             source.getParameterValue (pa->getParameterID()));
            EXPECT_EQ (b[i]->getCurrentValueAsText(), a[i]->getCurrentValueAsText());
        }
        EXPECT_EQ (target.store.getFactoryIndex(), 17);
        EXPECT_TRUE (target.store.isUserPreset());
        EXPECT_EQ (presetNameOf (target), juce::String::fromUTF8 ("My Beat \xc2\xb7 2"));
        EXPECT_EQ (target.getTier (1).steps[5].on, 1);
        EXPECT_EQ (target.store.copyModel().pattern.length, 32);
        // A successful restore leaves nothing to undo and says nothing.
        EXPECT_FALSE (target.store.undoManager().canUndo());
        EXPECT_EQ (target.getStatus(), statusBefore);
    }
}

TEST_F (HostStateTest, ARestoreAfterAHostRandomisedReadsBackTheStoredValues)
{
    // A host validator's round: save, move every parameter to a host-chosen fraction, restore.
    // Each fraction lands on the same side of one half as the stored value (or the same step),
    // which is the case the parameter tree's own restore skips.
    tier::TierProcessor p (false, false);
    scramble (p);
    const auto state = save (p);

    const auto& params = p.getParameters();
    // The fractions are recomputed from the plain values. A switch scrambled to 0.66 counts as on,
    // so it is held here as 1, and the loop below demands exactly that 1 back.
    std::vector<float> stored;
    for (auto* parameter : params)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        stored.push_back (ranged->convertTo0to1 (p.getParameterValue (ranged->getParameterID())));
    }

    // One tiny shift and two of nearly a quarter. From 0 or 1 even the large ones stay on the same
    // side of one half: 0 + 0.246 = 0.246 and 1 - 0.246 = 0.754.
    for (float offset : { 0.004f, 0.246f, -0.246f })
    {
        SCOPED_TRACE (offset);
        for (int i = 0; i < params.size(); ++i)
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
            const float near = std::clamp (stored[(size_t) i] + offset, 0.0f, 1.0f);
            const bool sameSide = (near > 0.5f) == (stored[(size_t) i] > 0.5f);
            // A switch that would cross over has its stored value pulled towards the middle
            // instead: 0 becomes 0.25 and 1 becomes 0.75.
            ranged->setValueNotifyingHost (ranged->isBoolean() && !sameSide ? stored[(size_t) i] * 0.5f + 0.25f : near);
        }
        restore (p, state);

        for (int i = 0; i < params.size(); ++i)
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
            SCOPED_TRACE (ranged->getParameterID().toStdString());
            // Exact equality, because a restore that left the host's fraction in place could be
            // off by as little as 0.004.
            EXPECT_EQ (ranged->getValue(), stored[(size_t) i]);
            if (ranged->isBoolean())
            {
                EXPECT_TRUE (ranged->getValue() == 0.0f || ranged->getValue() == 1.0f) << ranged->getValue();
            }
        }
    }
}

TEST_F (HostStateTest, SavedTreeLayout)
{
    tier::TierProcessor p (false, false);
    const auto block = save (p);
    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    ASSERT_TRUE (tree.hasType ("TIER_STATE"));
    // The first four properties are checked by position as well as by name, so reordering them
    // fails the test; more may follow them.
    ASSERT_GE (tree.getNumProperties(), 4);
    EXPECT_EQ (tree.getPropertyName (0).toString(), "version");
    EXPECT_EQ (tree.getPropertyName (1).toString(), "preset");
    EXPECT_EQ (tree.getPropertyName (2).toString(), "userPreset");
    EXPECT_EQ (tree.getPropertyName (3).toString(), "factory");
    EXPECT_EQ ((int) tree.getProperty ("version"), 3);
    EXPECT_EQ (tree.getProperty ("preset").toString(), "INIT");

    ASSERT_EQ (tree.getNumChildren(), 2);
    EXPECT_TRUE (tree.getChild (1).hasType ("PROGRAM"));
    const auto params = tree.getChild (0);
    ASSERT_TRUE (params.hasType ("PARAMS"));
    // One child for each parameter, so adding or removing a parameter changes this number.
    EXPECT_EQ (params.getNumChildren(), 111);
    // Found by id, not by position. The value read is that of output, which is 0 in a processor
    // built without the defaults.
    const auto mix = params.getChildWithProperty ("id", "output");
    ASSERT_TRUE (mix.isValid());
    EXPECT_TRUE (mix.hasType ("PARAM"));
    EXPECT_FLOAT_EQ ((float) mix.getProperty ("value"), 0.0f);
}

TEST_F (HostStateTest, RefusedAndOlderStates)
{
    // One input and the status it must produce. The text also picks the outcome checked below: a
    // status that starts with Old means the processor was reset to INIT, otherwise its preset and
    // mix must be as they were.
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        const char* status;
    };

    // A well-formed tree of the wrong type. PROGRAM belongs inside a TIER_STATE, so on its own it
    // is refused just like bytes that hold no tree.
    juce::ValueTree lonelyProgram ("PROGRAM");
    lonelyProgram.setProperty ("length", 16, nullptr);
    juce::ValueTree versionOne ("TIER_STATE");
    versionOne.setProperty ("version", 1, nullptr);
    juce::ValueTree noVersion ("TIER_STATE");
    noVersion.setProperty ("preset", "Old", nullptr);
    const char garbage[] = "\x07\x01\x02 not a tree at all";

    const std::vector<Case> cases {
        { "bytes that hold no tree", juce::MemoryBlock (garbage, sizeof (garbage)), "Unknown state." },
        { "a lone PROGRAM tree", bytesOf (lonelyProgram), "Unknown state." },
        { "version 1", bytesOf (versionOne), "Old TIER instrument session: started from INIT." },
        { "no version", bytesOf (noVersion), "Old TIER instrument session: started from INIT." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        tier::TierProcessor p (false, false);
        p.setParameterValue ("mix", 0.3f);
        p.setParameterValue ("t1on", 1.0f);
        p.loadFactoryPreset (41);
        // Set again after the load, which may overwrite it: the refused cases need 0.3 in place
        // right before the restore.
        p.setParameterValue ("mix", 0.3f);
        const auto counter = p.store.changeCount();
        restore (p, c.bytes);
        EXPECT_EQ (p.getStatus(), c.status);
        // The count must rise even for a refused state, where the preset and mix stay and the
        // status changes.
        EXPECT_GT (p.store.changeCount(), counter);
        if (juce::String (c.status).startsWith ("Old"))
        {
            EXPECT_EQ (presetNameOf (p), "INIT");
            EXPECT_EQ (p.getParameterValue ("t1on"), 0.0f);
            EXPECT_FLOAT_EQ (p.getParameterValue ("mix"), 1.0f);
        }
        else
        {
            EXPECT_EQ (presetNameOf (p), tier::factoryPresets()[41].name);
            EXPECT_FLOAT_EQ (p.getParameterValue ("mix"), 0.3f);
        }
    }
}

TEST_F (HostStateTest, SizeLimitsAreCheckedBeforeAnythingIsRead)
{
    tier::TierProcessor p (false, false);
    p.setParameterValue ("mix", 0.3f);

    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (p.getStatus(), "Invalid TIER state.");

    // A marker replaces the last message, so the next check cannot pass on the text that the
    // earlier call left behind.
    p.setStatus ("x");
    const char one = 0;
    p.setStateInformation (&one, 0);
    EXPECT_EQ (p.getStatus(), "Invalid TIER state.");

    // One byte over 256 MiB: refused without being read (the pages are never touched).
    p.setStatus ("x");
    // 256 MiB plus one is 268435457, which still fits the int that setStateInformation takes.
    const auto tooMany = (size_t) tier::maxStateBytes + 1;
    // Plain new char[] leaves the memory uninitialised; std::make_unique would zero it and so
    // touch the whole 256 MiB.
    std::unique_ptr<char[]> huge (new char[tooMany]);
    p.setStateInformation (huge.get(), (int) tooMany);
    EXPECT_EQ (p.getStatus(), "Invalid TIER state.");
    EXPECT_FLOAT_EQ (p.getParameterValue ("mix"), 0.3f);
}

TEST_F (HostStateTest, AStateExactlyAtTheLimitIsAccepted)
{
    tier::TierProcessor source (false, false);
    source.setParameterValue ("mix", 0.25f);
    const auto state = save (source);

    // Trailing bytes after the tree are ignored, so a valid state padded to the limit restores.
    const auto limit = (size_t) tier::maxStateBytes;
    std::unique_ptr<char[]> padded (new char[limit]);
    std::memcpy (padded.get(), state.getData(), state.getSize());
    // Zeros follow the tree for 64 bytes. The rest of the buffer stays uninitialised, which is
    // acceptable here because the restore uses nothing past the tree.
    std::memset (padded.get() + state.getSize(), 0, 64);

    tier::TierProcessor target (false, false);
    target.setStatus ("unchanged");
    target.setStateInformation (padded.get(), (int) limit);
    EXPECT_EQ (target.getStatus(), "unchanged");
    EXPECT_FLOAT_EQ (target.getParameterValue ("mix"), 0.25f);
}

TEST_F (HostStateTest, MissingPropertiesAndNewerVersions)
{
    tier::TierProcessor source (false, false);
    source.setParameterValue ("width", 0.9f);
    const auto block = save (source);
    auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());

    // A version above the 3 written today is still read as usual, with its parameters, factory
    // index and name taken over.
    auto newer = tree.createCopy();
    newer.setProperty ("version", 7, nullptr);
    newer.setProperty ("factory", 12, nullptr);
    newer.setProperty ("preset", "Seven", nullptr);

    // Each missing property has its own fallback: the name becomes Restored, the index 0 and the
    // user flag off.
    auto bare = tree.createCopy();
    bare.removeProperty ("preset", nullptr);
    bare.removeProperty ("factory", nullptr);
    bare.removeProperty ("userPreset", nullptr);

    auto noParams = tree.createCopy();
    noParams.removeChild (noParams.getChildWithName ("PARAMS"), nullptr);

    {
        tier::TierProcessor p (false, false);
        restore (p, bytesOf (newer));
        EXPECT_FLOAT_EQ (p.getParameterValue ("width"), 0.9f);
        EXPECT_EQ (p.store.getFactoryIndex(), 12);
        EXPECT_EQ (presetNameOf (p), "Seven");
    }
    {
        tier::TierProcessor p (false, false);
        // Both are set away from their fallbacks first, so that the restore is seen to overwrite
        // them and not just to skip them.
        p.store.setFactoryIndex (33);
        p.store.setUserPreset (true);
        restore (p, bytesOf (bare));
        EXPECT_FLOAT_EQ (p.getParameterValue ("width"), 0.9f);
        EXPECT_EQ (p.store.getFactoryIndex(), 0);
        EXPECT_FALSE (p.store.isUserPreset());
        EXPECT_EQ (presetNameOf (p), "Restored");
    }
    {
        tier::TierProcessor p (false, false);
        // Without PARAMS the parameters stay as they were, so this 0.1 must survive and the
        // source's 0.9 must not appear.
        p.setParameterValue ("width", 0.1f);
        restore (p, bytesOf (noParams));
        EXPECT_FLOAT_EQ (p.getParameterValue ("width"), 0.1f);
        EXPECT_FALSE (p.store.undoManager().canUndo());
    }
}

TEST_F (HostStateTest, CorruptCountsAreRefusedWithoutHugeAllocations)
{
    // A TIER_STATE header followed by child and property counts far beyond the bytes present.
    juce::MemoryBlock block;
    {
        // Written by hand in ValueTree's binary layout: type name, property count, the properties,
        // child count, the children. The inner scope ends the stream before the block is used,
        // since its destructor trims the block to the bytes written.
        juce::MemoryOutputStream out (block, false);
        out.writeString ("TIER_STATE");
        out.writeCompressedInt (0); // no properties
        out.writeCompressedInt (0x3fffffff); // a billion children claimed
        out.writeString ("PARAMS");
    }
    tier::TierProcessor p (false, false);
    restore (p, block);
    EXPECT_EQ (p.getStatus(), "Unknown state.");

    juce::MemoryBlock props;
    {
        juce::MemoryOutputStream out (props, false);
        out.writeString ("TIER_STATE");
        out.writeCompressedInt (0x7fffffff);
        out.writeString ("version");
        // 0x7ffffff0 is 2147483632 bytes, yet a single byte follows. A reader that reserved the
        // claimed size before looking at what is left would ask for 2 GB.
        out.writeCompressedInt (0x7ffffff0); // a binary value of 2 GB claimed
        out.writeByte (8);
    }
    p.setStatus ("x");
    restore (p, props);
    EXPECT_EQ (p.getStatus(), "Unknown state.");
}

TEST_F (HostStateTest, UserDefaultFileIsAppliedAtConstruction)
{
    tier::TierProcessor source (false, false);
    source.setParameterValue ("humanize", 0.8f);
    source.store.setPresetName ("My Default");
    const auto state = save (source);

    const auto file = tier::TierProcessor::defaultPresetFile();
    ASSERT_TRUE (file.isAChildOf (configDir)); // never the real user's folder
    EXPECT_EQ (file.getFileName(), "default.tier");
    EXPECT_EQ (file.getParentDirectory().getFileName(), "Tier");
    EXPECT_EQ (file.getParentDirectory().getParentDirectory().getFileName(), "Ostrivel Audio");
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithData (state.getData(), state.getSize()));

    {
        // The first constructor argument asks for the defaults. The file's state then takes the
        // place of the factory preset that would otherwise be the starting point, and it leaves no
        // undo step.
        tier::TierProcessor p (true, false);
        EXPECT_FLOAT_EQ (p.getParameterValue ("humanize"), 0.8f);
        EXPECT_EQ (presetNameOf (p), "My Default");
        EXPECT_FALSE (p.store.undoManager().canUndo());
    }
    {
        // Without defaults the file is never read.
        tier::TierProcessor p (false, false);
        EXPECT_FLOAT_EQ (p.getParameterValue ("humanize"), 0.3f);
        EXPECT_EQ (presetNameOf (p), "INIT");
    }
}

TEST_F (HostStateTest, OversizedOrEmptyDefaultFiles)
{
    const auto file = tier::TierProcessor::defaultPresetFile();
    ASSERT_TRUE (file.isAChildOf (configDir)); // never the real user's folder
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());

    // One byte over the limit: skipped in silence. The file is sparse, so nothing is written.
    ASSERT_TRUE (file.replaceWithText ("x"));
    std::filesystem::resize_file (file.getFullPathName().toStdString(), (std::uintmax_t) tier::maxStateBytes + 1);
    {
        tier::TierProcessor p (true, false);
        // With the file skipped, the constructor falls back to factory preset 1, not to INIT at 0,
        // and shows that preset's description as the status.
        EXPECT_EQ (presetNameOf (p), "Follow - Hit On Every Hit");
        EXPECT_EQ (p.getStatus(), tier::factoryPresets()[1].description);
    }

    // A folder of that name is not a file.
    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (file.createDirectory().wasOk());
    {
        tier::TierProcessor p (true, false);
        EXPECT_EQ (presetNameOf (p), "Follow - Hit On Every Hit");
    }
    ASSERT_TRUE (file.deleteRecursively());

    // Nor is a pipe of that name, which would hold the plug-in's creation until something wrote.
    {
        tiertest::PipeWatch pipe (file);
        ASSERT_TRUE (pipe.made);
        tier::TierProcessor p (true, false);
        EXPECT_EQ (presetNameOf (p), "Follow - Hit On Every Hit");
        EXPECT_FALSE (pipe.readerWaited);
    }
    ASSERT_TRUE (file.deleteFile());

    // An empty file goes to the restore, which refuses it.
    ASSERT_TRUE (file.create().wasOk());
    {
        // The refusal shows in the status, but the fallback is in place all the same: an unusable
        // default file leaves the processor on factory preset 1.
        tier::TierProcessor p (true, false);
        EXPECT_EQ (p.getStatus(), "Invalid TIER state.");
        EXPECT_EQ (presetNameOf (p), "Follow - Hit On Every Hit");
    }
}

TEST_F (HostStateTest, SaveRestoreSaveGivesTheSameTreeWithTheSamplesEmbedded)
{
    for (double rate : { 44100.0, 48000.0 })
        for (bool instrument : { false, true })
        {
            SCOPED_TRACE (juce::String (rate) + (instrument ? " instrument" : " effect"));
            const auto wav = configDir.getChildFile ("hit.wav");
            ASSERT_TRUE (tiertest::writeWav (wav, tiertest::decayingTone (rate, 0.5, 220.0), rate));

            tier::TierProcessor source (true, instrument);
            source.prepareToPlay (rate, 512);
            source.loadFile (2, wav);
            // Loading finishes in the background, so the test has to wait before it reads the
            // tier, and before it may delete the file.
            ASSERT_TRUE (tiertest::waitForLoad (source, 2));
            ASSERT_NE (source.getTier (2).sample, nullptr);
            scramble (source);
            source.setParameterValue ("mode", 0.0f); // the one page the instrument restores to
            const auto first = save (source);
            // The file is gone: the restore can only use the audio the state carries.
            ASSERT_TRUE (wav.deleteFile());

            tier::TierProcessor target (false, instrument);
            target.prepareToPlay (rate, 512);
            restore (target, first);
            const auto restored = target.getTier (2);
            ASSERT_NE (restored.sample, nullptr);
            EXPECT_EQ (restored.sample->numFrames, source.getTier (2).sample->numFrames);
            const auto second = save (target);

            const auto a = juce::ValueTree::readFromData (first.getData(), first.getSize());
            const auto b = juce::ValueTree::readFromData (second.getData(), second.getSize());
            // The trees are compared by content. The embedded audio is a property of its tier, so
            // a change to it on the way through would show here too.
            EXPECT_TRUE (a.isEquivalentTo (b));
            // PROGRAM holds the tiers as children in index order, so child 2 is the tier loaded
            // above.
            const auto tierTree = a.getChildWithName ("PROGRAM").getChild (2);
            ASSERT_TRUE (tierTree.hasProperty ("audio"));
            EXPECT_GT (tierTree["audio"].getBinaryData()->getSize(), 1000u);
            // Under full scale the copy needs no gain: such a state reads as it always did.
            EXPECT_FALSE (tierTree.hasProperty ("audioGain"));
        }
}

namespace
{
/** A mono float WAV at 48 kHz peaking near 2 (+6 dBFS), as stems are often rendered. */
juce::File writeHotFile (const juce::File& folder)
{
    auto tone = tiertest::decayingTone (48000.0, 0.5, 220.0);
    for (auto& x : tone)
        x *= 2.5f; // the tone peaks just under 0.8
    const auto file = folder.getChildFile ("hot.wav");
    // 32 bits makes it a float file, which can hold samples beyond 1; an integer format would clip
    // them.
    EXPECT_TRUE (tiertest::writeWav (file, tone, 48000.0, 32));
    return file;
}

/** Loads the hot file into tier 1 of `source` and deletes the file, so that only the copy a
    state holds can bring the sample back; returns the live sample. */
std::shared_ptr<const tier::SampleData> loadHotThenDeleteIt (tier::TierProcessor& source, const juce::File& folder)
{
    const auto wav = writeHotFile (folder);
    source.prepareToPlay (48000.0, 512);
    source.loadFile (1, wav);
    EXPECT_TRUE (tiertest::waitForLoad (source, 1));
    auto live = source.getTier (1).sample;
    EXPECT_TRUE (wav.deleteFile());
    return live;
}

float peakOf (const tier::SampleData& s)
{
    float peak = 0.0f;
    for (const auto* channel : { &s.left, &s.right })
        for (float x : *channel)
            peak = std::max (peak, std::abs (x));
    return peak;
}

/** The largest difference between `restored` and `live` times `scale`, both channels. */
float largestDifference (const tier::SampleData& restored, const tier::SampleData& live, float scale)
{
    EXPECT_EQ (restored.numFrames, live.numFrames);
    float worst = 0.0f;
    // The loop stops at the shorter left channel, so a length mismatch fails the check above
    // without reading past an end. right is indexed with the same i and has to be as long as left.
    for (size_t i = 0; i < std::min (restored.left.size(), live.left.size()); ++i)
    {
        worst = std::max (worst, std::abs (restored.left[i] - scale * live.left[i]));
        worst = std::max (worst, std::abs (restored.right[i] - scale * live.right[i]));
    }
    return worst;
}
} // namespace

TEST_F (HostStateTest, AFloatSampleAboveFullScaleSoundsTheSameAfterRestore)
{
    tier::TierProcessor source (true, false);
    const auto live = loadHotThenDeleteIt (source, configDir);
    ASSERT_NE (live, nullptr);
    // Guards the input: with a peak under 1 no gain would be needed, and the test would pass
    // without covering one.
    ASSERT_GT (peakOf (*live), 1.9f);
    const auto first = save (source);

    tier::TierProcessor target (false, false);
    target.prepareToPlay (48000.0, 512);
    restore (target, first);
    const auto restored = target.getTier (1).sample;
    ASSERT_NE (restored, nullptr);
    // 24 bits at twice the step: a few parts in ten million.
    EXPECT_LT (largestDifference (*restored, *live, 1.0f), 1.0e-6f);

    // Saved again, the state holds the same copy and the same way back to the source's level.
    const auto second = save (target);
    const auto a = juce::ValueTree::readFromData (first.getData(), first.getSize());
    const auto b = juce::ValueTree::readFromData (second.getData(), second.getSize());
    EXPECT_TRUE (a.isEquivalentTo (b));
}

TEST_F (HostStateTest, AStoredCopyWithoutAUsableGainPlaysAtTheCopysLevel)
{
    tier::TierProcessor source (true, false);
    const auto live = loadHotThenDeleteIt (source, configDir);
    ASSERT_NE (live, nullptr);
    const auto saved = save (source);
    const auto state = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
    const auto storedTier = state.getChildWithName ("PROGRAM").getChild (1);
    const auto audio = storedTier["audio"];
    ASSERT_TRUE (audio.isBinaryData());
    // The gain that brings the stored copy back to the source's level. It is near 2 here because
    // the copy itself is kept within full scale.
    const double written = storedTier.getProperty ("audioGain", 1.0);
    ASSERT_GT (written, 1.9);

    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        juce::var gain; // void: no gain stored, as every state written before there was one
        double heard; // the restored sample's level against the copy's
    };
    // A stored gain has to be a finite number, not below 1 and not absurdly large; otherwise the
    // copy is heard with a gain of 1. Of the values here just 4.0 is taken as it stands.
    const Case cases[] = {
        { "no gain", {}, 1.0 },          { "NaN", std::nan (""), 1.0 }, { "infinite", inf, 1.0 },
        { "minus infinite", -inf, 1.0 }, { "zero", 0.0, 1.0 },          { "negative", -2.0, 1.0 },
        { "below one", 0.5, 1.0 },       { "huge", 1.0e12, 1.0 },       { "text", "loud", 1.0 },
        { "a usable gain", 4.0, 4.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto crafted = state.createCopy();
        auto tierTree = crafted.getChildWithName ("PROGRAM").getChild (1);
        if (c.gain.isVoid())
            tierTree.removeProperty ("audioGain", nullptr);
        else
            tierTree.setProperty ("audioGain", c.gain, nullptr);

        tier::TierProcessor target (false, false);
        target.prepareToPlay (48000.0, 512);
        restore (target, bytesOf (crafted));
        const auto restored = target.getTier (1).sample;
        ASSERT_NE (restored, nullptr);
        // The copy is the live sound divided by written, and it is heard multiplied by c.heard.
        // With written at 2, a gain of 4 plays at twice the live level and a missing gain at half
        // of it. The tolerance grows with the gain, which also scales the copy's rounding error.
        const float scale = (float) (c.heard / written);
        EXPECT_LT (largestDifference (*restored, *live, scale), 1.0e-6f * (float) c.heard);

        // The next save keeps the bytes and the gain the sample was heard with.
        const auto resaved = save (target);
        const auto again = juce::ValueTree::readFromData (resaved.getData(), resaved.getSize());
        const auto againTier = again.getChildWithName ("PROGRAM").getChild (1);
        ASSERT_TRUE (againTier["audio"].isBinaryData());
        // The bytes must be identical, since a copy encoded afresh could add rounding with each
        // save.
        EXPECT_TRUE (*againTier["audio"].getBinaryData() == *audio.getBinaryData());
        // A gain of 1 is expressed by leaving the property out, which is also how a rejected gain
        // ends up being saved.
        if (c.heard == 1.0)
            EXPECT_FALSE (againTier.hasProperty ("audioGain"));
        else
            EXPECT_EQ ((double) againTier["audioGain"], c.heard);
    }
}

TEST_F (HostStateTest, NumbersThatAreNotFiniteCountAsMissing)
{
    tier::TierProcessor source (false, false);
    source.setParameterValue ("swing", 0.4f);
    source.setParameterValue ("width", 0.2f);
    source.store.setFactoryIndex (9);
    auto tree = juce::ValueTree::readFromData (save (source).getData(), save (source).getSize());
    // A ValueTree refers to shared data, so the edits made through params and its children change
    // tree itself.
    auto params = tree.getChildWithName ("PARAMS");
    params.getChildWithProperty ("id", "swing").setProperty ("value", std::nan (""), nullptr);
    params.getChildWithProperty ("id", "width")
        .setProperty ("value", -std::numeric_limits<double>::infinity(), nullptr);
    tree.setProperty ("factory", std::nan (""), nullptr);
    tree.setProperty ("version", std::numeric_limits<double>::infinity(), nullptr);

    tier::TierProcessor target (false, false);
    target.setParameterValue ("swing", 0.1f);
    restore (target, bytesOf (tree));
    // An infinite version is no version: an old session.
    EXPECT_EQ (target.getStatus(), "Old TIER instrument session: started from INIT.");

    // Only the version is set back. The NaN and infinite values stay in the tree, so this restore
    // gets past the version check and meets them.
    tree.setProperty ("version", 3, nullptr);
    restore (target, bytesOf (tree));
    // Each unusable number falls back on its own: swing to 0, width to 0.6, and the factory index
    // to 0 although the source had saved 9.
    EXPECT_EQ (target.getParameterValue ("swing"), 0.0f); // its default
    EXPECT_FLOAT_EQ (target.getParameterValue ("width"), 0.6f);
    EXPECT_TRUE (std::isfinite (target.getParameters()[0]->getValue()));
    EXPECT_EQ (target.store.getFactoryIndex(), 0);
}
