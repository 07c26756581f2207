// Bounded fuzzing of the sample loaders: a fixed set of mutated WAV, FLAC, MP3, M4A and Ogg files
// and stored FLAC bytes, made from seeds with a fixed random sequence. Every case must end in a well-formed
// record or in one of the loaders' messages, without a crash; and a second run in a child process
// whose data segment is capped must give the same outcomes, which shows that no case needed a
// large allocation (a header that claims gigabytes would fail there and change the outcome).

#include "analysis/SampleLoader.h"
#include "analysis/SampleFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // GCC announces its sanitizers through predefined macros, Clang answers through __has_feature.
 // That query has an #if of its own because a preprocessor without it could not parse the call,
 // even behind a defined().
 #define TIER_FUZZ_UNDER_SANITIZER 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define TIER_FUZZ_UNDER_SANITIZER 1
 #endif
#endif
#ifndef TIER_FUZZ_UNDER_SANITIZER
 // Defined as 0 rather than left out, so the test can use a plain if and the capped run is
 // compiled in either build.
 #define TIER_FUZZ_UNDER_SANITIZER 0
#endif

namespace
{
// Each seed also goes in unchanged, which makes 61 cases a seed and 366 for the six seeds.
constexpr int mutationsPerSeed = 60;
// Added to what the process already uses at the fork, because the child inherits those mappings
// and they count against its limit.
constexpr std::uint64_t allocationHeadroomBytes = 384ull << 20; // what one case may add to the data segment

struct FuzzCase
{
    juce::String extension; // empty: stored bytes for decodeStoredSample
    juce::MemoryBlock bytes;
};

std::vector<std::uint8_t> toVector (const juce::MemoryBlock& m)
{
    const auto* p = static_cast<const std::uint8_t*> (m.getData());
    return std::vector<std::uint8_t> (p, p + m.getSize());
}

// Applies one to three random changes, one after another, to a copy of the seed. Everything is
// drawn from rng, so one draw more or less here changes the cases that follow as well.
juce::MemoryBlock mutate (const juce::MemoryBlock& seed, std::mt19937& rng)
{
    auto bytes = toVector (seed);
    // Gives a number below the limit. A limit of 0 gives 0 without a draw, as a remainder by zero
    // is undefined.
    auto pick = [&] (size_t limit) { return limit == 0 ? size_t (0) : (size_t) (rng() % limit); };
    const int rounds = 1 + (int) pick (3);
    // A cut can leave no bytes at all, and the changes below index into them, so the rounds end
    // there.
    for (int r = 0; r < rounds && ! bytes.empty(); ++r)
    {
        switch (pick (7))
        {
            case 0: // flip a few bits anywhere
                for (int i = 0, n = 1 + (int) pick (8); i < n; ++i)
                    bytes[pick (bytes.size())] ^= (std::uint8_t) (1u << pick (8));
                break;
            case 1: // telling values in the header
            {
                const std::uint8_t values[] = { 0x00, 0xff, 0x7f, 0x80, 0x01 };
                for (int i = 0, n = 1 + (int) pick (4); i < n; ++i)
                    bytes[pick (std::min<size_t> (bytes.size(), 64))] = values[pick (5)];
                break;
            }
            case 2: // cut short
                bytes.resize (pick (bytes.size()));
                break;
            case 3: // a 32-bit header field claiming the largest lengths and rates
            {
                // Rounds down to a multiple of 4 to hit whole fields: 42 becomes 40, where a plain
                // 44-byte WAV header keeps the size of its data.
                const size_t at = pick (std::min<size_t> (bytes.size(), 128)) & ~size_t (3);
                const std::uint8_t big = pick (2) ? 0xff : 0x7f;
                // The byte at + 3 is the highest one of a little-endian number. With 0x7f there
                // the field can reach 0x7fffffff, the largest signed value; with 0xff all four
                // bytes become 0xff. Near the end of a short file fewer bytes are written.
                for (size_t i = at; i < std::min (bytes.size(), at + 4); ++i)
                    bytes[i] = (i == at + 3 || pick (2)) ? big : 0xff;
                break;
            }
            case 4: // a slice repeated elsewhere
            {
                const size_t from = pick (bytes.size()), length = pick (std::min<size_t> (bytes.size() - from, 512));
                // Copied out first, because a vector may not insert a range of its own elements.
                // The length can be 0, which leaves the bytes as they are.
                const std::vector<std::uint8_t> slice (bytes.begin() + (long) from, bytes.begin() + (long) (from + length));
                bytes.insert (bytes.begin() + (long) pick (bytes.size()), slice.begin(), slice.end());
                break;
            }
            case 5: // a run of zeros
            {
                const size_t from = pick (bytes.size()), length = pick (std::min<size_t> (bytes.size() - from, 256));
                std::fill (bytes.begin() + (long) from, bytes.begin() + (long) (from + length), 0);
                break;
            }
            default: // garbage appended
                for (int i = 0, n = 1 + (int) pick (300); i < n; ++i)
                    bytes.push_back ((std::uint8_t) rng());
                break;
        }
    }
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

// Encodes a tenth of a second of two tones in each format and lists every seed followed by its 60
// mutations. Seed n therefore stands at index n * 61, which the test uses to find the unchanged
// files. The FLAC bytes serve twice, once as a file and once, with an empty extension, as stored
// bytes.
std::vector<FuzzCase> makeCases (const tiertest::TempFolder& tmp)
{
    const double rate = 44100;
    auto audio = tiertest::tones ({ 220, 330 }, rate, 4410, 0.6f);
    for (int i = 1000; i < 1040; ++i)
        audio.setSample (0, i, 0.95f); // a click, so onsets and hit ends have work to do

    juce::MemoryBlock wav, mp3, m4a, ogg;
    EXPECT_TRUE (tiertest::writeWav (tmp["seed.wav"], audio, rate));
    tmp["seed.wav"].loadFileAsData (wav);
    EXPECT_TRUE (tiertest::ffmpegConvert (tmp["seed.wav"], tmp["seed.mp3"], "-c:a libmp3lame -b:a 128k"));
    tmp["seed.mp3"].loadFileAsData (mp3);
    EXPECT_TRUE (tiertest::ffmpegConvert (tmp["seed.wav"], tmp["seed.m4a"], "-c:a aac -b:a 128k"));
    tmp["seed.m4a"].loadFileAsData (m4a);
    EXPECT_TRUE (tiertest::soxConvert (tmp["seed.wav"], tmp["seed.ogg"]));
    tmp["seed.ogg"].loadFileAsData (ogg);
    const auto flac = tiertest::flacBytes (audio, rate);

    const std::pair<const char*, const juce::MemoryBlock*> seeds[] = {
        { ".wav", &wav }, { ".flac", &flac }, { ".mp3", &mp3 }, { "", &flac }, { ".m4a", &m4a }, { ".ogg", &ogg }
    };
    // The generator's sequence is fixed by the C++ standard, but positions are drawn from the size
    // of the bytes, so an encoder that writes other sizes leads to other cases.
    std::mt19937 rng (20240611u);
    std::vector<FuzzCase> cases;
    for (const auto& [extension, seed] : seeds)
    {
        // Catches a conversion that left an empty or stub file, whose mutations would test next to
        // nothing.
        EXPECT_GT (seed->getSize(), 1000u) << extension;
        cases.push_back ({ extension, *seed });
        for (int i = 0; i < mutationsPerSeed; ++i)
            cases.push_back ({ extension, mutate (*seed, rng) });
    }
    return cases;
}

// What one case came to, in a form two processes can compare; empty `problem` when well formed.
struct Outcome
{
    std::string summary;
    std::string problem;
};

// Returns the first broken rule, or an empty string. Lengths are compared before the loops because
// those index one list by the size of another.
std::string checkRecord (const tier::SampleData& s)
{
    if (s.numFrames < 8 || s.left.size() != (size_t) s.numFrames || s.right.size() != (size_t) s.numFrames)
        return "bad length";
    for (size_t i = 0; i < s.left.size(); ++i)
        if (! std::isfinite (s.left[i]) || ! std::isfinite (s.right[i]))
            return "non-finite audio";
    if (s.onsetStrength.size() != s.onsets.size() || s.hitEnds.size() != s.onsets.size())
        return "onset lists differ in length";
    // A hit must end after its onset and at the latest on the last frame's end, so an empty hit is
    // refused too.
    for (size_t k = 0; k < s.onsets.size(); ++k)
        if (s.onsets[k] < 0 || s.hitEnds[k] <= s.onsets[k] || s.hitEnds[k] > s.numFrames)
            return "hit outside the sample";
    if (s.overviewMin.size() != 1400 || s.overviewMax.size() != 1400 || s.framePitch.empty()
        || s.pitchMarks.size() != s.markVoiced.size())
        return "bad analysis sizes";
    // Written as a negated test so that a NaN rate, for which both comparisons are false, counts
    // as bad.
    if (! (s.rate >= 4000 && s.sourceRate >= 4000))
        return "bad rates";
    return {};
}

// Loads one case and condenses the result to the frame count and the message. The index becomes
// part of the file name, and the messages quote that name, so both runs must use the same index
// for the same case or the summaries would differ.
Outcome runCase (const FuzzCase& c, const juce::File& dir, int index)
{
    Outcome out;
    std::shared_ptr<tier::SampleData> sample;
    if (c.extension.isEmpty())
    {
        sample = tier::decodeStoredSample (c.bytes, "stored", 48000, 0);
        out.summary = sample ? "stored " + std::to_string (sample->numFrames) : "stored refused";
        if (sample != nullptr && sample->flacData != c.bytes)
            out.problem = "stored bytes not kept";
    }
    else
    {
        const auto file = dir.getChildFile ("case" + juce::String (index) + c.extension);
        file.replaceWithData (c.bytes.getData(), c.bytes.getSize());
        const juce::String name = file.getFileName();
        // A mark that a successful load must leave in place. It also shows up a refusal that set
        // no message, since "-" is not in the list below.
        juce::String message = "-";
        sample = tier::loadSampleFile (file, message, 48000, 0);
        file.deleteFile();
        out.summary = (sample ? "loaded " + std::to_string (sample->numFrames) + " " : std::string ("refused "))
                      + message.toStdString();
        if (sample != nullptr && (message != "-" || sample->hash.length() != 32))
            out.problem = "loaded with a message or without identity";
        if (sample == nullptr
            && ! juce::StringArray { "Cannot read " + name, "Cannot decode " + name, "Cannot use " + name,
                                     name + " is empty.", name + " is silent." }
                     .contains (message))
            out.problem = "unexpected message";
    }
    if (sample != nullptr && out.problem.empty())
        out.problem = checkRecord (*sample);
    return out;
}

// Reads the VmData line, which is in kB, hence the factor 1024; stoull skips the blanks and stops
// at the unit. Without such a line the result is 0, and the test then stops at its check of the
// cap.
std::uint64_t dataSegmentBytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmData:", 0) == 0)
            return std::stoull (line.substr (7)) * 1024;
    return 0;
}
} // namespace

TEST (LoaderFuzz, MutatedFilesAndStoredBytesLoadOrRefuseWithinABound)
{
    tiertest::TempFolder tmp;
    const auto cases = makeCases (tmp);
    constexpr int seeds = 6;
    ASSERT_EQ (cases.size(), (size_t) seeds * (mutationsPerSeed + 1));

    // Kept for the child as well: fork gives it a copy to compare its own results with.
    std::vector<Outcome> outcomes;
    int loaded = 0;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        outcomes.push_back (runCase (cases[i], tmp.dir, (int) i));
        EXPECT_EQ (outcomes.back().problem, "") << "case " << i << " (" << cases[i].extension << "): "
                                                << outcomes.back().summary;
        loaded += outcomes.back().summary.rfind ("loaded", 0) == 0 || outcomes.back().summary.rfind ("stored 1", 0) == 0;
    }
    // The first case of each seed, at 0, 61, 122 and so on, is the unchanged one. If it were
    // refused, its mutations would be tested on a file that does not load anyway.
    for (int seed = 0; seed < seeds; ++seed)
        EXPECT_EQ (outcomes[(size_t) seed * (mutationsPerSeed + 1)].summary.find ("refused"), std::string::npos)
            << "seed " << seed << " must load: " << outcomes[(size_t) seed * (mutationsPerSeed + 1)].summary;

    if (TIER_FUZZ_UNDER_SANITIZER)
        return; // the sanitizer's own allocator reports oversized requests; no cap is set under it

    const auto reportFile = tmp["capped-run.txt"];
    // Measured just before the fork, so the cases and outcomes collected so far do not eat into
    // the headroom.
    const std::uint64_t cap = dataSegmentBytes() + allocationHeadroomBytes;
    ASSERT_GT (cap, allocationHeadroomBytes);
    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // On Linux this limit covers private writable mappings as well as the heap, so a large
        // block that malloc maps separately fails too.
        const rlimit limit { (rlim_t) cap, (rlim_t) cap };
        // _exit skips the destructors and exit handlers copied from the parent, which leaves
        // cleaning up and the test report to the parent. Status 3 means that the cap could not be
        // set, 1 that outcomes differed.
        if (setrlimit (RLIMIT_DATA, &limit) != 0)
            _exit (3);
        std::string mismatches;
        for (size_t i = 0; i < cases.size(); ++i)
        {
            const auto capped = runCase (cases[i], tmp.dir, (int) i);
            if (capped.summary != outcomes[i].summary)
                mismatches += "case " + std::to_string (i) + ": '" + outcomes[i].summary + "' became '"
                              + capped.summary + "'\n";
        }
        // Expectations that failed in the child would be lost with it, so the differences travel
        // in a file that the parent prints.
        reportFile.replaceWithText (mismatches);
        _exit (mismatches.empty() ? 0 : 1);
    }

    // The child normally needs about as long as the run above; it is given plenty more.
    int status = 0;
    bool ended = false;
    // 3000 rounds of 50 ms, at least 150 s in all. The wait does not block, so a hanging loader
    // cannot hang the test.
    for (int waited = 0; waited < 3000 && ! ended; ++waited)
    {
        const pid_t done = waitpid (child, &status, WNOHANG);
        ended = done == child;
        if (! ended)
            usleep (50000);
    }
    if (! ended)
    {
        kill (child, SIGKILL);
        // Collects the killed child so that it does not stay behind as a zombie.
        waitpid (child, &status, 0);
        FAIL() << "the capped run did not finish";
    }
    // The exit status below has a meaning only if the child ended by itself; a signal is a crash
    // in one of the cases.
    ASSERT_TRUE (WIFEXITED (status)) << "the capped run crashed";
    EXPECT_EQ (WEXITSTATUS (status), 0) << reportFile.loadFileAsString();
    RecordProperty ("loadedCases", loaded);
}
