/*
 * Checks the model store's notifications and nested edits, and how a program tree is turned back
 * into tiers with samples. Two recording doubles stand in for the outside world: one collects the
 * change notices the store sends, the other logs each sample request and returns a preset answer.
 * The fixture attaches both before a test body runs. The store tests then drive edits and compare
 * the notices, the change counter and the undo history, while the last test hands the resolver
 * straight to the tree reader and compares the log of requests.
 */
#include "processor/ModelTestSupport.h"

#include "model/ModelStore.h"
#include "model/ProgramTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The model store and the program codec on their own, without a processor: a listener that
// records what it is told, and a resolver that records what it is asked for.
namespace
{
struct RecordingListener : tier::ModelStore::Listener
{
    void modelChanged (tier::ModelChange what) override { changes.push_back (what); }
    std::vector<tier::ModelChange> changes;
};

/** Answers from a fixed set of samples and logs every question. */
struct RecordingResolver : tier::SampleResolver
{
    // A default-constructed answer is null, which is how a test plays a built-in sound that cannot
    // be made.
    tier::SamplePtr builtin (int sound) override
    {
        log.push_back ("builtin " + std::to_string (sound));
        return builtinAnswer;
    }
    // Answers only when the identity asked for is the one the test planted; any other question is
    // a miss, so the reader has to go on to its next source.
    tier::SamplePtr cached (const juce::String& identity) override
    {
        log.push_back ("cached " + identity.toStdString());
        return identity == cachedIdentity ? cachedAnswer : nullptr;
    }
    // The log holds the identity and the byte count, so three stored bytes for h2 read "stored h2
    // 3". The bytes are not decoded.
    tier::SamplePtr decodeStored (const juce::MemoryBlock& flac, double, const juce::String&,
                                  const juce::String& identity, const juce::String&) override
    {
        log.push_back ("stored " + identity.toStdString() + " " + std::to_string (flac.getSize()));
        return storedAnswer;
    }
    tier::SamplePtr loadFile (const juce::File& file) override
    {
        log.push_back ("file " + file.getFileName().toStdString());
        return fileAnswer;
    }

    std::vector<std::string> log;
    juce::String cachedIdentity;
    tier::SamplePtr builtinAnswer, cachedAnswer, storedAnswer, fileAnswer;
};

// Describes a sample tier without an "audio" property; a test that wants stored bytes adds them
// itself.
juce::ValueTree sampleTier (const juce::String& hash, const juce::String& path, int builtin = -1)
{
    juce::ValueTree t ("TIER");
    t.setProperty ("source", 1, nullptr);
    t.setProperty ("builtin", builtin, nullptr);
    t.setProperty ("name", "s", nullptr);
    t.setProperty ("hash", hash, nullptr);
    t.setProperty ("path", path, nullptr);
    t.setProperty ("start", 0, nullptr);
    t.setProperty ("end", 4000, nullptr);
    return t;
}

class ModelStoreTest : public tiertest::ModelFixture
{
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        store.setListener (&listener);
        store.setSampleResolver (&resolver);
    }

    // The store is handed the addresses of these two, so they are declared before it: members are
    // destroyed in reverse order, and both outlive the store.
    RecordingListener listener;
    RecordingResolver resolver;
    tier::ModelStore store { false };
};
} // namespace

TEST_F (ModelStoreTest, EveryChangeTellsTheListenerWhatItTouchedAndAdvancesTheCounter)
{
    using C = tier::ModelChange;
    const auto toggle = [] (tier::TierSlot& t) { t.steps[0].on = t.steps[0].on != 0 ? 0 : 1; };
    struct Case
    {
        const char* what;
        std::function<void()> change;
        std::vector<C> expected;
    };
    const juce::ValueTree empty ("PROGRAM");
    // The cases run in order on one store, so each starts from what the previous ones left, and
    // the undo at the end relies on earlier edits.
    const Case cases[] = {
        { "tier edit", [&] { store.editTier (1, toggle, true); }, { C::slots } },
        { "bad slot", [&] { store.editTier (5, toggle, true); }, {} },
        { "pattern edit",
          [&] { store.editPattern ([] (auto& p, auto&, auto&) { p.length = 8; }, false); },
          { C::slots } },
        { "status", [&] { store.setStatus ("hello"); }, { C::display } },
        { "whole program", [&] { store.readProgram (empty); }, { C::slots, C::guideClip } },
        { "program keeping the guide", [&] { store.readProgram (empty, true); }, { C::slots, C::display } },
        { "undo of a tier edit", [&] { store.undoManager().undo(); }, { C::slots, C::display } },
    };
    store.editTier (0, toggle, true); // something to undo at the end

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Drops notices from the setup edit and from earlier cases; the counter is never reset, so
        // it is compared by difference.
        listener.changes.clear();
        const auto before = store.changeCount();
        c.change();
        // Order counts here: an undo must report slots first and display second, and so move the
        // counter by two. The bad slot must report nothing and leave the counter alone.
        EXPECT_EQ (listener.changes, c.expected);
        EXPECT_EQ (store.changeCount() - before, c.expected.size());
    }
}

TEST_F (ModelStoreTest, EditsNestAndRecordOneNamedStepOnlyWhenTheModelChanged)
{
    auto& undo = store.undoManager();
    store.beginEdit();
    store.beginEdit();
    EXPECT_EQ (store.openEdits(), 2);
    store.editTier (
        2, [] (tier::TierSlot& t) { t.name = "inner"; }, false);
    // Takes the depth from 2 to 1, so nothing is recorded yet and this name is dropped; the step
    // gets the name given to the outermost close.
    store.endEdit ("Inner", false);
    EXPECT_FALSE (undo.canUndo()); // the outer edit is still open
    store.endEdit ("Outer", false);
    EXPECT_EQ (store.openEdits(), 0);
    ASSERT_TRUE (undo.canUndo());
    EXPECT_EQ (undo.getUndoDescription(), "Outer");

    // An edit that changes nothing records nothing; a stray close is ignored.
    store.beginEdit();
    store.endEdit ("Nothing", false);
    store.endEdit ("Stray", false);
    EXPECT_EQ (undo.getUndoDescription(), "Outer");

    // A single undo must take back the whole nested edit.
    ASSERT_TRUE (undo.undo());
    EXPECT_TRUE (store.getTier (2).name.isEmpty());
    ASSERT_TRUE (undo.redo());
    EXPECT_EQ (store.getTier (2).name, "inner");
}

TEST_F (ModelStoreTest, ReadingAsksForEachSampleInTheOrderTheTreeAllows)
{
    auto answer = tiertest::handMadeSample ("answer", 48000);
    const auto wav = oneShotWav ("present.wav");

    struct Case
    {
        const char* what;
        juce::ValueTree tier;
        bool withAudio;
        juce::String cachedIdentity;
        int answeredBy; // 0 none, 1 built-in, 2 cache, 3 stored bytes, 4 file
        std::vector<std::string> asked;
        int kind;
    };
    // A built-in sound is the only source asked, and if it fails the tier falls back to kind 0.
    // Otherwise the order is cache, stored bytes, file, stopping at the first answer: h1 has bytes
    // and a real path, yet only the cache is asked. A tier whose file can't be opened keeps kind 1
    // with no sample.
    const Case cases[] = {
        { "built-in sound", sampleTier ("builtin:3", "", 3), false, {}, 1, { "builtin 3" }, 1 },
        { "built-in sound that cannot be made", sampleTier ("builtin:3", "", 3), false, {}, 0, { "builtin 3" }, 0 },
        { "cached", sampleTier ("h1", wav.getFullPathName()), true, "h1", 2, { "cached h1" }, 1 },
        { "stored bytes", sampleTier ("h2", wav.getFullPathName()), true, {}, 3, { "cached h2", "stored h2 3" }, 1 },
        { "file",
          sampleTier ("h3", wav.getFullPathName()),
          true,
          {},
          4,
          { "cached h3", "stored h3 3", "file present.wav" },
          1 },
        { "relative path never opened", sampleTier ("h4", "present.wav"), false, {}, 0, { "cached h4" }, 1 },
        { "missing file never opened", sampleTier ("h5", "/nowhere/gone.wav"), false, {}, 0, { "cached h5" }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        resolver = {};
        resolver.cachedIdentity = c.cachedIdentity;
        // Binds to the resolver's own member, so the assignment below plants the answer. With
        // answeredBy 0 it refers to fileAnswer, which the guard leaves null.
        auto& slot = (c.answeredBy == 1       ? resolver.builtinAnswer
                          : c.answeredBy == 2 ? resolver.cachedAnswer
                          : c.answeredBy == 3 ? resolver.storedAnswer
                                              : resolver.fileAnswer);
        if (c.answeredBy != 0)
            slot = answer;

        // ValueTree handles share their data, so without a copy the audio property would be
        // written into the case table's tree.
        auto tierTree = c.tier.createCopy();
        if (c.withAudio)
            tierTree.setProperty ("audio", juce::var (juce::MemoryBlock ("abc", 3)), nullptr);
        juce::ValueTree program ("PROGRAM");
        program.appendChild (tierTree, nullptr);

        tier::ProgramReading how;
        const auto model = tier::readProgramTree (program, how, resolver);
        EXPECT_EQ (resolver.log, c.asked);
        const auto& t = model.tiers[0];
        EXPECT_EQ (t.kind, c.kind);
        EXPECT_EQ (t.sample, c.answeredBy != 0 ? tier::SamplePtr (answer) : nullptr);
        if (c.answeredBy == 0 && c.kind == 1)
        {
            EXPECT_EQ (t.path, c.tier["path"].toString()); // shown as missing
        }
    }
}
