#include "model/SampleCache.h"

#include "support/GermanLocale.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace
{
std::shared_ptr<tier::SampleData> makeSample (const juce::String& hash, double rate)
{
    auto s = std::make_shared<tier::SampleData>();
    s->hash = hash;
    s->rate = rate;
    s->numFrames = 8;
    return s;
}

} // namespace

TEST (SampleCacheKeys, IdentitiesAndKeysTable)
{
    struct Case
    {
        int sound;
        bool synced;
        double bpm;
        const char* identity;
    };
    const Case cases[] = {
        { 3, false, 135.5, "builtin:3" },          // not tempo-synced: no tempo in the identity
        { 11, true, 135.5, "builtin:11:135.50" },  // two decimals
        { 11, true, 120.0, "builtin:11:120.00" },
        { 12, true, 60.0, "builtin:12:60.00" },
        { 13, true, 99.999, "builtin:13:100.00" }, // rounded to the hundredth
        { 13, true, 87.05, "builtin:13:87.05" },   // a leading zero in the hundredths
        { 0, false, 0.0, "builtin:0" },
    };

    TIER_REQUIRE_GERMAN_LOCALE (german); // the identity reads the same under a decimal-comma locale
    for (const auto& c : cases)
        EXPECT_EQ (tier::builtinIdentity (c.sound, c.synced, c.bpm), juce::String (c.identity)) << c.identity;

    EXPECT_EQ (tier::sampleCacheKey ("abc", 48000.0), "abc@48000");
    EXPECT_EQ (tier::sampleCacheKey ("abc", 44100.4), tier::sampleCacheKey ("abc", 44100.0));
    EXPECT_EQ (tier::sampleCacheKey ("abc", 44100.6), "abc@44101");

    EXPECT_EQ (tier::builtinIndexFromIdentity ("builtin:11:135.50"), 11);
    EXPECT_EQ (tier::builtinIndexFromIdentity ("builtin:4"), 4);
    EXPECT_EQ (tier::builtinIndexFromIdentity ("0123456789abcdef0123456789abcdef"), -1);
    EXPECT_EQ (tier::builtinIndexFromIdentity ("builtin:"), -1);
}

TEST (SampleCache, HoldsOnlyWeakReferencesKeyedByRate)
{
    tier::SampleCache cache;
    auto at48 = makeSample ("f00d", 48000.0);
    cache.insert (at48);

    EXPECT_EQ (cache.find ("f00d", 48000.0).get(), at48.get());
    EXPECT_EQ (cache.find ("f00d", 48000.3).get(), at48.get()); // same whole-Hz key
    EXPECT_EQ (cache.find ("f00d", 44100.0), nullptr);          // never a sample of another rate
    EXPECT_EQ (cache.find ("", 48000.0), nullptr);
    EXPECT_EQ (cache.find ("beef", 48000.0), nullptr);

    // The same identity at another rate is a separate entry.
    auto at44 = makeSample ("f00d", 44100.0);
    cache.insert (at44);
    EXPECT_EQ (cache.find ("f00d", 44100.0).get(), at44.get());
    EXPECT_EQ (cache.find ("f00d", 48000.0).get(), at48.get());

    // The cache does not keep a sample alive; the dead entry goes at the next insertion.
    at48.reset();
    EXPECT_EQ (cache.find ("f00d", 48000.0), nullptr);
    EXPECT_EQ (cache.size(), 2u);
    auto other = makeSample ("cafe", 48000.0);
    cache.insert (other);
    EXPECT_EQ (cache.size(), 2u); // f00d@44100 and cafe@48000

    // A new sample under an existing key replaces the entry.
    auto again = makeSample ("cafe", 48000.0);
    cache.insert (again);
    EXPECT_EQ (cache.find ("cafe", 48000.0).get(), again.get());

    // No hash, no entry.
    auto anonymous = makeSample ("", 48000.0);
    cache.insert (anonymous);
    cache.insert (nullptr);
    EXPECT_EQ (cache.size(), 2u);
}

TEST (SampleCache, AcceptsOnlyRegularAudioFiles)
{
    const auto dir = juce::File::createTempFile ("tier-accept");
    ASSERT_TRUE (dir.createDirectory().wasOk());

    const auto wav = dir.getChildFile ("kick.wav");
    ASSERT_TRUE (wav.replaceWithText ("RIFF"));
    const auto upper = dir.getChildFile ("LOOP.AIFF");
    ASSERT_TRUE (upper.replaceWithText ("FORM"));
    const auto text = dir.getChildFile ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("hello"));
    const auto folder = dir.getChildFile ("folder.wav");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto pipe = dir.getChildFile ("pipe.flac");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto link = dir.getChildFile ("link.mp3");
    ASSERT_EQ (::symlink (wav.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const auto deviceLink = dir.getChildFile ("zero.ogg");
    ASSERT_EQ (::symlink ("/dev/zero", deviceLink.getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        juce::File file;
        bool accepted;
    };
    const Case cases[] = {
        { wav, true },
        { upper, true },
        { link, true },                              // a link to a regular audio file
        { text, false },                             // not an audio extension
        { folder, false },                           // a folder named like audio
        { pipe, false },                             // a named pipe would block the reader
        { deviceLink, false },                       // a device behind a link
        { dir.getChildFile ("missing.wav"), false }, // does not exist
        { juce::File(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tier::isAcceptedSampleFile (c.file), c.accepted) << c.file.getFullPathName();

    dir.deleteRecursively();
}
