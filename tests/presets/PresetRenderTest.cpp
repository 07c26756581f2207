// What a musician hears of each factory preset: rendered through the processor on a drum guide
// (and a pitched one for the presets that follow the track's notes), every preset that plays
// something must differ audibly from the dry delayed track, and INIT must be that track exactly.
#include "presets/PresetInspection.h"
#include "processor/ProcessorFixture.h"

#include "presets/FactoryLibrary.h"
#include "processor/TierProcessor.h"

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double bpm = 120.0;

struct SongPlayHead : juce::AudioPlayHead
{
    std::int64_t position = 0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const double ppq = (double) position / rate * bpm / 60.0;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (position);
        info.setPpqPosition (ppq);
        info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
        info.setIsPlaying (true);
        return info;
    }
};

/** Kick on beats 1 and 3, snare on 2 and 4, a hat on every eighth but the last of each bar, an
    offbeat the track leaves empty for the presets that play in its gaps. */
juce::AudioBuffer<float> drumGuide (double seconds)
{
    juce::AudioBuffer<float> g (2, (int) (seconds * rate));
    g.clear();
    juce::Random noise (7);
    const double eighth = rate * 30.0 / bpm;
    for (int e = 0; e * eighth < g.getNumSamples(); ++e)
    {
        const int at = (int) (e * eighth);
        const bool kick = e % 4 == 0, snare = e % 4 == 2, hat = e % 8 != 7;
        double phase = 0.0;
        float last = 0.0f;
        for (int i = 0; i < (int) (0.3 * rate) && at + i < g.getNumSamples(); ++i)
        {
            const double t = i / rate;
            float v = 0.0f;
            if (kick)
            {
                phase += juce::MathConstants<double>::twoPi * (50.0 + 70.0 * std::exp (-t / 0.04)) / rate;
                v += (float) (0.8 * std::sin (phase) * std::exp (-t / 0.15));
            }
            const float n = noise.nextFloat() * 2.0f - 1.0f;
            if (snare)
                v += (float) (0.4 * n * std::exp (-t / 0.06)
                              + 0.3 * std::sin (juce::MathConstants<double>::twoPi * 185.0 * t) * std::exp (-t / 0.05));
            if (hat)
                v += (float) (0.15 * (n - last) * std::exp (-t / 0.02));
            last = n;
            g.addSample (0, at + i, v);
        }
    }
    g.copyFrom (1, 0, g, 0, 0, g.getNumSamples());
    return g;
}

/** A bass line of plucked tones, one note per eighth, walking C, E, G, A. */
juce::AudioBuffer<float> pitchedGuide (double seconds)
{
    juce::AudioBuffer<float> g (2, (int) (seconds * rate));
    g.clear();
    const double eighth = rate * 30.0 / bpm;
    const int notes[] { 36, 40, 43, 45 };
    for (int e = 0; e * eighth < g.getNumSamples(); ++e)
    {
        const int at = (int) (e * eighth);
        const double hz = 440.0 * std::pow (2.0, (notes[(e / 2) % 4] - 69) / 12.0);
        for (int i = 0; i < (int) eighth && at + i < g.getNumSamples(); ++i)
        {
            const double t = i / rate;
            g.setSample (0, at + i,
                         (float) (0.6 * std::exp (-t / 0.12)
                                  * (std::sin (juce::MathConstants<double>::twoPi * hz * t)
                                     + 0.3 * std::sin (juce::MathConstants<double>::twoPi * 2.0 * hz * t))));
        }
    }
    g.copyFrom (1, 0, g, 0, 0, g.getNumSamples());
    return g;
}

/** Guide notes as host MIDI: (sample, message), sorted. */
using Notes = std::vector<std::pair<int, juce::MidiMessage>>;

/** The drum loop as notes (36 kick, 38 snare, 42 hat), or the bass line's notes. */
Notes guideNotes (double seconds, bool pitched)
{
    Notes notes;
    const double eighth = rate * 30.0 / bpm;
    const int bass[] { 36, 40, 43, 45 };
    for (int e = 0; e * eighth < seconds * rate; ++e)
    {
        const int at = (int) (e * eighth), off = at + (int) (eighth / 2);
        std::vector<int> played;
        if (pitched)
            played.push_back (bass[(e / 2) % 4]);
        else
        {
            if (e % 2 == 0)
                played.push_back (e % 4 == 0 ? 36 : 38);
            played.push_back (42);
        }
        for (int n : played)
        {
            notes.emplace_back (at, juce::MidiMessage::noteOn (1, n, (juce::uint8) 100));
            notes.emplace_back (off, juce::MidiMessage::noteOff (1, n));
        }
    }
    std::stable_sort (notes.begin(), notes.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    return notes;
}

juce::AudioBuffer<float> render (tier::TierProcessor& p, const juce::AudioBuffer<float>& guide, int preset,
                                 const Notes& notes = {})
{
    SongPlayHead head;
    p.setPlayHead (&head);
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
    p.serviceNonRealtime();
    p.loadFactoryPreset (preset);

    const int total = guide.getNumSamples();
    juce::AudioBuffer<float> out (2, total);
    juce::AudioBuffer<float> buffer (std::max (2, p.getTotalNumInputChannels()), block);
    juce::MidiBuffer midi;
    std::int64_t serviceDue = 0;
    size_t nextNote = 0;
    for (int pos = 0; pos < total; pos += block)
    {
        const int n = std::min (block, total - pos);
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, guide, ch, pos, n);
        midi.clear();
        while (nextNote < notes.size() && notes[nextNote].first < pos + n)
        {
            midi.addEvent (notes[nextNote].second, notes[nextNote].first - pos);
            ++nextNote;
        }
        head.position = pos;
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, pos, buffer, ch, 0, n);
        if (pos >= serviceDue)
        {
            p.serviceNonRealtime();
            serviceDue = pos + (std::int64_t) (0.033 * rate);
        }
    }
    p.setPlayHead (nullptr);
    return out;
}

/** Energy of what differs from the guide delayed by latency samples, relative to the guide's, dB. */
double differenceDb (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& guide, int latency)
{
    double diff = 0.0, dry = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = latency; i < out.getNumSamples(); ++i)
        {
            const double d = guide.getSample (ch, i - latency);
            diff += (out.getSample (ch, i) - d) * (out.getSample (ch, i) - d);
            dry += d * d;
        }
    return 10.0 * std::log10 ((diff + 1e-20) / (dry + 1e-20));
}

bool usesThePitchedGuide (const tier::Preset& p)
{
    return p.category == "MELODIC" || p.category == "TRACK FOLLOWS";
}

/** Whether some tier of the preset answers the guide's hits on the TIERS page: a tier with a
    source that plays on every hit, or on the hits that fall on its pattern's on-steps (a tier that
    is the track itself also on its bare pattern). Steps in the guide's gaps, roll ghosts and fills
    are scheduled by the song grid instead, which the engine does not do. */
bool answersGuideHits (const tier::Preset& preset)
{
    if (tiertest::settingOf (preset, "mode").value_or (0.0f) != 0.0f)
        return false;
    for (int k = 0; k < 4; ++k)
    {
        const auto& lane = preset.lanes[(size_t) k];
        if (!tiertest::tierOn (preset, k) || lane.sourceKind == 0)
            continue;
        const int trig = (int) tiertest::tierSetting (preset, k, "trig");
        const bool anyStep = !tiertest::onSteps (lane.steps).empty();
        if (trig == 1 || (trig == 3 && anyStep) || (trig == 2 && lane.sourceKind == 2 && anyStep))
            return true;
    }
    return false;
}

class PresetRenderTest : public tiertest::ProcessorFixture
{
};
} // namespace

TEST_F (PresetRenderTest, InitIsTheDryTrackDelayedBitForBit)
{
    const auto guide = drumGuide (3.0);
    tier::TierProcessor p (false, false);
    const auto out = render (p, guide, 0);
    const int latency = p.getLatencySamples();
    ASSERT_EQ (latency, 3840);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (ch, i), i < latency ? 0.0f : guide.getSample (ch, i - latency)) << ch << " " << i;
}

TEST_F (PresetRenderTest, EveryPresetThatAnswersTheGuideSoundsDifferentFromTheDryTrack)
{
    // Long enough for a fill every eight bars to come round (bar 8 starts at 14 s at 120 BPM).
    const auto drums = drumGuide (16.5);
    const auto pitched = pitchedGuide (16.5);
    const auto& presets = tier::factoryPresets();
    juce::StringArray quiet, gridQuiet;
    int answering = 0;
    for (size_t i = 1; i < presets.size(); ++i)
    {
        const auto& preset = presets[i];
        const bool expected = answersGuideHits (preset);
        answering += expected ? 1 : 0;
        tier::TierProcessor p (false, false);
        const auto& guide = usesThePitchedGuide (preset) ? pitched : drums;
        const auto out = render (p, guide, (int) i);
        const double db = differenceDb (out, guide, p.getLatencySamples());
        // A few soft answers on a loud loop stay well above -45 dB; a preset that plays only on the
        // song grid may be sparser and softer (a few quiet clicks), but nothing at all is -240 dB.
        if (db < (expected ? -45.0 : -60.0))
            (expected ? quiet : gridQuiet).add (preset.name + " (" + juce::String (db, 1) + " dB)");
    }
    EXPECT_GT (answering, 50);
    EXPECT_TRUE (quiet.isEmpty()) << quiet.size() << " presets sound like the dry track:\n"
                                  << quiet.joinIntoString ("\n");
    EXPECT_TRUE (gridQuiet.isEmpty()) << gridQuiet.size() << " song-grid presets sound like the dry track:\n"
                                      << gridQuiet.joinIntoString ("\n");
}

TEST_F (PresetRenderTest, TheInstrumentPlaysEveryPresetThatAnswersTheGuideAndINITIsSilent)
{
    const double seconds = 6.0;
    juce::AudioBuffer<float> silence (2, (int) (seconds * rate));
    silence.clear();
    const auto drums = guideNotes (seconds, false);
    const auto bass = guideNotes (seconds, true);
    const auto& presets = tier::factoryPresets();

    tier::TierProcessor probe (false, true);
    juce::StringArray silent;
    int answering = 0;
    for (int index : probe.programList())
    {
        const auto& preset = presets[(size_t) index];
        tier::TierProcessor p (false, true);
        const auto out = render (p, silence, index, preset.category == "MELODIC" ? bass : drums);
        const float rms
            = std::max (out.getRMSLevel (0, 0, out.getNumSamples()), out.getRMSLevel (1, 0, out.getNumSamples()));
        if (index == 0)
            EXPECT_EQ (out.getMagnitude (0, out.getNumSamples()), 0.0f);
        else if (answersGuideHits (preset))
        {
            ++answering;
            if (rms < 1.0e-3f)
                silent.add (preset.name + " (RMS " + juce::String (rms) + ")");
        }
    }
    std::printf ("%d of the instrument's presets answer the guide's notes\n", answering);
    EXPECT_GT (answering, 10);
    EXPECT_TRUE (silent.isEmpty()) << silent.joinIntoString ("\n");
}
