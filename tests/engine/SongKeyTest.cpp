// The song key heard in the guide's audio, and the key match that follows it: grooves of a recorded
// kit name no key, so a key-matched tier keeps its pitch, while melodies and bass lines, alone or
// over those grooves, name theirs as soon as the first estimate.
#include "PlaybackRig.h"

#include "analysis/MusicalSignals.h"
#include "engine/PlaybackRules.h"
#include "support/KitSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace tiertest::playback;

namespace
{
constexpr double rate = 48000.0;

/** A one-shot of the kit at 48 kHz (linearly interpolated from its own rate); empty when missing. */
const std::vector<float>& kitSound (const std::string& name)
{
    static std::map<std::string, std::vector<float>> cache;
    auto found = cache.find (name);
    if (found != cache.end())
        return found->second;
    double fileRate = 0.0;
    const auto raw = tiertest::readWav16 (tiertest::kitFolder + name + ".wav", fileRate);
    std::vector<float> out;
    if (!raw.empty() && fileRate > 0.0)
    {
        out.resize ((size_t) ((double) raw.size() * rate / fileRate));
        for (size_t i = 0; i < out.size(); ++i)
        {
            const double at = (double) i * fileRate / rate;
            const auto k = std::min ((size_t) at, raw.size() - 1);
            const double f = at - (double) k;
            out[i] = (float) ((1.0 - f) * raw[k] + f * raw[std::min (k + 1, raw.size() - 1)]);
        }
    }
    return cache.emplace (name, std::move (out)).first->second;
}

struct Strike
{
    const char* sound;
    double beat;
    float gain;
};

/** A drum pattern `beats` long played over and over at bpm from `from` seconds to the signal's end,
    mixed into it at `level`. False when a sound of the kit is missing. */
bool addGroove (std::vector<float>& out, const std::vector<Strike>& pattern, double beats, double bpm, float level,
                double from = 0.0)
{
    const double secondsPerBeat = 60.0 / bpm;
    for (double start = from; start < (double) out.size() / rate; start += beats * secondsPerBeat)
    {
        for (const auto& s : pattern)
        {
            const auto& sound = kitSound (s.sound);
            if (sound.empty())
                return false;
            const auto at = (size_t) std::lround ((start + s.beat * secondsPerBeat) * rate);
            for (size_t i = 0; i < sound.size() && at + i < out.size(); ++i)
                out[at + i] += level * s.gain * sound[i];
        }
    }
    return true;
}

/** Kick on one and three, snare on two and four, closed hats on the eighths. */
std::vector<Strike> rockBar()
{
    std::vector<Strike> bar;
    for (int q = 0; q < 4; ++q)
        bar.push_back ({ q % 2 == 0 ? "Kick-Hard" : "Snare-Hard", (double) q, 0.7f });
    for (int e = 0; e < 8; ++e)
        bar.push_back ({ "HatClosed-Med", e * 0.5, e % 2 == 0 ? 0.4f : 0.3f });
    return bar;
}

/** Kicks on every eighth, loud and soft in turn: the kick's thump alone, many times a second. */
std::vector<Strike> eighthKicks()
{
    std::vector<Strike> bar;
    for (int e = 0; e < 8; ++e)
        bar.push_back ({ e % 2 == 0 ? "Kick-Med" : "Kick-Softest", e * 0.5, 0.8f });
    return bar;
}

/** Two bars: kick and rimshot with the pedal hat, then a fill down the three toms in sixteenths. */
std::vector<Strike> tomFillBars()
{
    std::vector<Strike> bars { { "Splash-Med", 0.0, 0.4f } };
    for (int q = 0; q < 6; ++q)
    {
        bars.push_back ({ q % 2 == 0 ? "Kick-Med" : "SnareRimshot-Med", (double) q, 0.7f });
        bars.push_back ({ "HatPedal-Med", (double) q, 0.3f });
    }
    const char* fill[] = { "Tom1-Hard",     "Tom1-Med",     "Tom2-Hard",     "Tom2-Med",
                           "TomFloor-Hard", "TomFloor-Med", "TomFloor-Hard", "Kick-Hard" };
    for (int s = 0; s < 8; ++s)
        bars.push_back ({ fill[s], 6.0 + s * 0.25, 0.7f });
    return bars;
}

/** Notes of `step` seconds each, played in turn from `from` seconds until `until`, each falling
    away at decayPerSecond (a plucked or struck note), added into out. */
void addLine (std::vector<float>& out, const std::vector<int>& notes, tiertest::Timbre timbre, double level,
              double decayPerSecond, double from, double until, double step = 0.25)
{
    const auto frames = (size_t) (step * rate);
    std::vector<float> note;
    int k = 0;
    for (double t = from; t + step <= until + 1e-9; t += step, ++k)
    {
        note.assign (frames, 0.0f);
        tiertest::addTone (note, rate, notes[(size_t) k % notes.size()], timbre, level, 0, frames);
        const auto at = (size_t) std::lround (t * rate);
        for (size_t i = 0; i < frames && at + i < out.size(); ++i)
            out[at + i] += note[i] * (float) std::exp (-decayPerSecond * (double) i / rate);
    }
}

// Lines that lean on their tonic, as tunes do: up the triad and back by step.
const std::vector<int> cMajorTune { 60, 64, 67, 64, 62, 65, 71, 72, 69, 67, 65, 64, 62, 60, 67, 60 };
const std::vector<int> aMinorTune { 57, 60, 64, 60, 59, 62, 67, 69, 65, 64, 62, 60, 59, 57, 64, 57 };
const std::vector<int> aMinorBass { 33, 36, 40, 45, 38, 41, 45, 44, 40, 44, 47, 40, 33, 40, 36, 33 };

/** What the engine made of a guide, block by block. */
struct Heard
{
    double firstRightSeconds = -1.0; // when the song key first was the expected one
    int keysSet = 0; // blocks that ended with any song key
    int finalKey = -1;
    float largestShift = 0.0f; // the key-matched tier's largest move (semitones)
    float finalShift = 0.0f;
};

/** Runs the guide through an effect following its track, with a loop in D major on tier 1 whose key
    match is on. */
Heard listen (const std::vector<float>& guide, int expectedKey)
{
    Rig rig;
    std::vector<float> loop ((size_t) (2.0 * rate));
    for (size_t i = 0; i < loop.size(); ++i)
        loop[i] = 0.3f * (float) std::sin (twoPi * 293.66 * (double) i / rate);
    auto s = sampleOf (loop);
    s->key = 2;
    putSample (*rig.snapshot, 0, s);
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].trig = 0;
    rig.params.slots[0].play = 1; // Gate: it plays with the song
    rig.params.slots[0].keyMatch = true;

    Heard heard;
    for (size_t pos = 0; pos < guide.size(); pos += 512)
    {
        const auto end = std::min (guide.size(), pos + 512);
        rig.run (std::vector<float> (guide.begin() + (long) pos, guide.begin() + (long) end));
        const int key = rig.engine->guide().detectedKey();
        const float shift = rig.engine->tiers().row (0).pitchTarget;
        heard.keysSet += key >= 0 ? 1 : 0;
        if (key == expectedKey && key >= 0 && heard.firstRightSeconds < 0.0)
            heard.firstRightSeconds = (double) end / rate;
        heard.largestShift = std::max (heard.largestShift, std::abs (shift));
        heard.finalKey = key;
        heard.finalShift = shift;
    }
    return heard;
}
} // namespace

TEST (SongKey, DrumsNameNoKeyAndTunesNameTheirsAtOnce)
{
    using tiertest::Timbre;
    struct Case
    {
        const char* what;
        int key; // the song key the guide should end with (-1 none)
        double within; // seconds by which a key must be heard (the first estimate comes at 0.34 s)
        std::vector<float> guide;
        bool kitFound = true;
    };
    const auto seconds = [] (double s) { return std::vector<float> ((size_t) (s * rate), 0.0f); };
    std::vector<Case> cases;

    cases.push_back ({ "rock groove, 92 BPM", -1, 0.0, seconds (6.0) });
    cases.back().kitFound = addGroove (cases.back().guide, rockBar(), 4.0, 92.0, 0.6f);
    cases.push_back ({ "rock groove, 140 BPM", -1, 0.0, seconds (6.0) });
    cases.back().kitFound = addGroove (cases.back().guide, rockBar(), 4.0, 140.0, 0.6f);
    // Its thump alone scores a key about as well as a single held note.
    cases.push_back ({ "eighth-note kicks, 140 BPM", -1, 0.0, seconds (6.0) });
    cases.back().kitFound = addGroove (cases.back().guide, eighthKicks(), 4.0, 140.0, 0.6f);
    // Toms ring with a pitch: what slides in from them fits no key well.
    cases.push_back ({ "tom fill every other bar, 92 BPM", -1, 0.0, seconds (6.0) });
    cases.back().kitFound = addGroove (cases.back().guide, tomFillBars(), 8.0, 92.0, 0.6f);

    cases.push_back ({ "C major tune, saw", 0, 0.36, seconds (4.0) });
    addLine (cases.back().guide, cMajorTune, Timbre::saw, 0.18, 0.3, 0.0, 4.0);
    cases.push_back ({ "A minor tune, sine", 21, 0.36, seconds (4.0) });
    addLine (cases.back().guide, aMinorTune, Timbre::sine, 0.3, 1.5, 0.0, 4.0);
    cases.push_back ({ "A minor bass line from A1", 21, 0.36, seconds (4.0) });
    addLine (cases.back().guide, aMinorBass, Timbre::saw, 0.35, 2.0, 0.0, 4.0);
    cases.push_back ({ "A minor tune over the rock groove", 21, 0.36, seconds (4.0) });
    addLine (cases.back().guide, aMinorTune, Timbre::sine, 0.24, 1.5, 0.0, 4.0);
    cases.back().kitFound = addGroove (cases.back().guide, rockBar(), 4.0, 92.0, 0.6f);
    // The drums that follow a tune leave its key in place.
    cases.push_back ({ "C major tune, then the rock groove", 0, 0.36, seconds (10.0) });
    addLine (cases.back().guide, cMajorTune, Timbre::saw, 0.18, 0.3, 0.0, 2.0);
    cases.back().kitFound = addGroove (cases.back().guide, rockBar(), 4.0, 92.0, 0.6f, 2.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (c.kitFound) << "GMRockKit is missing: install hydrogen-data (scripts/install-deps.sh)";
        const Heard heard = listen (c.guide, c.key);
        EXPECT_EQ (heard.finalKey, c.key);
        const float expectedShift = (float) tier::keyShift (c.key, 2); // none without a key
        EXPECT_EQ (heard.finalShift, expectedShift);
        if (c.key < 0)
        {
            EXPECT_EQ (heard.keysSet, 0) << "a key was shown";
            EXPECT_EQ (heard.largestShift, 0.0f) << "the key-matched tier moved";
        }
        else
        {
            EXPECT_GE (heard.firstRightSeconds, 0.0);
            EXPECT_LE (heard.firstRightSeconds, c.within);
        }
    }
}

// C and F# in turn fit no key well. Heard, they leave the song key unset; played as notes, they name
// one all the same, as played notes always have.
TEST (SongKey, HeardNotesMustFitAKeyWhilePlayedOnesNameOneAnyway)
{
    constexpr int noteFrames = 4800; // 0.1 s: the first estimate hears both
    const int notes[] = { 60, 66 };
    for (const bool played : { false, true })
    {
        SCOPED_TRACE (played ? "MIDI in" : "track");
        Rig rig;
        rig.params.guide = played ? 2 : 1;
        std::vector<float> l (512), r (512);
        std::vector<tier::HostMidiEvent> midi;
        for (int pos = 0; pos < 3 * (int) rate; pos += 512)
        {
            midi.clear();
            for (int i = 0; i < 512; ++i)
            {
                const int at = pos + i, k = at / noteFrames;
                const double hz = tiertest::noteHz (notes[k % 2]);
                l[(size_t) i] = r[(size_t) i] = played ? 0.0f : 0.3f * (float) std::sin (twoPi * hz * at / rate);
                if (played && at % noteFrames == 0)
                {
                    if (k > 0)
                        midi.push_back ({ i, notes[(k - 1) % 2], 0.0f, false });
                    midi.push_back ({ i, notes[k % 2], 0.8f, true });
                }
            }
            rig.engine->process (l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), 512, rig.transport,
                                 midi.data(), (int) midi.size(), rig.params, rig.current, nullptr);
        }
        // C major and F# major fit them equally, and poorly (a correlation of 0.34).
        if (played)
            EXPECT_TRUE (rig.engine->guide().detectedKey() == 0 || rig.engine->guide().detectedKey() == 6);
        else
            EXPECT_EQ (rig.engine->guide().detectedKey(), -1);
    }
}
