#include "tools/support/OfflineGuide.h"

#include "analysis/MidiClip.h"
#include "analysis/SampleLoader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tier::tools
{
namespace
{
// A guide is a song or a part of one: an hour at most.
constexpr double maxGuideSeconds = 3600.0;

void addNote (Guide& g, std::int64_t onSample, std::int64_t offSample, int note, float velocity)
{
    g.notes.emplace_back (onSample, juce::MidiMessage::noteOn (1, note, velocity));
    g.notes.emplace_back (std::max (offSample, onSample + 1), juce::MidiMessage::noteOff (1, note));
}

/** The demo loop: kick on beats 1 and 3, snare on 2 and 4, hats on every eighth note. */
Guide demoGuide (const GuideSettings& o, double seconds)
{
    Guide g;
    g.length = (std::int64_t) std::llround (seconds * o.rate);
    const double samplesPerBeat = o.rate * 60.0 / o.bpm;
    const int eighths = (int) std::ceil (seconds * o.bpm / 60.0 * 2.0);

    if (o.instrument)
    {
        for (int e = 0; e < eighths; ++e)
        {
            const auto at = (std::int64_t) std::llround (e * samplesPerBeat * 0.5);
            if (at >= g.length)
                break;
            const auto off = at + (std::int64_t) (samplesPerBeat * 0.25);
            if (e % 2 == 0)
                addNote (g, at, off, (e / 2) % 2 == 0 ? 36 : 38, 100.0f / 127.0f);
            addNote (g, at, off, 42, 70.0f / 127.0f);
        }
        std::stable_sort (g.notes.begin(), g.notes.end(),
                          [] (const auto& a, const auto& b) { return a.first < b.first; });
        return g;
    }

    g.audio.setSize (2, (int) g.length);
    g.audio.clear();
    auto* left = g.audio.getWritePointer (0);
    juce::Random noise (1234);
    const double twoPi = juce::MathConstants<double>::twoPi;
    for (int e = 0; e < eighths; ++e)
    {
        const auto at = (std::int64_t) std::llround (e * samplesPerBeat * 0.5);
        if (at >= g.length)
            break;
        const bool onBeat = e % 2 == 0;
        const bool kick = onBeat && (e / 2) % 2 == 0;
        const bool snare = onBeat && !kick;
        double phase = 0.0;
        float lastNoise = 0.0f;
        const auto span = std::min<std::int64_t> ((std::int64_t) (0.4 * o.rate), g.length - at);
        for (std::int64_t i = 0; i < span; ++i)
        {
            const double t = (double) i / o.rate;
            float v = 0.0f;
            if (kick)
            {
                const double hz = 50.0 + 70.0 * std::exp (-t / 0.04);
                phase += twoPi * hz / o.rate;
                v += (float) (0.85 * std::sin (phase) * std::exp (-t / 0.18));
            }
            if (snare)
                v += (float) ((noise.nextFloat() * 2.0f - 1.0f) * 0.45 * std::exp (-t / 0.07)
                              + 0.3 * std::sin (twoPi * 185.0 * t) * std::exp (-t / 0.05));
            // Hat: differentiated noise (bright), short decay.
            const float n = noise.nextFloat() * 2.0f - 1.0f;
            v += (float) ((n - lastNoise) * 0.18 * std::exp (-t / 0.015));
            lastNoise = n;
            left[at + i] += v;
        }
    }
    // Hits overlap (kick under hat): keep the loop below full scale, as a recorded track would be.
    const float peak = g.audio.getMagnitude (0, 0, (int) g.length);
    if (peak > 0.9f)
        g.audio.applyGain (0, 0, (int) g.length, 0.9f / peak);
    g.audio.copyFrom (1, 0, g.audio, 0, 0, (int) g.length);
    return g;
}

Guide midiGuide (const juce::File& file, const GuideSettings& o)
{
    // Escape events are rewritten first, as the plug-in does for a guide clip, so that the reader
    // neither drops nor delays the notes after them. At most the 200 MB the reader itself takes.
    juce::MemoryBlock bytes;
    juce::FileInputStream in (file);
    if (in.openedOk())
        in.readIntoMemoryBlock (bytes, 200 * 1024 * 1024);
    juce::MemoryInputStream rewritten (tier::withEscapesAsMetaEvents (bytes), true);
    juce::MidiFile midi;
    if (!in.openedOk() || !midi.readFrom (rewritten, true))
        throw std::runtime_error ("cannot read MIDI file " + file.getFullPathName().toStdString());

    const int timeFormat = midi.getTimeFormat();
    if (timeFormat <= 0)
        midi.convertTimestampTicksToSeconds();
    const double samplesPerBeat = o.rate * 60.0 / o.bpm;

    Guide g;
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        const auto* track = midi.getTrack (t);
        for (const auto* holder : *track)
        {
            const auto& m = holder->message;
            const double at
                = timeFormat > 0 ? m.getTimeStamp() / timeFormat * samplesPerBeat : m.getTimeStamp() * o.rate;
            if (!(at <= maxGuideSeconds * o.rate))
                throw std::runtime_error ("MIDI file longer than an hour: " + file.getFullPathName().toStdString());
            const auto sample = (std::int64_t) std::llround (std::max (at, 0.0));
            g.length = std::max (g.length, sample + 1);
            if (m.isNoteOnOrOff())
                g.notes.emplace_back (sample, m);
        }
    }
    // A file of controllers or tempo alone would render one sample for nothing, with real-time
    // figures that mean nothing: refused as the same file is as a guide clip.
    if (std::none_of (g.notes.begin(), g.notes.end(), [] (const auto& n) { return n.second.isNoteOn(); }))
        throw std::runtime_error ("MIDI file contains no complete notes.");
    std::stable_sort (g.notes.begin(), g.notes.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    return g;
}

Guide audioGuide (const juce::File& file, const GuideSettings& o)
{
    // The plug-in's own reader: the same formats, the same trimming of encoder delay and padding,
    // and a file told by its content where its extension lies.
    std::unique_ptr<juce::AudioFormatReader> reader (tier::createSampleReader (file, maxGuideSeconds + 1.0));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels < 1 || reader->sampleRate <= 0.0)
        throw std::runtime_error ("cannot read audio file " + file.getFullPathName().toStdString());
    if (reader->lengthInSamples > (juce::int64) (maxGuideSeconds * reader->sampleRate))
        throw std::runtime_error ("audio file longer than an hour: " + file.getFullPathName().toStdString());

    const int frames = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> source (2, frames);
    reader->read (&source, 0, frames, 0, true, true); // a mono file feeds both channels

    Guide g;
    if (std::abs (reader->sampleRate - o.rate) < 0.5)
    {
        g.audio = std::move (source);
        g.length = frames;
        return g;
    }

    // Converted to the render rate, as a host plays a file of another rate.
    const double ratio = reader->sampleRate / o.rate;
    g.length = (std::int64_t) std::floor ((double) frames * o.rate / reader->sampleRate);
    g.audio.setSize (2, (int) g.length);
    for (int ch = 0; ch < 2; ++ch)
    {
        juce::WindowedSincInterpolator interpolator;
        interpolator.process (ratio, source.getReadPointer (ch), g.audio.getWritePointer (ch), (int) g.length, frames,
                              0);
    }
    return g;
}

} // namespace

Guide loadGuide (const juce::String& path, const GuideSettings& settings, std::optional<double> seconds)
{
    if (path.isEmpty())
        return demoGuide (settings, seconds.value_or (8.0));

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    if (!file.existsAsFile())
        throw std::runtime_error ("cannot read " + file.getFullPathName().toStdString());
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".mid" || ext == ".midi" || ext == ".smf")
        return midiGuide (file, settings);
    // The instrument has no track input: an audio guide would be dropped unheard and the render
    // would come out silent with nothing said. (As its guide clip, --clip, it can follow audio.)
    if (settings.instrument)
        throw std::runtime_error ("an audio guide is the track's audio, which only the effect build hears: "
                                  "give the instrument a MIDI guide, or the audio file as --clip");
    return audioGuide (file, settings);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> RenderPlayHead::getPosition() const
{
    PositionInfo info;
    const double ppq = (double) position / rate * bpm / 60.0;
    const double beatsPerBar = numerator * 4.0 / denominator;
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature { numerator, denominator });
    info.setTimeInSamples (position);
    info.setTimeInSeconds ((double) position / rate);
    info.setPpqPosition (ppq);
    info.setPpqPositionOfLastBarStart (std::floor (ppq / beatsPerBar) * beatsPerBar);
    info.setBarCount ((juce::int64) std::floor (ppq / beatsPerBar));
    info.setIsPlaying (true);
    return info;
}

void feedGuideBlock (const Guide& guide, bool instrument, std::int64_t pos, int n, juce::AudioBuffer<float>& buffer,
                     juce::MidiBuffer& midi, std::size_t& nextNote)
{
    buffer.clear();
    if (!instrument && guide.audio.getNumSamples() > 0 && pos < guide.length)
    {
        const int available = (int) std::min<std::int64_t> (n, guide.length - pos);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, guide.audio, ch, (int) pos, available);
    }
    midi.clear();
    while (nextNote < guide.notes.size() && guide.notes[nextNote].first < pos + n)
    {
        midi.addEvent (guide.notes[nextNote].second,
                       (int) std::max<std::int64_t> (0, guide.notes[nextNote].first - pos));
        ++nextNote;
    }
}
} // namespace tier::tools
