/*
 * Checks tier::readValueTree against streams the framework wrote itself, cut-off and randomly
 * damaged copies of them, and streams put together byte by byte. One nested tree feeds the first
 * three tests: bytesOf turns it into bytes, the bytes are kept, shortened or altered, and the
 * reader's result is judged. Refusal shows as an invalid tree. The last test works in both
 * directions, with counts and depths that must be refused and large or nested trees that must
 * still be read.
 */
#include "presets/StateStream.h"

#include "presets/StateBytes.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace
{
using tiertest::bytesOf;

/** A tree with every kind of value the framework writes, nested a few levels. */
juce::ValueTree richTree()
{
    juce::ValueTree root ("TIER_STATE");
    root.setProperty ("version", 3, nullptr);
    // The cast binds before the shift, so the value is 2^40, too large for 32 bits, and has to
    // travel as a 64-bit integer.
    root.setProperty ("big", (juce::int64) 1 << 40, nullptr);
    root.setProperty ("ratio", 0.25, nullptr);
    root.setProperty ("flag", true, nullptr);
    root.setProperty ("off", false, nullptr);
    root.setProperty ("name", juce::String::fromUTF8 ("Tier \xc2\xb7 one"), nullptr);
    juce::Array<juce::var> list { 1, "two", 3.0, juce::var (juce::Array<juce::var> { 4, 5 }) };
    root.setProperty ("list", list, nullptr);
    const char audio[] = { 1, 2, 3, 4, 5, 6, 7 };
    root.setProperty ("audio", juce::var (juce::MemoryBlock (audio, sizeof (audio))), nullptr);
    juce::ValueTree child ("PROGRAM");
    child.setProperty ("length", 16, nullptr);
    juce::ValueTree grandChild ("TIER");
    grandChild.setProperty ("steps", "1:1:1:0.8:0", nullptr);
    child.appendChild (grandChild, nullptr);
    root.appendChild (child, nullptr);
    // A child with neither properties nor children, so both of its counts are written as zero.
    root.appendChild (juce::ValueTree ("PARAMS"), nullptr);
    return root;
}
} // namespace

TEST (StateStream, ReadsWhatTheFrameworkWrites)
{
    const auto tree = richTree();
    const auto block = bytesOf (tree);
    EXPECT_TRUE (tier::isWellFormedValueTree (block.getData(), block.getSize()));
    const auto read = tier::readValueTree (block.getData(), block.getSize());
    // isEquivalentTo compares types, properties and children all the way down. Comparing with ==
    // would ask whether both refer to the same node, which a tree read back never does.
    EXPECT_TRUE (read.isEquivalentTo (tree));
}

TEST (StateStream, EveryTruncationIsRefused)
{
    const auto block = bytesOf (richTree());
    // Starts at 0, so empty input is refused too, and stops one byte short of the full stream, the
    // only length that is complete.
    for (size_t n = 0; n < block.getSize(); ++n)
        EXPECT_FALSE (tier::readValueTree (block.getData(), n).isValid()) << n << " of " << block.getSize();
}

namespace
{
size_t countItems (const juce::ValueTree& tree)
{
    // One for the node itself plus one per property. richTree gives 9 for the root, 2 each for
    // PROGRAM and TIER and 1 for PARAMS, 14 in all. Array elements are not counted.
    size_t n = 1 + (size_t) tree.getNumProperties();
    for (const auto& child : tree)
        n += countItems (child);
    return n;
}
} // namespace

TEST (StateStream, CorruptedBytesGiveNoMoreThanTheyHold)
{
    // Random damage: whatever is read back is bounded by the bytes actually present.
    const auto original = bytesOf (richTree());
    // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
    std::mt19937 random (1234);
    int readable = 0;
    for (int round = 0; round < 2000; ++round)
    {
        // A fresh copy each round keeps damage from piling up over the rounds.
        juce::MemoryBlock block (original);
        auto* bytes = static_cast<std::uint8_t*> (block.getData());
        const int flips = 1 + (int) (random() % 4);
        for (int f = 0; f < flips; ++f)
            bytes[random() % block.getSize()] = (std::uint8_t) random();
        const auto tree = tier::readValueTree (block.getData(), block.getSize());
        if (tree.isValid())
        {
            ++readable;
            // Every node and every property takes at least one byte in the stream, so a larger
            // count would mean items the data never held.
            EXPECT_LE (countItems (tree), block.getSize());
        }
    }
    // Without this, a reader that refused every damaged stream would pass the bound above without
    // being tested by it.
    EXPECT_GT (readable, 0); // damage inside values leaves a readable tree
}

TEST (StateStream, HostileCountsAndNesting)
{
    struct Case
    {
        const char* what;
        std::function<void (juce::MemoryOutputStream&)> write;
    };
    // A node is a zero-terminated type, a property count, the properties, a child count and the
    // children. A property is a name, a size, a type byte counted in that size (5 for a string, 7
    // for an array) and the payload. A compressed int starts with a byte giving how many bytes
    // follow, its top bit marking a negative number; 0x84 thus means four bytes, negated, and
    // negating -2^31 does not fit an int.
    const std::vector<Case> cases {
        { "negative property count", [] (auto& out) { out.writeString ("A"); out.writeCompressedInt (-3); } },
        { "children beyond the data", [] (auto& out) { out.writeString ("A"); out.writeCompressedInt (0); out.writeCompressedInt (1 << 30); } },
        { "string value beyond the data", [] (auto& out) {
              out.writeString ("A"); out.writeCompressedInt (1); out.writeString ("p");
              out.writeCompressedInt (1 << 28); out.writeByte (5); out.writeCompressedInt (0); } },
        { "array count beyond the data", [] (auto& out) {
              out.writeString ("A"); out.writeCompressedInt (1); out.writeString ("p");
              out.writeCompressedInt (2); out.writeByte (7); out.writeCompressedInt (1 << 29); out.writeCompressedInt (0); } },
        { "a negated -2^31 as the property count", [] (auto& out) { out.writeString ("A"); out.writeByte (0x84); out.writeInt (std::numeric_limits<int>::min()); out.writeCompressedInt (0); } },
        { "a type ending in a broken UTF-8 sequence", [] (auto& out) { out.write ("A\xe2\x82", 3); out.writeByte (0); out.writeCompressedInt (0); out.writeCompressedInt (0); } },
        { "a string value ending in a broken UTF-8 sequence", [] (auto& out) {
              out.writeString ("A"); out.writeCompressedInt (1); out.writeString ("p");
              // The size 4 covers the type byte and three bytes of text. 0xf0 announces a
              // four-byte character, so a decoder trusting it would step over the terminator.
              out.writeCompressedInt (4); out.writeByte (5); out.write ("x\xf0\x00", 3); out.writeCompressedInt (0); } },
        { "size byte longer than an int", [] (auto& out) { out.writeString ("A"); out.writeByte (5); out.writeInt (1); out.writeByte (0); } },
        { "unterminated type", [] (auto& out) { out.write ("ABC", 3); } },
        { "empty property name", [] (auto& out) { out.writeString ("A"); out.writeCompressedInt (1); out.writeByte (0); out.writeCompressedInt (0); out.writeCompressedInt (0); } },
        // Counts the bytes can hold, but that the framework's reader pays for with their square
        // or turns into objects far larger than the bytes.
        { "twenty thousand distinct child types", [] (auto& out) {
              out.writeString ("A"); out.writeCompressedInt (0); out.writeCompressedInt (20000);
              for (int i = 0; i < 20000; ++i) { out.writeString ("t" + juce::String (i)); out.writeCompressedInt (0); out.writeCompressedInt (0); } } },
        { "five thousand properties in one tree", [] (auto& out) {
              out.writeString ("A"); out.writeCompressedInt (5000);
              // Names repeat after p99, so only 100 are distinct; it is the declared count of 5000
              // that must be refused. A size of 0 makes each value void.
              for (int i = 0; i < 5000; ++i) { out.writeString ("p" + juce::String (i % 100)); out.writeCompressedInt (0); }
              out.writeCompressedInt (0); } },
        { "more than a million array elements", [] (auto& out) {
              out.writeString ("A"); out.writeCompressedInt (1); out.writeString ("p");
              out.writeCompressedInt (2); out.writeByte (7); out.writeCompressedInt ((1 << 20) + 1);
              // All 1048577 elements are really present at one byte each, so a check of the count
              // against the remaining bytes alone would let them through.
              for (int i = 0; i < (1 << 20) + 1; ++i) out.writeCompressedInt (0);
              out.writeCompressedInt (0); } },
        { "nesting a thousand deep", [] (auto& out) {
              for (int i = 0; i < 1000; ++i) { out.writeString ("A"); out.writeCompressedInt (0); out.writeCompressedInt (1); }
              out.writeString ("A"); out.writeCompressedInt (0); out.writeCompressedInt (0); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryBlock block;
        {
            // The inner scope matters: the stream trims the block to the written length when it is
            // destroyed, and only then is getSize() exact.
            juce::MemoryOutputStream out (block, false);
            c.write (out);
        }
        EXPECT_FALSE (tier::readValueTree (block.getData(), block.getSize()).isValid());
    }

    // Sizes far beyond what real states use are still read.
    juce::ValueTree wide ("A");
    for (int i = 0; i < 1000; ++i)
        wide.setProperty ("p" + juce::String (i), i, nullptr);
    juce::Array<juce::var> list;
    // resize fills the array with void values, which are written as one byte each.
    list.resize (100000);
    wide.setProperty ("list", list, nullptr);
    for (int i = 0; i < 2000; ++i)
        wide.appendChild (juce::ValueTree ("C" + juce::String (i % 50)), nullptr);
    const auto wideBytes = bytesOf (wide);
    EXPECT_TRUE (tier::readValueTree (wideBytes.getData(), wideBytes.getSize()).isEquivalentTo (wide));

    // Nesting that real states use is fine.
    juce::MemoryBlock shallow;
    {
        juce::MemoryOutputStream out (shallow, false);
        // Ten nodes with one child each and a leaf make eleven levels.
        for (int i = 0; i < 10; ++i) { out.writeString ("A"); out.writeCompressedInt (0); out.writeCompressedInt (1); }
        out.writeString ("A"); out.writeCompressedInt (0); out.writeCompressedInt (0);
    }
    EXPECT_TRUE (tier::readValueTree (shallow.getData(), shallow.getSize()).isValid());
}
