#include "plugin/BuiltPlugins.h"
#include "processor/ProcessorFixture.h"

#include "processor/TierProcessor.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>

// A host project is outside input: whatever bytes it holds as a plug-in's state, restoring them
// must neither crash, hang nor exhaust the host. The framework's VST3 wrapper, compiled into the
// built plug-in, reads a section of its own at the end of the state before the processor sees
// anything, so these states go in through the built VST3 exactly as a host hands them over.
//
// The mutation run is short in the suite; TIER_STATE_FUZZ_ITERATIONS sets how many mutated
// states each deliverable gets (and TIER_STATE_FUZZ_SEED the seed) for a longer run by hand.

namespace
{
using namespace tiertest;
using Bytes = std::vector<std::uint8_t>;

const char* const sectionId = "JUCEPrivateData";

void append (Bytes& b, const void* data, size_t n)
{
    const auto* p = static_cast<const std::uint8_t*> (data);
    b.insert (b.end(), p, p + n);
}

void appendText (Bytes& b, const char* text)
{
    append (b, text, std::strlen (text) + 1);
}

void appendLE64 (Bytes& b, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back ((std::uint8_t) (v >> (8 * i)));
}

/** A count as the value-tree stream writes it: a byte count, then little-endian bytes. */
void appendCount (Bytes& b, std::uint32_t v)
{
    b.push_back (4);
    for (int i = 0; i < 4; ++i)
        b.push_back ((std::uint8_t) (v >> (8 * i)));
}

/** The wrapper's trailer: eight zero bytes, its value tree, the tree's size and the identifier. */
Bytes withSection (const Bytes& pluginPart, const Bytes& tree, std::uint64_t claimedSize)
{
    Bytes b = pluginPart;
    appendLE64 (b, 0);
    append (b, tree.data(), tree.size());
    appendLE64 (b, claimedSize);
    append (b, sectionId, std::strlen (sectionId));
    return b;
}

Bytes withSection (const Bytes& pluginPart, const Bytes& tree)
{
    return withSection (pluginPart, tree, tree.size());
}

Bytes bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return Bytes (static_cast<const std::uint8_t*> (out.getData()),
                  static_cast<const std::uint8_t*> (out.getData()) + out.getDataSize());
}

/** The section as the wrapper writes it: bypass off. */
Bytes bypassTree (bool bypassed)
{
    juce::ValueTree t (sectionId);
    t.setProperty ("Bypass", bypassed, nullptr);
    return bytesOf (t);
}

/** Trees that claim far more than they hold, or nest without end. */
Bytes nestedChildren (int depth)
{
    Bytes b;
    appendText (b, sectionId);
    for (int i = 0; i < depth; ++i)
    {
        b.push_back (0); // no properties
        b.push_back (1);
        b.push_back (1); // one child
        appendText (b, "a");
    }
    b.push_back (0);
    b.push_back (0);
    return b;
}

Bytes claimedProperties (std::uint32_t count)
{
    Bytes b;
    appendText (b, sectionId);
    appendCount (b, count);
    return b;
}

Bytes claimedChildren (std::uint32_t count)
{
    Bytes b;
    appendText (b, sectionId);
    b.push_back (0);
    appendCount (b, count);
    return b;
}

/** One property whose value is an array: `count` elements claimed, or arrays nested `depth` deep. */
Bytes arrayProperty (std::uint32_t count, int depth)
{
    Bytes b;
    appendText (b, sectionId);
    b.push_back (1);
    b.push_back (1); // one property
    appendText (b, "Bypass");
    for (int i = 0; i < depth; ++i)
    {
        b.push_back (1);
        b.push_back (6); // the var's byte count (the reader does not use it for arrays)
        b.push_back (7); // array
        b.push_back (1);
        b.push_back (1); // one element
    }
    b.push_back (1);
    b.push_back (6);
    b.push_back (7);
    appendCount (b, count);
    b.push_back (0);
    return b;
}

/** A property whose value claims `count` bytes of binary data that are not there. */
Bytes binaryProperty (std::uint32_t count)
{
    Bytes b;
    appendText (b, sectionId);
    b.push_back (1);
    b.push_back (1);
    appendText (b, "Bypass");
    appendCount (b, count);
    b.push_back (8); // binary
    b.push_back (0);
    b.push_back (0);
    return b;
}

/** Many distinct property names: each is looked up among those before it as it is read. */
Bytes distinctProperties (int count, const char* type = sectionId)
{
    Bytes b;
    appendText (b, type);
    appendCount (b, (std::uint32_t) count);
    for (int i = 0; i < count; ++i)
    {
        const auto name = "p" + std::to_string (i);
        appendText (b, name.c_str());
        b.push_back (0); // a void value
    }
    b.push_back (0);
    return b;
}

class HostStateFuzzTest : public tiertest::ProcessorFixture, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        if (!pluginsWereConfigured())
            GTEST_SKIP() << "plug-ins are not part of this build (TIER_BUILD_PLUGINS=OFF)";

        deliverable = &deliverables[GetParam()];
        const auto bundle = bundleOf (*deliverable, "*.vst3");
        ASSERT_TRUE (bundle.isDirectory()) << "missing bundle for " << deliverable->product;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());
        ASSERT_EQ (found.size(), 1);

        juce::String error;
        instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
        for (auto* p : instance->getParameters())
            if (p->getName (64) == "Output")
                output = p;
        ASSERT_NE (output, nullptr);

        // The processor's own state at two output levels, made in-process: the part of a host
        // state that belongs to the plug-in.
        tier::TierProcessor reference (true, deliverable->instrument);
        for (float db : { -7.0f, 3.0f })
        {
            reference.setParameterValue ("output", db);
            juce::MemoryBlock state;
            reference.getStateInformation (state);
            (db < 0.0f ? quieter : louder)
                = Bytes (static_cast<const std::uint8_t*> (state.getData()),
                         static_cast<const std::uint8_t*> (state.getData()) + state.getSize());
        }
        quieterOutput = reference.parameters.getParameter ("output")->convertTo0to1 (-7.0f);
        louderOutput = reference.parameters.getParameter ("output")->convertTo0to1 (3.0f);
        ASSERT_NE (quieterOutput, louderOutput);
    }

    /** Hands the bytes to the plug-in as its component state, as a host restoring a project does. */
    void restore (const Bytes& bytes)
    {
        juce::XmlElement xml ("VST3PluginState");
        xml.createNewChildElement ("IComponent")
            ->addTextElement (juce::MemoryBlock (bytes.data(), bytes.size()).toBase64Encoding());
        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary (xml, wrapped);
        instance->setStateInformation (wrapped.getData(), (int) wrapped.getSize());
    }

    /** The plug-in still answers: a good state restores, and a block renders finite audio. */
    void expectAlive (const std::string& what)
    {
        restore (withSection (louder, bypassTree (false)));
        EXPECT_NEAR (output->getValue(), louderOutput, 1.0e-4f) << what;

        juce::AudioBuffer<float> buffer (
            std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), 512);
        buffer.clear();
        juce::MidiBuffer midi;
        instance->prepareToPlay (48000.0, 512);
        instance->processBlock (buffer, midi);
        instance->releaseResources();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << what;
    }

    juce::VST3PluginFormat format;
    const Deliverable* deliverable = nullptr;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioProcessorParameter* output = nullptr;
    Bytes quieter, louder;
    float quieterOutput = 0.0f, louderOutput = 0.0f;
};

std::string nameOfCase (const ::testing::TestParamInfo<int>& info)
{
    return info.param == 0 ? "Effect" : "Instrument";
}
} // namespace

TEST_P (HostStateFuzzTest, CraftedWrapperSectionsAreBoundedAndThePluginsOwnStateStillRestores)
{
    const auto total = [] (const Bytes& pluginPart, const Bytes& tree)
    { return (std::uint64_t) (pluginPart.size() + tree.size() + 16 + 15); };
    struct Case
    {
        const char* what;
        Bytes state;
        bool pluginPartRestores; // the plug-in's own bytes are intact and must still be read
    };
    const Case cases[] = {
        { "a well-formed section", withSection (quieter, bypassTree (false)), true },
        { "a size one byte past the state",
          withSection (quieter, bypassTree (false), total (quieter, bypassTree (false)) + 1), true },
        { "a size of the whole state", withSection (quieter, bypassTree (false), total (quieter, bypassTree (false))),
          true },
        { "a size leaving no room for the zero bytes",
          withSection (quieter, bypassTree (false), quieter.size() + bypassTree (false).size() + 8), true },
        { "a size of 2^62", withSection (quieter, bypassTree (false), std::uint64_t (1) << 62), true },
        { "a size of 2^64 - 1", withSection (quieter, bypassTree (false), ~std::uint64_t (0)), true },
        { "a section and nothing else", withSection ({}, bypassTree (false)), false },
        { "only the identifier", withSection ({}, {}, 0), false },
        { "50,000 nested children", withSection (quieter, nestedChildren (50000)), true },
        { "2^31 - 1 properties claimed", withSection (quieter, claimedProperties (0x7fffffff)), true },
        { "2^31 - 1 children claimed", withSection (quieter, claimedChildren (0x7fffffff)), true },
        { "2^31 - 1 array elements claimed", withSection (quieter, arrayProperty (0x7fffffff, 0)), true },
        { "arrays nested 50,000 deep", withSection (quieter, arrayProperty (0, 50000)), true },
        { "2^31 - 1 bytes of binary claimed", withSection (quieter, binaryProperty (0x7fffffff)), true },
        { "100,000 distinct property names", withSection (quieter, distinctProperties (100000)), true },
        { "a plug-in state of 100,000 distinct property names",
          withSection (distinctProperties (100000, "TIER_STATE"), bypassTree (false)), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        restore (withSection (louder, bypassTree (false)));
        const auto start = std::chrono::steady_clock::now();
        restore (c.state);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        // Not a speed target: a generous bound that a state read in a loop over a count it
        // believes (many seconds or minutes) cannot meet.
        EXPECT_LT (seconds, 5.0);
        if (c.pluginPartRestores)
        {
            EXPECT_NEAR (output->getValue(), quieterOutput, 1.0e-4f);
        }
        expectAlive (c.what);
    }
}

TEST_P (HostStateFuzzTest, MutatedStatesNeverCrashHangOrExhaustTheHost)
{
    const char* iterationsText = std::getenv ("TIER_STATE_FUZZ_ITERATIONS");
    const char* seedText = std::getenv ("TIER_STATE_FUZZ_SEED");
    const long iterations = iterationsText != nullptr ? std::max (1L, std::atol (iterationsText)) : 1000;
    const auto seed = (std::uint32_t) (seedText != nullptr ? std::strtoul (seedText, nullptr, 10) : 20260611u)
        + (std::uint32_t) GetParam();
    std::mt19937 random (seed);
    const auto pick = [&random] (size_t n) { return n == 0 ? size_t (0) : (size_t) (random() % n); };

    const auto good = withSection (quieter, bypassTree (true));
    const Bytes interesting[]
        = { { 0x00 }, { 0xff }, { 0x7f }, { 0x80 }, { 0x04, 0xff, 0xff, 0xff, 0x7f }, { 0x84, 0x00, 0x00, 0x00, 0x80 },
            { 0x07 }, { 0x08 } };
    const auto louderState = withSection (louder, bypassTree (false));
    long changedLength = 0, taken = 0;
    double slowest = 0.0;

    for (long n = 0; n < iterations; ++n)
    {
        Bytes b = good;
        // Half the mutations land in the wrapper's trailer, the rest anywhere in the state.
        const size_t trailer = 16 + bypassTree (true).size() + std::strlen (sectionId);
        const bool inTrailer = random() % 2 == 0;
        const size_t from = inTrailer ? b.size() - trailer : 0;
        const int edits = 1 + (int) pick (4);
        for (int e = 0; e < edits && !b.empty(); ++e)
        {
            const size_t at = std::min (b.size() - 1, from + pick (b.size() - from));
            switch (random() % 7)
            {
            case 0:
                b[at] ^= (std::uint8_t) (1u << pick (8));
                break;
            case 1:
                b[at] = (std::uint8_t) random();
                break;
            case 2:
            {
                const auto& v = interesting[pick (std::size (interesting))];
                for (size_t i = 0; i < v.size() && at + i < b.size(); ++i)
                    b[at + i] = v[i];
                break;
            }
            case 3: // the section's size field
            {
                const size_t field
                    = b.size() >= std::strlen (sectionId) + 8 ? b.size() - std::strlen (sectionId) - 8 : 0;
                const std::uint64_t size = random() % 3 == 0 ? ((std::uint64_t) random() << 32 | random())
                                                             : (std::uint64_t) pick (b.size() + 64);
                for (int i = 0; i < 8 && field + (size_t) i < b.size(); ++i)
                    b[field + (size_t) i] = (std::uint8_t) (size >> (8 * i));
                break;
            }
            case 4:
                b.erase (b.begin() + (long) at, b.begin() + (long) std::min (b.size(), at + 1 + pick (64)));
                break;
            case 5:
            {
                const size_t length = std::min (b.size() - at, 1 + pick (256));
                const Bytes copy (b.begin() + (long) at, b.begin() + (long) (at + length));
                b.insert (b.begin() + (long) pick (b.size()), copy.begin(), copy.end());
                break;
            }
            default:
                b.resize (pick (b.size() + 1));
                break;
            }
        }
        changedLength += b.size() != good.size() ? 1 : 0;

        // From a state at another output level, so that a mutated state the plug-in takes shows.
        restore (louderState);
        const auto start = std::chrono::steady_clock::now();
        restore (b);
        slowest = std::max (slowest, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        taken += std::abs (output->getValue() - quieterOutput) < 1.0e-4f ? 1 : 0;
        if (n % 25 == 24 || n == iterations - 1)
        {
            expectAlive ("after mutated state " + std::to_string (n));
            if (HasFatalFailure())
                return;
        }
    }
    EXPECT_LT (slowest, 5.0) << "the slowest restore, in seconds";
    std::printf (
        "[ fuzz     ] %s: %ld mutated states (%ld of another length, %ld taken), seed %u, slowest restore %.3f s\n",
        deliverable->product, iterations, changedLength, taken, seed, slowest);
}

INSTANTIATE_TEST_SUITE_P (Deliverables, HostStateFuzzTest, ::testing::Values (0, 1), nameOfCase);
