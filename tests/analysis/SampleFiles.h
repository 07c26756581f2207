#pragma once

// Test material for the sample import tests: tones, a temporary folder, files written with JUCE's
// writers or converted with the ffmpeg and sox command-line tools, and independent checks.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>

namespace tiertest
{
constexpr double pi = 3.141592653589793238462643383279502884;

/** A fresh folder under the system's temporary folder, deleted with everything in it. */
struct TempFolder
{
    // The suite runs each test in its own process and the sanitizer copies alongside the plain
    // ones, so the name carries the process: two processes would otherwise pick the same free name.
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("tier-import-test-" + juce::String ((int) getpid()), "", false);
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File operator[] (const char* name) const { return dir.getChildFile (name); }
};

/** Channel c holds a sine of frequencies[c] (Hz) at `level`, with a 5 ms fade in and out. */
inline juce::AudioBuffer<float> tones (std::initializer_list<double> frequencies, double rate, int frames,
                                       float level = 0.5f)
{
    juce::AudioBuffer<float> b ((int) frequencies.size(), frames);
    const int fade = std::max (1, std::min (frames / 4, (int) (0.005 * rate)));
    int c = 0;
    for (double f : frequencies)
    {
        for (int i = 0; i < frames; ++i)
        {
            const float ramp = (float) std::min ({ 1.0, (i + 1.0) / fade, (frames - i) / (double) fade });
            b.setSample (c, i, level * ramp * (float) std::sin (2 * pi * f * i / rate));
        }
        ++c;
    }
    return b;
}

inline bool writeWith (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                       double rate, int bits)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
    if (out == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (out.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;
    out.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 16)
{
    juce::WavAudioFormat wav;
    return writeWith (wav, file, audio, rate, bits);
}

/** FLAC bytes as JUCE's writer makes them (the form a saved state carries). */
inline juce::MemoryBlock flacBytes (const juce::AudioBuffer<float>& audio, double rate, int bits = 24)
{
    juce::MemoryBlock block;
    juce::FlacAudioFormat flac;
    auto* stream = new juce::MemoryOutputStream (block, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        flac.createWriterFor (stream, rate, (unsigned int) audio.getNumChannels(), bits, {}, 5));
    if (writer == nullptr)
    {
        delete stream;
        return {};
    }
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset();
    return block;
}

inline int run (const std::string& command) { return std::system ((command + " >/dev/null 2>&1").c_str()); }

inline std::string quoted (const juce::File& f) { return "'" + f.getFullPathName().toStdString() + "'"; }

/** Converts with the ffmpeg command-line tool; `args` go between input and output. */
inline bool ffmpegConvert (const juce::File& in, const juce::File& out, const std::string& args = {})
{
    return run ("ffmpeg -nostdin -loglevel error -y -i " + quoted (in) + " " + args + " " + quoted (out)) == 0
           && out.existsAsFile();
}

/** Converts with the sox command-line tool (it picks the format by the output's extension). */
inline bool soxConvert (const juce::File& in, const juce::File& out)
{
    return run ("sox " + quoted (in) + " " + quoted (out)) == 0 && out.existsAsFile();
}

/** The MD5 of a file as the md5sum tool computes it (32 lower-case hexadecimal digits). */
inline juce::String md5sum (const juce::File& file)
{
    std::string out;
    if (FILE* p = popen (("md5sum " + quoted (file)).c_str(), "r"))
    {
        char buf[128] {};
        if (fgets (buf, sizeof (buf), p) != nullptr)
            out = buf;
        pclose (p);
    }
    return juce::String (out).upToFirstOccurrenceOf (" ", false, false);
}

/** Amplitude of the component at `frequency` in x[from, to), by a least-squares sine/cosine fit. */
inline double amplitudeAt (const std::vector<float>& x, double frequency, double rate, int from, int to)
{
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (int i = from; i < to; ++i)
    {
        const double s = std::sin (2 * pi * frequency * i / rate), c = std::cos (2 * pi * frequency * i / rate);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x[(size_t) i] * s;
        xc += x[(size_t) i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    return std::sqrt (a * a + b * b);
}
} // namespace tiertest
