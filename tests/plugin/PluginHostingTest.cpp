#include "plugin/BuiltPlugins.h"
#include "processor/ProcessorFixture.h"

#include "model/Parameters.h"
#include "presets/FactoryLibrary.h"
#include "processor/TierProcessor.h"

#include <cmath>
#include <cstdio>
#include <memory>

// Loads the built deliverables the way a host does, through the framework's own VST3 and LV2
// hosting, and checks what a host sees of them.

namespace
{
using namespace tiertest;

class PluginHostingTest : public tiertest::ProcessorFixture,
                          public ::testing::WithParamInterface<std::tuple<int, bool>>
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        if (! pluginsWereConfigured())
            GTEST_SKIP() << "plug-ins are not part of this build (TIER_BUILD_PLUGINS=OFF)";

        deliverable = &deliverables[std::get<0> (GetParam())];
        isLv2 = std::get<1> (GetParam());
        if (isLv2)
            format = std::make_unique<juce::LV2PluginFormat>();
        else
            format = std::make_unique<juce::VST3PluginFormat>();

        bundle = bundleOf (*deliverable, isLv2 ? "*.lv2" : "*.vst3");
        ASSERT_TRUE (bundle.isDirectory()) << "missing bundle for " << deliverable->product;

        // A VST3 is named by its bundle; an LV2 plug-in by its URI, found by scanning its folder.
        auto identifier = bundle.getFullPathName();
        if (isLv2)
        {
            const auto uris = format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true);
            ASSERT_TRUE (uris.contains (deliverable->lv2Uri)) << uris.joinIntoString (", ");
            identifier = deliverable->lv2Uri;
        }

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, identifier);
        ASSERT_EQ (found.size(), 1);
        description = *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate (double rate = 48000.0, int block = 512)
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription (description, rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    /** Runs one silent block so that a host that learns the latency from the processing (LV2)
        has heard it. */
    void runOneBlock (juce::AudioPluginInstance& instance, double rate, int block)
    {
        // The framework's LV2 host connects only the ports of enabled buses; connect them all, as
        // most LV2 hosts do (Lv2HostingTest leaves the sidechain out).
        if (isLv2)
            instance.enableAllBuses();
        instance.prepareToPlay (rate, block);
        pumpMessages (50); // a VST3 plug-in announces its new latency through the message loop
        juce::AudioBuffer<float> buffer (std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), block);
        buffer.clear();
        juce::MidiBuffer midi;
        instance.processBlock (buffer, midi);
        instance.releaseResources();
    }

    /** The host's view of the plug-in's 111 parameters, in layout order: a VST3 host lists them
        first, in the plug-in's order (the wrapper's own controller parameters follow); an LV2
        host lists them in its own order, so they are found by ID. */
    std::vector<juce::AudioProcessorParameter*> ownParametersOf (juce::AudioPluginInstance& instance,
                                                                 tier::TierProcessor& reference) const
    {
        const auto& hosted = instance.getParameters();
        std::vector<juce::AudioProcessorParameter*> result;
        for (auto* p : reference.getParameters())
        {
            const auto id = dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID();
            juce::AudioProcessorParameter* match = nullptr;
            if (! isLv2)
            {
                if ((int) result.size() < hosted.size())
                    match = hosted[(int) result.size()];
            }
            else
            {
                for (auto* h : hosted)
                    if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (h))
                        if (withId->getParameterID().endsWith (juce::String (deliverable->lv2Uri) + ":" + id))
                            match = h;
            }
            result.push_back (match);
        }
        return result;
    }

    const Deliverable* deliverable = nullptr;
    bool isLv2 = false;
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::File bundle;
    juce::PluginDescription description;
};

std::string nameOfCase (const ::testing::TestParamInfo<std::tuple<int, bool>>& info)
{
    return std::string (std::get<0> (info.param) == 0 ? "Effect" : "Instrument") + (std::get<1> (info.param) ? "Lv2" : "Vst3");
}
} // namespace

TEST_P (PluginHostingTest, NameBusesMidiLatencyAndTail)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (description.name, deliverable->product);
    EXPECT_EQ (instance->getName(), deliverable->product);
    EXPECT_EQ (description.isInstrument, deliverable->instrument);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    if (deliverable->instrument)
    {
        EXPECT_EQ (instance->getBusCount (true), 0);
    }
    else
    {
        ASSERT_EQ (instance->getBusCount (true), 2);
        EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
        EXPECT_TRUE (instance->getBus (true, 0)->isEnabled());
        EXPECT_EQ (instance->getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
        EXPECT_EQ (instance->getBus (true, 1)->getName(), "Sidechain");
        // The sidechain is optional: off until the host turns it on (LV2: its ports may be left
        // unconnected).
        EXPECT_FALSE (instance->getBus (true, 1)->isEnabled());
    }
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());

    struct Rate
    {
        double rate;
        int effectLatency;
    };
    for (const auto& r : { Rate { 48000.0, 3840 }, Rate { 44100.0, 3528 } })
    {
        SCOPED_TRACE (r.rate);
        runOneBlock (*instance, r.rate, 512);
        EXPECT_EQ (instance->getLatencySamples(), deliverable->instrument ? 0 : r.effectLatency);
    }

    // LV2 has no way to report a tail; the framework's LV2 host always says none.
    if (! isLv2)
    {
        EXPECT_NEAR (instance->getTailLengthSeconds(), 2.0, 1e-3);
    }
}

TEST_P (PluginHostingTest, ParametersInLayoutOrderWithTheirTexts)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);
    tier::TierProcessor reference (true, deliverable->instrument);

    const auto& own = reference.getParameters();
    ASSERT_EQ (own.size(), 111);
    const auto hosted = ownParametersOf (*instance, reference);
    ASSERT_EQ (hosted.size(), 111u);

    if (isLv2)
    {
        // An LV2 host lists parameters in its own order; the plug-in's description declares
        // them in layout order.
        juce::StringArray declared;
        const auto ttl = bundle.getChildFile ("dsp.ttl").loadFileAsString();
        const auto writable = ttl.fromFirstOccurrenceOf ("patch:writable", false, false).upToFirstOccurrenceOf (";", false, false);
        for (auto entry : juce::StringArray::fromTokens (writable, ",", ""))
            declared.add (entry.trim().fromFirstOccurrenceOf ("plug:", false, false).trim());
        ASSERT_EQ (declared.size(), 111);
        for (int i = 0; i < 111; ++i)
            EXPECT_EQ (declared[i], dynamic_cast<juce::RangedAudioParameter*> (own[i])->getParameterID());
    }

    for (int i = 0; i < 111; ++i)
    {
        auto* mine = dynamic_cast<juce::RangedAudioParameter*> (own[i]);
        SCOPED_TRACE (mine->getParameterID().toStdString());
        ASSERT_NE (hosted[(size_t) i], nullptr);
        EXPECT_EQ (hosted[(size_t) i]->getName (100), mine->getName (100));

        if (! isLv2)
        {
            // The same values read the same texts.
            for (float v : { 0.0f, 0.3f, 0.75f, 1.0f })
                EXPECT_EQ (hosted[(size_t) i]->getText (v, 1024), mine->getText (v, 1024)) << "at " << v;
            EXPECT_NEAR (hosted[(size_t) i]->getDefaultValue(), mine->getDefaultValue(), 1e-4f);
            continue;
        }

        // LV2 carries texts for choices and switches only, as labelled points: every step reads
        // the plug-in's own text.
        const bool listed = dynamic_cast<juce::AudioParameterChoice*> (mine) != nullptr
                            || dynamic_cast<juce::AudioParameterBool*> (mine) != nullptr;
        if (listed)
        {
            const int steps = mine->getNumSteps();
            EXPECT_EQ (hosted[(size_t) i]->getNumSteps(), steps);
            for (int step = 0; step < steps; ++step)
            {
                const float v = (float) step / (float) (steps - 1);
                EXPECT_EQ (hosted[(size_t) i]->getText (v, 1024), mine->getText (v, 1024)) << "at " << v;
            }
        }

        // An LV2 range is linear: the default sits at its plain position between the limits.
        const auto& range = mine->getNormalisableRange();
        const float plainDefault = range.convertFrom0to1 (mine->getDefaultValue());
        EXPECT_NEAR (hosted[(size_t) i]->getDefaultValue(), (plainDefault - range.start) / (range.end - range.start), 1e-4f);
    }
}

TEST_P (PluginHostingTest, ProgramsAreTheFactoryPresetsInLibraryOrder)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    const int expected = deliverable->instrument ? 71 : 189;
    ASSERT_EQ (instance->getNumPrograms(), expected);
    juce::StringArray names, wanted;
    for (int i = 0; i < expected; ++i)
    {
        names.add (instance->getProgramName (i));
        wanted.add (tier::factoryPresets()[(size_t) i].name);
    }

    if (! isLv2)
    {
        EXPECT_EQ (names, wanted);
        EXPECT_EQ (instance->getProgramName (0), "INIT");
        return;
    }

    // An LV2 host lists presets in its own order; the bundle declares them in library order.
    juce::StringArray declared;
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    for (int i = 1; i <= expected; ++i)
    {
        const auto entry = manifest.fromFirstOccurrenceOf ("<" + juce::String (deliverable->lv2Uri) + ":preset" + juce::String (i) + ">", false, false);
        declared.add (entry.fromFirstOccurrenceOf ("rdfs:label \"", false, false).upToFirstOccurrenceOf ("\"", false, false));
    }
    EXPECT_EQ (declared, wanted);
    names.sort (false);
    wanted.sort (false);
    EXPECT_EQ (names, wanted);
}

TEST_P (PluginHostingTest, EveryParameterSurvivesSaveAndRestoreIntoASecondInstance)
{
    auto first = instantiate();
    auto second = instantiate();
    ASSERT_TRUE (first != nullptr && second != nullptr);

    tier::TierProcessor reference (false, deliverable->instrument);
    const auto& own = reference.getParameters();
    const auto a = ownParametersOf (*first, reference);
    const auto b = ownParametersOf (*second, reference);
    for (int i = 0; i < 111; ++i)
        ASSERT_TRUE (a[(size_t) i] != nullptr && b[(size_t) i] != nullptr) << i;
    std::vector<float> written;
    for (int i = 0; i < 111; ++i)
    {
        // Values spread across each range, away from the defaults, as the plug-in snaps them.
        auto* mine = dynamic_cast<juce::RangedAudioParameter*> (own[i]);
        const auto snapped = [mine] (float x) { return mine->convertTo0to1 (mine->convertFrom0to1 (x)); };
        float v = snapped (std::fmod (0.31f + 0.17f * (float) i, 1.0f));
        if (std::abs (v - mine->getDefaultValue()) < 1e-3f)
            v = mine->getDefaultValue() > 0.5f ? 0.0f : 1.0f;
        a[(size_t) i]->beginChangeGesture();
        a[(size_t) i]->setValueNotifyingHost (v);
        a[(size_t) i]->endChangeGesture();
        written.push_back (v);
    }
    // Let the plug-in side take in the changes before it is asked for its state.
    runOneBlock (*first, 48000.0, 512);
    pumpMessages (100);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    second->setStateInformation (state.getData(), (int) state.getSize());
    runOneBlock (*second, 48000.0, 512);
    pumpMessages (100);

    for (int i = 0; i < 111; ++i)
    {
        SCOPED_TRACE (a[(size_t) i]->getName (100).toStdString());
        EXPECT_NE (written[(size_t) i], b[(size_t) i]->getDefaultValue());
        if (deliverable->instrument && own[i]->getName (100) == "Page")
        {
            // The instrument plays on the TIERS page only: a restore always lands there.
            EXPECT_EQ (b[(size_t) i]->getValue(), 0.0f);
            continue;
        }
        EXPECT_NEAR (b[(size_t) i]->getValue(), written[(size_t) i], 1e-3f);
    }
}

INSTANTIATE_TEST_SUITE_P (Deliverables, PluginHostingTest,
                          ::testing::Combine (::testing::Values (0, 1), ::testing::Bool()), nameOfCase);

//==================================================================================================
// What an LV2 host does that a VST3 host does not: it picks a choice from the labelled points in
// the bundle's description, may leave an optional input unconnected, and sends the song position
// only when its transport changes.
namespace
{
class Lv2HostingTest : public PluginHostingTest
{
protected:
    /** The plug-in's own state, read out of the host's saved LV2 state (which carries it as text). */
    static juce::MemoryBlock pluginStateIn (const juce::MemoryBlock& hostState)
    {
        const auto text = hostState.toString();
        const auto value = text.fromFirstOccurrenceOf ("StateString>", false, false)
                               .fromFirstOccurrenceOf ("\"", false, false)
                               .upToFirstOccurrenceOf ("\"", false, false);
        juce::MemoryBlock state;
        state.fromBase64Encoding (value);
        return state;
    }
};

/** A host's transport, given to the plug-in as the position of each block, or of some blocks. */
struct HostTransport : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!sendPosition)
            return {};
        const double beat = (double) songSample / rate * bpm / 60.0;
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (playing);
        info.setPpqPosition (beat);
        info.setPpqPositionOfLastBarStart (std::floor (beat / 4.0) * 4.0);
        info.setBarCount ((juce::int64) std::floor (beat / 4.0));
        info.setTimeInSamples (songSample);
        info.setTimeInSeconds ((double) songSample / rate);
        return info;
    }

    double rate = 48000.0;
    double bpm = 140.0;
    juce::int64 songSample = 0;
    bool playing = true;
    bool sendPosition = true;
};

/** Where hits begin in a rendered channel: the first sample above a loud level after a stretch
    of quiet, counted in samples since the first block. */
struct OnsetFinder
{
    void feed (const float* samples, int count)
    {
        for (int i = 0; i < count; ++i, ++position)
        {
            const float level = std::abs (samples[i]);
            if (level > loud)
            {
                if (armed)
                    onsets.push_back (position);
                armed = false;
                quietRun = 0;
            }
            else if (level < quiet)
            {
                armed = armed || ++quietRun >= minQuietSamples;
            }
            else
            {
                quietRun = 0;
            }
        }
    }

    static constexpr float loud = 0.1f;
    static constexpr float quiet = 0.05f;
    static constexpr int minQuietSamples = 2048;
    juce::int64 position = 0;
    int quietRun = 0;
    bool armed = true;
    std::vector<juce::int64> onsets;
};
} // namespace

TEST_P (Lv2HostingTest, EveryLabelAHostOffersSetsThatChoice)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);
    tier::TierProcessor reference (true, deliverable->instrument);
    const auto hosted = ownParametersOf (*instance, reference);

    struct Choice
    {
        juce::AudioProcessorParameter* hosted;
        juce::AudioParameterChoice* own;
    };
    std::vector<Choice> choices;
    int mostLabels = 0;
    for (size_t i = 0; i < hosted.size(); ++i)
        if (auto* own = dynamic_cast<juce::AudioParameterChoice*> (reference.getParameters()[(int) i]))
        {
            // The instrument plays on the TIERS page only: a restore always lands there.
            if (deliverable->instrument && own->getName (100) == "Page")
                continue;
            ASSERT_NE (hosted[i], nullptr);
            // A host offers the labels of the bundle's points: the plug-in's own choices.
            EXPECT_EQ (hosted[i]->getAllValueStrings().joinIntoString ("|"), own->choices.joinIntoString ("|"))
                << own->getParameterID();
            choices.push_back ({ hosted[i], own });
            mostLabels = std::max (mostLabels, own->choices.size());
        }
    ASSERT_GE (choices.size(), 12u);

    const double rate = 48000.0;
    const int block = 256;
    instance->enableAllBuses();
    instance->prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (
        std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;

    // Round by round each choice takes its next label, as a host's menu sets it, and the plug-in's
    // own state must hold that label.
    for (int round = 0; round < mostLabels; ++round)
    {
        SCOPED_TRACE (round);
        for (auto& c : choices)
        {
            const auto label = c.own->choices[round % c.own->choices.size()];
            c.hosted->setValueNotifyingHost (c.hosted->getValueForText (label));
        }
        buffer.clear();
        instance->processBlock (buffer, midi);

        juce::MemoryBlock hostState;
        instance->getStateInformation (hostState);
        const auto state = pluginStateIn (hostState);
        ASSERT_GT (state.getSize(), 0u);
        reference.setStateInformation (state.getData(), (int) state.getSize());
        for (auto& c : choices)
            EXPECT_EQ (c.own->getCurrentChoiceName(), c.own->choices[round % c.own->choices.size()])
                << c.own->getParameterID();
    }
    instance->releaseResources();
}

TEST_P (Lv2HostingTest, ParametersThatHoldOnlyWholeNumbersAreIntegersToTheHost)
{
    tier::TierProcessor reference (true, deliverable->instrument);
    const auto ttl = bundle.getChildFile ("dsp.ttl").loadFileAsString();

    int integers = 0;
    for (auto* p : reference.getParameters())
    {
        auto* own = dynamic_cast<juce::RangedAudioParameter*> (p);
        const auto id = own->getParameterID();
        const auto declaration = ttl.fromFirstOccurrenceOf ("plug:" + id + "\n", false, false)
                                     .upToFirstOccurrenceOf (" .\n\n", false, false);
        ASSERT_TRUE (declaration.contains ("a lv2:Parameter")) << id;

        // Whole numbers at every value the plug-in can take (a switch is a toggle instead).
        bool whole = !own->isBoolean();
        for (int k = 0; k <= 1000 && whole; ++k)
        {
            const float value = own->convertFrom0to1 ((float) k / 1000.0f);
            whole = value == std::floor (value);
        }
        EXPECT_EQ (declaration.contains ("lv2:integer"), whole) << id;
        integers += whole ? 1 : 0;
    }
    // Variation, the pitches in semitones and cents and every choice.
    EXPECT_GT (integers, 30);
}

// Only the effect has audio inputs.
class Lv2EffectHostingTest : public Lv2HostingTest
{
};

TEST_P (Lv2EffectHostingTest, ASidechainLeftUnconnectedIsSilence)
{
    // One instance as a host that connects only the main input finds it, one with the sidechain
    // connected and silent; the tiers are off, so both play the delayed track alone.
    auto open = instantiate();
    auto connected = instantiate();
    ASSERT_TRUE (open != nullptr && connected != nullptr);
    ASSERT_FALSE (open->getBus (true, 1)->isEnabled());
    connected->enableAllBuses();
    ASSERT_TRUE (connected->getBus (true, 1)->isEnabled());

    tier::TierProcessor reference (true, false);
    for (auto* instance : { open.get(), connected.get() })
    {
        // The framework's LV2 host makes a new plug-in when it is prepared: settings come after.
        instance->prepareToPlay (48000.0, 512);
        const auto hosted = ownParametersOf (*instance, reference);
        for (size_t i = 0; i < hosted.size(); ++i)
            for (int t = 0; t < 4; ++t)
                if (dynamic_cast<juce::RangedAudioParameter*> (reference.getParameters()[(int) i])->getParameterID()
                    == tier::tierParamId (t, "on"))
                    hosted[i]->setValueNotifyingHost (0.0f);
    }

    juce::Random noise (7);
    float loudest = 0.0f;
    for (int b = 0; b < 40; ++b)
    {
        juce::AudioBuffer<float> a (open->getTotalNumInputChannels(), 512);
        juce::AudioBuffer<float> c (connected->getTotalNumInputChannels(), 512);
        ASSERT_EQ (a.getNumChannels(), 2);
        ASSERT_EQ (c.getNumChannels(), 4);
        c.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                const float x = 0.25f * (noise.nextFloat() * 2.0f - 1.0f);
                a.setSample (ch, i, x);
                c.setSample (ch, i, x);
            }
        juce::MidiBuffer midiA, midiC;
        open->processBlock (a, midiA);
        connected->processBlock (c, midiC);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                ASSERT_EQ (a.getSample (ch, i), c.getSample (ch, i))
                    << "block " << b << " channel " << ch << " sample " << i;
                loudest = std::max (loudest, std::abs (a.getSample (ch, i)));
            }
    }
    EXPECT_GT (loudest, 0.1f); // the track came through
    open->releaseResources();
    connected->releaseResources();
}

TEST_P (Lv2HostingTest, ASongPositionSentOnceKeepsItsTempoAndAStopSentOnceStops)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);
    int program = -1;
    for (int i = 0; i < instance->getNumPrograms(); ++i)
        if (instance->getProgramName (i) == "Rhythm - Four On The Floor") // a sub hit on every beat
            program = i;
    ASSERT_GE (program, 0);

    const double rate = 48000.0;
    const int block = 512;
    HostTransport host;
    instance->enableAllBuses();
    instance->setPlayHead (&host);
    instance->prepareToPlay (rate, block); // (the framework's LV2 host makes a new plug-in here)
    instance->setCurrentProgram (program);

    juce::AudioBuffer<float> buffer (
        std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;
    OnsetFinder found;
    const auto play = [&]
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
        found.feed (buffer.getReadPointer (0), block);
        if (host.playing)
            host.songSample += block;
        host.sendPosition = false;
    };
    const double beat = rate * 60.0 / 140.0;
    const auto offTheBeat = [beat] (juce::int64 from, juce::int64 to)
    {
        const double beats = (double) (to - from) / beat;
        return std::abs (beats - std::round (beats)) * beat;
    };

    // The host sends its position with every block until the pattern plays (the plug-in builds
    // its sounds on its own thread first): a hit on every beat at 140 BPM.
    for (int b = 0; found.onsets.size() < 4; ++b)
    {
        ASSERT_LT (b, 4000) << "the pattern never played";
        host.sendPosition = true;
        play();
        juce::Thread::sleep (1);
    }
    const auto lastSent = found.onsets.back();
    EXPECT_LE (offTheBeat (found.onsets[found.onsets.size() - 2], lastSent), 2.0);

    // Now it sends nothing while it keeps playing: the hits stay on its beat.
    const auto firstUnsent = found.onsets.size();
    for (int b = 0; b < 300; ++b)
        play();
    ASSERT_GE (found.onsets.size() - firstUnsent, 6u);
    for (auto i = firstUnsent; i < found.onsets.size(); ++i)
        EXPECT_LE (offTheBeat (lastSent, found.onsets[i]), 2.0) << "hit at " << found.onsets[i];

    // It stops, and says so once: nothing starts after the latency.
    host.playing = false;
    host.sendPosition = true;
    const auto stoppedAt = found.position;
    const auto firstAfterStop = found.onsets.size();
    for (int b = 0; b < 200; ++b)
        play();
    for (auto i = firstAfterStop; i < found.onsets.size(); ++i)
        EXPECT_LE (found.onsets[i], stoppedAt + instance->getLatencySamples() + block) << "hit after the stop";
    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Deliverables, Lv2HostingTest,
                          ::testing::Combine (::testing::Values (0, 1), ::testing::Values (true)), nameOfCase);
INSTANTIATE_TEST_SUITE_P (Deliverables, Lv2EffectHostingTest,
                          ::testing::Combine (::testing::Values (0), ::testing::Values (true)), nameOfCase);

//==================================================================================================
namespace
{
juce::String run (const juce::String& command)
{
    std::string output;
    if (FILE* pipe = ::popen (command.toRawUTF8(), "r"))
    {
        char chunk[512];
        while (std::fgets (chunk, sizeof (chunk), pipe) != nullptr)
            output += chunk;
        ::pclose (pipe);
    }
    return juce::String (output);
}
} // namespace

TEST (PluginLv2Listing, Lv2lsPrintsEachPluginsOwnUri)
{
    if (! pluginsWereConfigured())
        GTEST_SKIP() << "plug-ins are not part of this build (TIER_BUILD_PLUGINS=OFF)";
    if (! juce::File ("/usr/bin/lv2ls").existsAsFile())
        GTEST_SKIP() << "lv2ls is not installed";

    for (const auto& d : deliverables)
    {
        const auto bundle = bundleOf (d, "*.lv2");
        ASSERT_TRUE (bundle.isDirectory()) << d.product;

        const auto lv2Path = "LV2_PATH='" + bundle.getParentDirectory().getFullPathName() + "' ";
        const auto output = run (lv2Path + "/usr/bin/lv2ls 2>&1");
        const auto lines = juce::StringArray::fromLines (output.trim());
        EXPECT_TRUE (lines.contains (d.lv2Uri)) << output;
        for (const auto& line : lines)
            EXPECT_FALSE (line.startsWith ("file:")) << line;

        if (juce::File ("/usr/bin/lv2info").existsAsFile())
        {
            const auto info = run (lv2Path + "/usr/bin/lv2info '" + d.lv2Uri + "' 2>&1");
            EXPECT_TRUE (info.trimStart().startsWith (d.lv2Uri)) << info;
            EXPECT_TRUE (info.contains (d.product)) << info;
        }
    }
}

// A host loads both deliverables into one process, one after the other or side by side. Each
// must keep its own copy of the framework: with the copies' symbols shared, the second one loaded
// runs in the first one's copy, and crashes once the first has been unloaded.
class OneHostProcess : public tiertest::ProcessorFixture
{
};

TEST_F (OneHostProcess, BothVst3sLoadOneAfterTheOtherAndSideBySide)
{
    if (!pluginsWereConfigured())
        GTEST_SKIP() << "plug-ins are not part of this build (TIER_BUILD_PLUGINS=OFF)";

    juce::VST3PluginFormat format;
    const auto load = [&format] (const Deliverable& d) -> std::unique_ptr<juce::AudioPluginInstance>
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundleOf (d, "*.vst3").getFullPathName());
        if (found.size() != 1)
            return {};
        juce::String error;
        return format.createInstanceFromDescription (*found[0], 48000.0, 256, error);
    };
    const auto playsABlock = [] (juce::AudioPluginInstance& instance)
    {
        instance.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (
            std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), 256);
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
        instance.processBlock (buffer, midi);
        instance.releaseResources();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (!std::isfinite (buffer.getSample (c, i)))
                    return false;
        return true;
    };

    for (const int first : { 0, 1 })
    {
        const auto& a = deliverables[first];
        const auto& b = deliverables[1 - first];
        SCOPED_TRACE (a.product);
        {
            auto one = load (a);
            ASSERT_NE (one, nullptr);
            EXPECT_TRUE (playsABlock (*one));
        }
        auto other = load (b);
        ASSERT_NE (other, nullptr);
        EXPECT_EQ (other->getName(), b.product);
        EXPECT_TRUE (playsABlock (*other));
        auto again = load (a);
        ASSERT_NE (again, nullptr);
        EXPECT_EQ (again->getName(), a.product);
        EXPECT_TRUE (playsABlock (*again));
        EXPECT_TRUE (playsABlock (*other));
    }
}
