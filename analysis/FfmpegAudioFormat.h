#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace tier
{
/** Reads compressed and container audio (MP3, M4A/AAC, ADTS AAC, CAF, FLAC, Ogg Vorbis, and WAV and
    AIFF encodings that JUCE's own readers do not take) through ffmpeg's libraries, behind JUCE's
    AudioFormat interface, so that it can be registered after the basic formats.

    A reader decodes its stream once, when it is created, into memory, and serves reads from there.
    That is what makes its length trustworthy: lengthInSamples counts the frames that really
    decoded, never more than that whatever a header claims, so every allocation follows the data
    the file holds. Encoder priming and padding are dropped as the container declares them, so
    a loop keeps its exact length: where the container states the stream's length exactly (Ogg's
    last granule position, an MP4 track's duration) the decoded frames are cut to it.
    With maxSeconds above 0 it keeps at most trunc(rate * maxSeconds) + 1 frames, enough for the
    caller to tell that the source runs longer than maxSeconds. A reader keeps the first two
    channels only (numChannels is at most 2), holds 32-bit float data, takes its rate from the first
    decoded frame and stops at a frame whose rate differs. Corrupt packets are skipped; a stream
    that yields no audio at all gives no reader.

    Creating a reader may run on any non-audio thread; each reader is independent. The format
    keeps no state of its own besides its settings. ffmpeg's own console logging is switched off
    the first time a reader is made, as the plug-in writes no log. */
class FfmpegAudioFormat : public juce::AudioFormat
{
public:
    struct Options
    {
        double maxSeconds = 0.0;      // 0: decode the whole stream
        juce::StringArray extensions; // empty: the default list below
        /** Demuxers allowed to open the stream (ffmpeg names, comma separated; empty: those of the
            default extensions). The container is found by probing the content; bytes that probe
            as anything else are refused. */
        juce::String demuxers;
    };

    FfmpegAudioFormat();
    explicit FfmpegAudioFormat (Options options);

    /** The default extensions: .mp3 .m4a .aac .caf .flac .ogg .wav .bwf .aiff .aif */
    static juce::StringArray defaultExtensions();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    /** Reading only: always nullptr. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    Options options;
};
} // namespace tier
