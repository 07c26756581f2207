/*
 * Exercises the two ways a sample enters the program: loadSampleFile, which reads an audio file
 * and may set a message, and decodeStoredSample, which takes FLAC bytes held in memory and has no
 * message to set. Most tests write or convert a file in a TempFolder, load it through load(), and
 * compare the resulting SampleData with numbers worked out from the generated tones. Others patch
 * header bytes with the small helpers below, so a file lies about its length, rate or chunks. The
 * last tests pass a bank builder and a stop request to check what a failure or a stop leaves
 * behind. The conversions need ffmpeg, sox and md5sum on the path.
 */
#include "analysis/SampleLoader.h"

#include "analysis/PitchShiftBankBuilder.h"
#include "analysis/SampleFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <vector>

using tiertest::TempFolder;

namespace
{
// Put into the message before each call of load(), so a test can tell a loader that wrote nothing
// from one that wrote an empty text.
const char* const untouched = "(untouched)";

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return m;
}

// The result of the write is dropped, so a failed write shows only in the load that follows.
void writeBytes (const juce::File& f, const juce::MemoryBlock& m) { f.replaceWithData (m.getData(), m.getSize()); }

// Offset of a RIFF chunk's header (its 4-character id), or -1.
int findChunk (const juce::MemoryBlock& m, const char* id)
{
    // Starts at 12, behind "RIFF", the overall size and "WAVE". It moves byte by byte instead of
    // following chunk sizes, so it returns the first place the four characters occur, even inside
    // another chunk's data. The bound keeps a full 8-byte header inside the block.
    for (size_t i = 12; i + 8 <= m.getSize(); ++i)
        if (std::memcmp ((const char*) m.getData() + i, id, 4) == 0)
            return (int) i;
    return -1;
}

// Writes the low byte first whatever the host's byte order: 0x7ffffff0 becomes f0 ff ff 7f. The
// offset is not checked, so the caller must leave four bytes of room after it.
void putLE32 (juce::MemoryBlock& m, int offset, std::uint32_t v)
{
    auto* p = static_cast<std::uint8_t*> (m.getData()) + offset;
    for (int i = 0; i < 4; ++i)
        p[i] = (std::uint8_t) (v >> (8 * i));
}

// Rewrites a FLAC stream's STREAMINFO total sample count (36 bits at bytes 21..25 of the stream).
void claimFlacSamples (juce::MemoryBlock& m, std::uint64_t total)
{
    auto* p = static_cast<std::uint8_t*> (m.getData());
    // Byte 21 is shared: its upper four bits belong to the bit depth and must survive, or the
    // stream would claim another sample format. Only the lower four take the top of the count. For
    // 2^36 - 1 they become f, and the next four bytes become ff.
    p[21] = (std::uint8_t) ((p[21] & 0xf0) | ((total >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        p[22 + i] = (std::uint8_t) (total >> (24 - 8 * i));
}

// The outcome of one load; `sample` is null when the file was refused.
struct Loaded
{
    std::shared_ptr<tier::SampleData> sample;
    juce::String message;
};

// `rate` is the engine rate the sample is converted to, not the rate of the file. No builder is
// passed, so these loads make no pitch-shift bank.
Loaded load (const juce::File& f, double rate = 48000)
{
    Loaded l;
    l.message = untouched;
    l.sample = tier::loadSampleFile (f, l.message, rate, 0);
    return l;
}
} // namespace

// The refusals fall into three groups: too little or silent audio, a rate that cannot be used, and
// data that cannot be read. Each has its own wording, and the name in it includes the extension.
TEST (SampleLoader, RefusalsCarryTheirExactMessages)
{
    TempFolder tmp;
    const double rate = 44100;
    ASSERT_TRUE (tiertest::writeWav (tmp["tiny.wav"], tiertest::tones ({ 1000 }, rate, 7), rate));
    // One frame below the shortest file that is accepted; the next test loads 16.
    ASSERT_TRUE (tiertest::writeWav (tmp["fifteen.wav"], tiertest::tones ({ 1000 }, rate, 15), rate));
    ASSERT_TRUE (tiertest::writeWav (tmp["nothing.wav"], juce::AudioBuffer<float> (1, 0), rate));
    // A new AudioBuffer does not zero its memory, so the clear() below is what makes it silent.
    juce::AudioBuffer<float> silence (2, 44100);
    silence.clear();
    ASSERT_TRUE (tiertest::writeWav (tmp["silent.wav"], silence, rate));
    // A full second of audible tone, so neither length nor silence can be the reason for the
    // refusal; only its 3000 Hz rate is unusual.
    ASSERT_TRUE (tiertest::writeWav (tmp["slow.wav"], tiertest::tones ({ 300 }, 3000, 3000), 3000));
    tmp["zero.wav"].create();
    tmp["notes.txt"].replaceWithText ("not audio at all");
    tmp["junk.wav"].replaceWithText (juce::String::repeatedString ("this is no wave file. ", 200));
    tmp["junk.mp3"].replaceWithText (juce::String::repeatedString ("nor is this an mp3 file ", 200));

    struct Case
    {
        const char* file;
        const char* message;
    };
    // nothing.wav has a valid header and no frames, so it is "empty", while zero.wav has no bytes
    // at all and cannot be read. missing.flac is never created.
    const Case cases[] = {
        { "tiny.wav", "tiny.wav is empty." },
        { "fifteen.wav", "fifteen.wav is empty." },
        { "nothing.wav", "nothing.wav is empty." },
        { "silent.wav", "silent.wav is silent." },
        { "slow.wav", "Cannot use slow.wav" },
        { "zero.wav", "Cannot read zero.wav" },
        { "notes.txt", "Cannot read notes.txt" },
        { "junk.wav", "Cannot read junk.wav" },
        { "junk.mp3", "Cannot read junk.mp3" },
        { "missing.flac", "Cannot read missing.flac" },
    };
    for (const auto& c : cases)
    {
        auto l = load (tmp[c.file]);
        EXPECT_EQ (l.sample, nullptr) << c.file;
        EXPECT_EQ (l.message, juce::String (c.message));
    }
}

TEST (SampleLoader, SixteenFramesAreEnough)
{
    TempFolder tmp;
    // At 3000 Hz, 16 frames hold about 1.09 cycles, so even this short tone is not silent.
    ASSERT_TRUE (tiertest::writeWav (tmp["sixteen.wav"], tiertest::tones ({ 3000 }, 44100, 16), 44100));
    auto l = load (tmp["sixteen.wav"]);
    ASSERT_NE (l.sample, nullptr);
    EXPECT_EQ (l.message, untouched);
    EXPECT_EQ (l.sample->numFrames, 17); // floor (16 / (44100 / 48000))
    EXPECT_EQ (l.sample->name, "sixteen");
}

// The left channel carries 440 Hz and the right 660 Hz, so the two can be told apart after any
// conversion.
TEST (SampleLoader, EveryFormatDecodesAToneWithItsChannelsInOrder)
{
    TempFolder tmp;
    const double rate = 44100;
    const auto source = tmp["tone.wav"];
    ASSERT_TRUE (tiertest::writeWav (source, tiertest::tones ({ 440, 660 }, rate, 22050), rate));

    struct Case
    {
        const char* file;
        const char* ffmpegArgs; // nullptr: the WAV written above; "sox": converted with sox
        double framesTolerance; // codec padding, in frames at 48 kHz
        double amplitudeTolerance;
    };
    // Lossless formats must keep the amplitude within 0.001, lossy ones within 0.05. Only the bare
    // ADTS stream gets a tolerance in frames, since it has no place to record the encoder's
    // padding and the decoder cannot trim it.
    const Case cases[] = {
        { "tone.wav", nullptr, 0, 0.001 },
        { "tone.aiff", "-c:a pcm_s16be", 0, 0.001 },
        { "tone.aif", "-c:a pcm_s24be -f aiff", 0, 0.001 },
        { "tone.flac", "-c:a flac", 0, 0.001 },
        { "tone.ogg", "sox", 0, 0.05 }, // a stream on one single page
        { "tone.mp3", "-c:a libmp3lame -b:a 192k", 0, 0.05 },
        { "tone.m4a", "-c:a aac -b:a 192k", 0, 0.05 },
        { "tone.aac", "-c:a aac -b:a 192k -f adts", 2300, 0.05 },
        { "tone.caf", "-c:a alac", 0, 0.001 },
    };
    for (const auto& c : cases)
    {
        const auto file = tmp[c.file];
        // This check has to come first: it keeps the source from being converted onto itself, and
        // building a std::string from a null pointer is undefined.
        if (c.ffmpegArgs != nullptr)
        {
            ASSERT_TRUE (std::string (c.ffmpegArgs) == "sox" ? tiertest::soxConvert (source, file)
                                                              : tiertest::ffmpegConvert (source, file, c.ffmpegArgs))
                << c.file;
        }

        auto l = load (file);
        ASSERT_NE (l.sample, nullptr) << c.file << ": " << l.message;
        const auto& s = *l.sample;
        EXPECT_EQ (l.message, untouched) << c.file;
        EXPECT_EQ (s.name, "tone");
        EXPECT_EQ (s.path, file.getFullPathName());
        // The hash covers the encoded file, not the decoded audio, so it differs between formats;
        // an outside tool supplies the expected value.
        EXPECT_EQ (s.hash, tiertest::md5sum (file)) << c.file;
        EXPECT_EQ (s.hash.length(), 32);
        EXPECT_EQ (s.sourceRate, rate) << c.file;
        EXPECT_EQ (s.rate, 48000);
        // 22050 frames at 44100 Hz last half a second, which is 24000 frames at 48 kHz. The added
        // 0.5 still demands an exact count where the tolerance is 0, because frame counts are
        // whole.
        EXPECT_NEAR (s.numFrames, 24000, c.framesTolerance + 0.5) << c.file;
        EXPECT_FALSE (s.flacData.isEmpty()) << c.file;

        // Measured away from the ends, where codecs add padding and the tone fades.
        const int from = 4000, to = 20000;
        EXPECT_NEAR (tiertest::amplitudeAt (s.left, 440, 48000, from, to), 0.5, c.amplitudeTolerance) << c.file;
        EXPECT_NEAR (tiertest::amplitudeAt (s.right, 660, 48000, from, to), 0.5, c.amplitudeTolerance) << c.file;
        // Each channel must also lack the other's tone. Swapped channels would show 0.5 here, and
        // a mix of both would show about 0.25.
        EXPECT_LT (tiertest::amplitudeAt (s.left, 660, 48000, from, to), 0.01) << c.file;
        EXPECT_LT (tiertest::amplitudeAt (s.right, 440, 48000, from, to), 0.01) << c.file;
    }
}

TEST (SampleLoader, LongFilesAreCutToTwoMinutesAndSaySo)
{
    // 4 kHz mono at an engine rate of 4 kHz: no conversion, so frame counts are exact.
    TempFolder tmp;
    const double rate = 4000;
    // 720000 frames, of which 480000 may remain. WAV and FLAC versions are both tried, so the
    // limit is checked with two decoders.
    const auto threeMinutes = tiertest::tones ({ 500 }, rate, 180 * 4000, 0.3f);
    const auto twoMinutes = tiertest::tones ({ 500 }, rate, 120 * 4000, 0.3f);
    ASSERT_TRUE (tiertest::writeWav (tmp["long.wav"], threeMinutes, rate));
    ASSERT_TRUE (tiertest::writeWav (tmp["exact.wav"], twoMinutes, rate));
    ASSERT_TRUE (tiertest::ffmpegConvert (tmp["long.wav"], tmp["long.flac"]));
    ASSERT_TRUE (tiertest::ffmpegConvert (tmp["exact.wav"], tmp["exact.flac"]));

    for (const char* name : { "long.wav", "long.flac" })
    {
        auto l = load (tmp[name], rate);
        ASSERT_NE (l.sample, nullptr) << name;
        EXPECT_EQ (l.message, "Only the first 2 minutes of " + juce::String (name) + " are used.");
        EXPECT_EQ (l.sample->numFrames, 120 * 4000) << name;
        EXPECT_TRUE (l.sample->flacData.isEmpty()) << name; // longer than 30 s
        EXPECT_EQ (l.sample->hash, tiertest::md5sum (tmp[name])) << name; // the whole file
    }
    // Exactly two minutes is still within the limit: nothing is cut, so no message may appear.
    for (const char* name : { "exact.wav", "exact.flac" })
    {
        auto l = load (tmp[name], rate);
        ASSERT_NE (l.sample, nullptr) << name;
        EXPECT_EQ (l.message, untouched) << name;
        EXPECT_EQ (l.sample->numFrames, 120 * 4000) << name;
    }
}

TEST (SampleLoader, ReadsTheFirstTwoOfManyChannelsAndCopiesMono)
{
    TempFolder tmp;
    const double rate = 48000;
    const auto four = tiertest::tones ({ 300, 500, 700, 900 }, rate, 4800);
    // 32 bits because the comparison below allows only 1e-6; one step of a 16-bit file is about
    // 3e-5 and would fail it.
    ASSERT_TRUE (tiertest::writeWav (tmp["quad.wav"], four, rate, 32));
    ASSERT_TRUE (tiertest::ffmpegConvert (tmp["quad.wav"], tmp["quad.flac"], "-c:a flac -sample_fmt s32"));
    for (const char* name : { "quad.wav", "quad.flac" })
    {
        auto l = load (tmp[name], rate);
        ASSERT_NE (l.sample, nullptr) << name;
        // Source and result can be compared frame by frame only because the file and engine rates
        // are equal. With four different tones, a mix or a wrong pair of channels would not match.
        for (int i = 0; i < 4800; i += 7)
        {
            ASSERT_NEAR (l.sample->left[(size_t) i], four.getSample (0, i), 1e-6) << name << " " << i;
            ASSERT_NEAR (l.sample->right[(size_t) i], four.getSample (1, i), 1e-6) << name << " " << i;
        }
    }

    ASSERT_TRUE (tiertest::writeWav (tmp["mono.wav"], tiertest::tones ({ 440 }, 44100, 4410), 44100));
    ASSERT_TRUE (tiertest::ffmpegConvert (tmp["mono.wav"], tmp["mono.mp3"]));
    for (const char* name : { "mono.wav", "mono.mp3" })
    {
        auto l = load (tmp[name]);
        ASSERT_NE (l.sample, nullptr) << name;
        // Exact equality, even for the lossy MP3, since the right channel is a copy of the left
        // and not a second decoding.
        EXPECT_EQ (l.sample->left, l.sample->right) << name;
        EXPECT_GT (l.sample->peak, 0.4f) << name;
    }
}

TEST (SampleLoader, HeadersThatClaimMoreThanTheFileHoldsAreNotBelieved)
{
    TempFolder tmp;
    const double rate = 44100;
    // Two channels at 16 bits take 4 bytes a frame, so the audio fills 4000 bytes. The cut further
    // down relies on that size.
    const auto audio = tiertest::tones ({ 440, 880 }, rate, 1000);
    ASSERT_TRUE (tiertest::writeWav (tmp["base.wav"], audio, rate));
    const auto base = bytesOf (tmp["base.wav"]);
    const int data = findChunk (base, "data"), fmt = findChunk (base, "fmt ");
    ASSERT_GT (data, 0);
    ASSERT_GT (fmt, 0);
    const int realFrames = 1088; // floor (1000 / (44100 / 48000))

    {   // a data chunk claiming 2 GB
        auto m = base;
        // A chunk's size follows its 4-character id, hence data + 4. The size at offset 4 belongs
        // to the whole RIFF file and is raised too, so the outer header does not contradict the
        // claim.
        putLE32 (m, data + 4, 0x7ffffff0u);
        putLE32 (m, 4, 0x7ffffff0u);
        writeBytes (tmp["claims.wav"], m);
        auto l = load (tmp["claims.wav"]);
        ASSERT_NE (l.sample, nullptr) << l.message;
        EXPECT_EQ (l.sample->numFrames, realFrames);
        EXPECT_EQ (l.message, untouched);
    }
    {   // a rate of 2^31 - 1 Hz: 1000 frames shrink below 8 at 48 kHz
        auto m = base;
        // The rate lies 12 bytes into the chunk: id 4, size 4, format tag 2, channel count 2. 1000
        // frames at that rate last about 0.02 of a frame at 48 kHz.
        putLE32 (m, fmt + 12, 0x7fffffffu);
        writeBytes (tmp["fast.wav"], m);
        auto l = load (tmp["fast.wav"]);
        EXPECT_EQ (l.sample, nullptr);
        EXPECT_EQ (l.message, "Cannot use fast.wav");
    }
    {   // the file cut in the middle of its audio
        auto m = base;
        // Keeps the 8-byte chunk header and 500 whole frames, while the sizes in the header still
        // promise 1000.
        m.setSize ((size_t) data + 8 + 500 * 4);
        writeBytes (tmp["cut.wav"], m);
        auto l = load (tmp["cut.wav"]);
        ASSERT_NE (l.sample, nullptr) << l.message;
        EXPECT_EQ (l.sample->numFrames, 544); // floor (500 / (44100 / 48000))
    }
    {   // metadata chunks whose lengths run far past the end of the file, before and after the audio
        for (const char* id : { "bext", "smpl", "cue ", "LIST" })
        {
            juce::MemoryBlock m;
            m.append (base.getData(), (size_t) data);
            // A 12-byte chunk: id, size, then four bytes of content, although the size claims
            // 4294967280. "adtl" is a list type and has that meaning only under "LIST"; for the
            // other ids it is plain content.
            juce::MemoryBlock chunk (12, true);
            std::memcpy (chunk.getData(), id, 4);
            putLE32 (chunk, 4, 0xfffffff0u);
            std::memcpy ((char*) chunk.getData() + 8, "adtl", 4);
            m.append (chunk.getData(), chunk.getSize());
            m.append ((const char*) base.getData() + data, base.getSize() - (size_t) data);
            writeBytes (tmp["meta.wav"], m);
            auto before = load (tmp["meta.wav"]);
            // With the bad chunk in front, a reader that trusts its length may never reach the
            // audio, so a refusal is accepted. If the file does load, it must have all its frames;
            // a partial sample fails.
            EXPECT_TRUE (before.sample == nullptr ? before.message == "Cannot read meta.wav"
                                                  : before.sample->numFrames == realFrames)
                << id << ": " << before.message;

            // Here the audio comes before the bad chunk, so there is no excuse for refusing and
            // the load must succeed in full.
            auto after = base;
            after.append (chunk.getData(), chunk.getSize());
            writeBytes (tmp["tail.wav"], after);
            auto l = load (tmp["tail.wav"]);
            ASSERT_NE (l.sample, nullptr) << id << ": " << l.message;
            EXPECT_EQ (l.sample->numFrames, realFrames) << id;
        }
    }
    {   // a FLAC stream whose header claims 2^36 - 1 frames
        auto m = tiertest::flacBytes (audio, rate);
        claimFlacSamples (m, (1ull << 36) - 1);
        writeBytes (tmp["claims.flac"], m);
        auto l = load (tmp["claims.flac"]);
        ASSERT_NE (l.sample, nullptr) << l.message;
        EXPECT_EQ (l.sample->numFrames, realFrames);
        EXPECT_EQ (l.message, untouched);

        // The same bytes through the other entry point, which must not believe the count either.
        auto stored = tier::decodeStoredSample (m, "stored", 48000, 0);
        ASSERT_NE (stored, nullptr);
        EXPECT_EQ (stored->numFrames, realFrames);
    }
    {   // a FLAC file cut short
        auto m = tiertest::flacBytes (tiertest::tones ({ 440, 880 }, rate, 44100), rate);
        m.setSize (m.getSize() / 2);
        writeBytes (tmp["cut.flac"], m);
        auto l = load (tmp["cut.flac"]);
        ASSERT_NE (l.sample, nullptr) << l.message;
        // Only a range is checked, because half the bytes need not be half the frames. The whole
        // second would give 48000 frames, so the upper bound shows that something was lost.
        EXPECT_GT (l.sample->numFrames, 10000);
        EXPECT_LT (l.sample->numFrames, 48000);
    }
}

TEST (StoredSample, RefusesSilentlyWhatIsNoUsableFlac)
{
    const double rate = 48000;
    const auto good = tiertest::flacBytes (tiertest::tones ({ 440 }, rate, 4800), rate);
    ASSERT_GT (good.getSize(), 100u);

    // Ends inside the STREAMINFO block, which with the "fLaC" mark takes 42 bytes.
    juce::MemoryBlock prefix (good.getData(), 31);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng (9);
    juce::MemoryBlock random (4000);
    for (size_t i = 0; i < random.getSize(); ++i)
        random[i] = (char) (rng() & 0xff);
    juce::MemoryBlock wav;
    {
        // A complete FLAC stream is in here, but not at the start. The stream object must be
        // destroyed before `wav` is used, since its destructor trims the block to the bytes
        // written.
        juce::MemoryOutputStream out (wav, false);
        out.write ("RIFF", 4);
        out.write (good.getData(), good.getSize());
    }
    // One frame below the 8 that the next test shows to be accepted.
    auto sevenFrames = tiertest::flacBytes (tiertest::tones ({ 440 }, rate, 7), rate);
    auto headerOnly = good;
    headerOnly.setSize (42); // "fLaC" and its STREAMINFO, no audio

    for (const auto* bytes : { &prefix, &random, &wav, &sevenFrames, &headerOnly })
        EXPECT_EQ (tier::decodeStoredSample (*bytes, "x", rate, 0), nullptr) << bytes->getSize() << " bytes";
}

TEST (StoredSample, AcceptsEightToFifteenFramesAndSilence)
{
    const double rate = 48000;
    // Stored samples have a lower limit than files: 8 to 15 frames are refused from a file but
    // must still load from stored bytes.
    for (int frames : { 8, 12, 15 })
    {
        const auto bytes = tiertest::flacBytes (tiertest::tones ({ 2000, 3000 }, rate, frames), rate);
        auto s = tier::decodeStoredSample (bytes, "short", rate, 0);
        ASSERT_NE (s, nullptr) << frames;
        EXPECT_EQ (s->numFrames, frames);
        EXPECT_EQ (s->left.size(), (size_t) frames);
        // The overview has a fixed length, even when it is far longer than the sample.
        EXPECT_EQ (s->overviewMax.size(), 1400u);
        for (size_t k = 0; k < s->onsets.size(); ++k)
        {
            // hitEnds runs parallel to onsets, and no hit may end past the last frame. A sample
            // without onsets passes without a check.
            EXPECT_LE (s->hitEnds[k], frames);
        }
    }

    juce::AudioBuffer<float> silence (2, 4800);
    silence.clear();
    // A silent file is refused, but silent stored bytes are restored with a peak of exactly 0.
    // Path and hash stay empty because no file was involved.
    auto s = tier::decodeStoredSample (tiertest::flacBytes (silence, rate), "quiet", rate, 0);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->peak, 0.0f);
    EXPECT_EQ (s->name, "quiet");
    EXPECT_TRUE (s->path.isEmpty() && s->hash.isEmpty());
}

TEST (StoredSample, UsesTwoMinutesAndKeepsEveryByte)
{
    const double rate = 8000;
    const auto bytes = tiertest::flacBytes (tiertest::tones ({ 500 }, rate, 180 * 8000, 0.3f), rate, 16);
    auto s = tier::decodeStoredSample (bytes, "three minutes", rate, 0);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->numFrames, 120 * 8000);
    // The limit applies to the decoded audio only: 960000 of 1440000 frames are used, yet the
    // stored bytes are kept whole, so saving again loses nothing.
    EXPECT_EQ (s->flacData, bytes);
}

TEST (StoredSample, AFilesCopyRestoresWhatWasLoaded)
{
    TempFolder tmp;
    const double rate = 44100;
    // The copy holds 24-bit integers, which end at full scale; a float file beyond it is stored
    // scaled down, with the gain that brings it back. Beyond +96 dB the copy clips there.
    struct Case
    {
        const char* what;
        int bits;
        float level;
    };
    for (const auto& c : { Case { "24-bit", 24, 0.9f }, Case { "float at +6 dB", 32, 2.0f },
                           Case { "float at +30 dB", 32, 31.6f }, Case { "float at +120 dB", 32, 1.0e6f } })
    {
        SCOPED_TRACE (c.what);
        const auto source = tiertest::tones ({ 60, 90 }, rate, 8820, c.level);
        ASSERT_TRUE (tiertest::writeWav (tmp["kick.wav"], source, rate, c.bits));
        auto loaded = load (tmp["kick.wav"]);
        ASSERT_NE (loaded.sample, nullptr);
        ASSERT_FALSE (loaded.sample->flacData.isEmpty());
        const float sourcePeak = source.getMagnitude (0, source.getNumSamples());
        // Never below 1, so quiet audio is not scaled: a peak of 0.9 gives 1, one near 2 gives
        // that peak, and 1.0e6 is held at maxFlacGain. The peak is measured because a sampled sine
        // need not reach `level` exactly.
        const float gain = std::min (std::max (1.0f, sourcePeak), tier::SampleData::maxFlacGain);
        EXPECT_EQ (loaded.sample->flacGain, gain);

        // Read at its own rate and without its gain, the copy stays within full scale.
        auto copy = tier::decodeStoredSample (loaded.sample->flacData, "kick", rate, 0);
        ASSERT_NE (copy, nullptr);
        EXPECT_LE (copy->peak, 1.0f);
        EXPECT_NEAR (copy->peak, std::min (sourcePeak, 1.0f), 1.0e-3f);

        // noShiftBank() is the default spelled out, needed only to reach the gain argument behind
        // it.
        auto restored = tier::decodeStoredSample (loaded.sample->flacData, "kick", 48000, 0, tier::noShiftBank(),
                                                  loaded.sample->flacGain);
        ASSERT_NE (restored, nullptr);
        EXPECT_EQ (restored->flacData, loaded.sample->flacData);
        EXPECT_EQ (restored->flacGain, loaded.sample->flacGain);
        EXPECT_EQ (restored->sourceRate, rate);
        ASSERT_EQ (restored->numFrames, loaded.sample->numFrames);
        if (sourcePeak > tier::SampleData::maxFlacGain)
        {
            // The greatest gain is still taken; clipped audio overshoots a little when resampled.
            EXPECT_NEAR (restored->peak, tier::SampleData::maxFlacGain, 1.0e-2f * gain);
            // Clipped audio no longer has the source's shape, so the comparison by frame below
            // would be meaningless.
            continue;
        }
        // Within the copy's 24-bit step, at the source's level.
        const float tolerance = 1.0e-6f * gain;
        // The step grows with the gain: at 31.6 the allowance is about 3.2e-5.
        for (size_t i = 0; i < restored->left.size(); ++i)
        {
            ASSERT_NEAR (restored->left[i], loaded.sample->left[i], tolerance) << i;
            ASSERT_NEAR (restored->right[i], loaded.sample->right[i], tolerance) << i;
        }
    }
}

// Compares with published MD5 values rather than the md5sum tool. An empty file still has an
// identity, while a missing one gives an empty text, so the two can be told apart.
TEST (SampleLoader, IdentityIsTheMd5OfTheWholeFile)
{
    TempFolder tmp;
    tmp["a.bin"].replaceWithText ("The quick brown fox jumps over the lazy dog");
    EXPECT_EQ (tier::fileIdentity (tmp["a.bin"]), "9e107d9d372bb6826bd81d3542a419d6");
    tmp["empty.bin"].create();
    EXPECT_EQ (tier::fileIdentity (tmp["empty.bin"]), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ (tier::fileIdentity (tmp["none.bin"]), "");
}

namespace
{
/** A bank builder that writes a recognisable bank (and, when told to, fails half-way through). */
class MarkingBankBuilder final : public tier::ShiftBankBuilder
{
public:
    explicit MarkingBankBuilder (bool failAfterFirstCopy)
        : fail (failAfterFirstCopy)
    {
    }

    // Writes one copy, the scale and the stereo flag before it may throw, so a failure leaves all
    // three kinds of change for the loader to undo. The call is counted first, so failing calls
    // count too.
    void build (tier::SampleData& sample, const tier::StopRequest&) const override
    {
        ++calls;
        sample.shiftBank[0].assign (4, 1234);
        sample.bankScale = 0.5f;
        sample.bankStereo = true;
        if (fail)
            throw std::runtime_error ("bank failed");
        sample.shiftBank[14].assign (4, -1234);
    }

    // Mutable because build() is const and the loaders are handed a const builder.
    mutable int calls = 0;

private:
    bool fail;
};
} // namespace

// Both loaders hand the freshly analysed sample to the builder they are given; a builder that throws
// leaves the sample loaded with no trace of its partial bank.
TEST (SampleLoader, BothLoadersBuildTheBankWithTheGivenBuilderAndDropAFailedOne)
{
    TempFolder tmp;
    const double rate = 48000;
    ASSERT_TRUE (tiertest::writeWav (tmp["pad.wav"], tiertest::tones ({ 220, 330 }, rate, 9600), rate));
    juce::MemoryBlock stored = tiertest::flacBytes (tiertest::tones ({ 220, 330 }, rate, 9600), rate);

    for (const bool failing : { false, true })
    {
        SCOPED_TRACE (failing ? "failing builder" : "working builder");
        // A new builder for each pass, so its count starts at 0 and must reach 2, one call from
        // each loader.
        const MarkingBankBuilder builder (failing);
        juce::String message;
        auto fromFile = tier::loadSampleFile (tmp["pad.wav"], message, rate, 0, builder);
        auto fromBytes = tier::decodeStoredSample (stored, "pad", rate, 0, builder);
        EXPECT_EQ (builder.calls, 2);
        for (const auto* s : { fromFile.get(), fromBytes.get() })
        {
            ASSERT_NE (s, nullptr);
            if (failing)
            {
                for (const auto& copy : s->shiftBank)
                    EXPECT_TRUE (copy.empty());
                // 1 and false are the values expected of a sample without a bank; the builder had
                // already set 0.5 and true before it threw.
                EXPECT_EQ (s->bankScale, 1.0f);
                EXPECT_FALSE (s->bankStereo);
            }
            else
            {
                EXPECT_EQ (s->shiftBank[0], std::vector<std::int16_t> (4, 1234));
                EXPECT_EQ (s->shiftBank[14], std::vector<std::int16_t> (4, -1234));
                EXPECT_EQ (s->bankScale, 0.5f);
                EXPECT_TRUE (s->bankStereo);
            }
        }
    }

    // Without a builder no bank is built.
    juce::String message;
    auto plain = tier::loadSampleFile (tmp["pad.wav"], message, rate, 0);
    ASSERT_NE (plain, nullptr);
    for (const auto& copy : plain->shiftBank)
        EXPECT_TRUE (copy.empty());
}

// A load asks its stop request between the analysis stages and while the pitch-shift bank is made.
// One that never stops leaves the record exactly as a load without one makes it; one that stops
// ends the load at once, wherever it is, with no record and the message left alone.
TEST (SampleLoader, AStoppedLoadEndsAtOnceAndOneNeverStoppedIsUnchanged)
{
    TempFolder tmp;
    const double rate = 48000;
    const auto file = tmp["loop.wav"];
    ASSERT_TRUE (tiertest::writeWav (file, tiertest::tones ({ 220 }, rate, (int) (2 * rate)), rate));
    const tier::PitchShiftBankBuilder bank;

    juce::String message;
    const auto plain = tier::loadSampleFile (file, message, rate, 120.0, bank);
    ASSERT_NE (plain, nullptr);
    ASSERT_FALSE (plain->shiftBank[0].empty()) << "the loop needs a bank for the stop to reach it";

    // Atomic because the bank workers may ask from several threads at once.
    std::atomic<int> asked { 0 };
    const auto polled = tier::loadSampleFile (file, message, rate, 120.0, bank,
                                              [&]
                                              {
                                                  ++asked;
                                                  return false;
                                              });
    ASSERT_NE (polled, nullptr);
    // Compared exactly, without tolerances: asking must not change the results, nor may the order
    // in which the workers finish.
    EXPECT_EQ (polled->left, plain->left);
    EXPECT_EQ (polled->right, plain->right);
    EXPECT_EQ (polled->onsets, plain->onsets);
    EXPECT_EQ (polled->framePitch, plain->framePitch);
    EXPECT_EQ (polled->pitchMarks, plain->pitchMarks);
    EXPECT_EQ (polled->rootNote, plain->rootNote);
    EXPECT_EQ (polled->autoWarp, plain->autoWarp);
    EXPECT_EQ (polled->shiftBank, plain->shiftBank);
    EXPECT_EQ (polled->bankScale, plain->bankScale);
    EXPECT_EQ (polled->overviewMax, plain->overviewMax);
    // The number of questions in a full load, used below to place the stops. If it were 40, they
    // would fall at questions 1, 20 and 40.
    const int total = asked.load();
    ASSERT_GT (total, 14) << "every bank worker asks";

    // Stopped at the first stage, in the middle of the bank, and at the very last question.
    for (const int stopAt : { 1, total / 2, total })
    {
        SCOPED_TRACE (stopAt);
        std::atomic<int> calls { 0 };
        juce::String kept = "kept";
        // `>=` keeps the answer at "stop" for whoever asks later; with `==` only one worker would
        // be told.
        const auto stopped = tier::loadSampleFile (file, kept, rate, 120.0, bank, [&] { return ++calls >= stopAt; });
        EXPECT_EQ (stopped, nullptr);
        EXPECT_EQ (kept, "kept");
        // Once it is told to stop nothing more is worked out: at most each of the other bank
        // workers asks once more before it ends.
        EXPECT_LE (calls.load() - stopAt, tier::SampleData::shiftBankSize - 1);
    }
}
