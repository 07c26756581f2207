#include "dsp/BandMeter.h"
#include "dsp/FactoryAttacks.h"
#include "dsp/LiveAnalysisSignals.h"
#include "dsp/OnsetDetector.h"
#include "support/AllocationCounter.h"
#include "support/KitSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace tiertest::signals;

/** Noise concentrated around centreHz: low-passed white noise shifted up by a carrier. */
void addBandNoiseBurst (std::vector<float>& out, double rate, std::int64_t start, double centreHz, float amplitude,
                        double decayMs)
{
    Noise noise { 99u };
    float lowPassed = 0.0f;
    const float coef = static_cast<float> (1.0 - std::exp (-twoPi * 1000.0 / rate));
    const auto length = static_cast<std::int64_t> (decayMs * 8.0 * 0.001 * rate);
    for (std::int64_t i = 0; i < length && start + i < static_cast<std::int64_t> (out.size()); ++i)
    {
        lowPassed += (noise.next() - lowPassed) * coef;
        const double t = static_cast<double> (i);
        out[static_cast<size_t> (start + i)] += amplitude * 4.0f * lowPassed
            * static_cast<float> (std::sin (twoPi * centreHz * t / rate) * std::exp (-t / (decayMs * 0.001 * rate)));
    }
}

/** Snare wires: white noise through three one-pole low-passes at 4 kHz (their rattle fades fast
    above a few kHz), with an exponential decay. */
void addWireNoise (std::vector<float>& out, double rate, std::int64_t start, float amplitude, double decayMs)
{
    Noise noise { 7u };
    float a = 0.0f, b = 0.0f, c = 0.0f;
    const float coef = static_cast<float> (1.0 - std::exp (-twoPi * 4000.0 / rate));
    const auto length = static_cast<std::int64_t> (decayMs * 8.0 * 0.001 * rate);
    for (std::int64_t i = 0; i < length && start + i < static_cast<std::int64_t> (out.size()); ++i)
    {
        a += (noise.next() - a) * coef;
        b += (a - b) * coef;
        c += (b - c) * coef;
        out[static_cast<size_t> (start + i)]
            += amplitude * c * static_cast<float> (std::exp (-static_cast<double> (i) / (decayMs * 0.001 * rate)));
    }
}

/** Runs a guide through an onset detector and a band meter and decides every onset 14 ms after it,
    as live hit detection does with its look-ahead; with atDetection, as soon as the onset is found,
    as the instrument (no look-ahead) does. */
std::vector<tier::BandDecision> decisionsOfHits (const std::vector<float>& signal, double rate,
                                                 bool atDetection = false)
{
    auto detector = std::make_unique<tier::OnsetDetector>();
    auto meter = std::make_unique<tier::BandMeter>();
    tier::prepareOnsetDetector (*detector, rate);
    tier::prepareBandMeter (*meter, rate);
    const auto bandDelay = atDetection ? 0 : static_cast<std::int64_t> (0.014 * rate);

    std::vector<tier::BandDecision> decisions;
    std::vector<std::int64_t> pending;
    for (std::int64_t n = 0; n < static_cast<std::int64_t> (signal.size()); ++n)
    {
        const float x = signal[static_cast<size_t> (n)];
        tier::updateBands (*meter, x);
        std::int64_t onset = 0;
        float strength = 0.0f;
        if (tier::detectOnset (*detector, n, onset, strength, x, 0.6f))
            pending.push_back (onset);
        if (!pending.empty() && pending.front() + bandDelay <= n)
        {
            decisions.push_back (tier::classifyHit (*meter, n - pending.front()));
            EXPECT_EQ (tier::classifyBand (*meter, n - pending.front()), decisions.back().band);
            pending.erase (pending.begin());
        }
    }
    return decisions;
}

std::vector<int> bandsOfHits (const std::vector<float>& signal, double rate)
{
    std::vector<int> bands;
    for (const auto& d : decisionsOfHits (signal, rate))
        bands.push_back (d.band);
    return bands;
}

TEST (BandMeter, PreparesForTheRate)
{
    tier::BandMeter m;
    tier::prepareBandMeter (m, 44100.0);
    EXPECT_EQ (m.interval, 88);
    EXPECT_EQ (m.span, 176);
    EXPECT_FLOAT_EQ (m.smooth, static_cast<float> (std::exp (-1.0 / 441.0)));
    EXPECT_FLOAT_EQ (m.quarterSmooth, static_cast<float> (std::exp (-4.0 / 441.0)));

    tier::prepareBandMeter (m, 4000.0);
    EXPECT_EQ (m.interval, 8) << "an interval below 9 samples becomes 8";
}

// Kick, snare and hat sounds, alone and following each other, each named by the band that rose.
TEST (BandMeter, NamesTheBandThatRose)
{
    struct Hit
    {
        const char* name;
        std::function<void (std::vector<float>&, double, std::int64_t)> add;
        int band;
    };
    const Hit kick { "60 Hz burst",
                     [] (auto& s, double r, std::int64_t t) { addToneBurst (s, r, t, 60.0, 0.9f, 80.0); }, 1 };
    const Hit snare { "1 kHz burst",
                      [] (auto& s, double r, std::int64_t t) { addToneBurst (s, r, t, 1000.0, 0.7f, 40.0); }, 2 };
    const Hit hat { "10 kHz noise burst",
                    [] (auto& s, double r, std::int64_t t) { addBandNoiseBurst (s, r, t, 10000.0, 0.6f, 15.0); }, 3 };

    const std::vector<std::vector<const Hit*>> sequences = {
        { &kick }, { &snare }, { &hat }, { &kick, &hat, &snare, &hat, &kick }, { &hat, &kick, &hat, &hat, &snare },
    };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& sequence : sequences)
        {
            auto signal = silence (0.1 + 0.15 * static_cast<double> (sequence.size()) + 0.3, rate);
            std::string names;
            for (size_t k = 0; k < sequence.size(); ++k)
            {
                sequence[k]->add (signal, rate,
                                  static_cast<std::int64_t> ((0.1 + 0.15 * static_cast<double> (k)) * rate));
                names += std::string (sequence[k]->name) + ", ";
            }
            SCOPED_TRACE (testing::Message() << rate << " Hz: " << names);
            const auto bands = bandsOfHits (signal, rate);
            ASSERT_EQ (bands.size(), sequence.size());
            for (size_t k = 0; k < sequence.size(); ++k)
                EXPECT_EQ (bands[k], sequence[k]->band) << "hit " << k;
        }
    }
}

TEST (BandMeter, WithoutARiseItSaysMid)
{
    auto meter = std::make_unique<tier::BandMeter>();
    tier::prepareBandMeter (*meter, 48000.0);
    EXPECT_EQ (tier::classifyBand (*meter, 0), 2) << "silence";

    // A hit that has ended: energy left in every band, all of it falling.
    std::vector<float> tail = silence (0.15, 48000.0);
    addClick (tail, 48000.0, 0, 0.9f, 5.0);
    for (const float x : tail)
        tier::updateBands (*meter, x);
    EXPECT_GT (meter->energy[tier::BandMeter::all], 1e-6);
    EXPECT_EQ (tier::classifyBand (*meter, 0), 2);

    // Look-backs beyond the ring, or negative ones, stay inside it.
    for (const std::int64_t d : { std::int64_t { -500 }, std::int64_t { 100000 }, std::int64_t { INT64_MAX } })
        EXPECT_EQ (tier::classifyBand (*meter, d), 2) << d;
    EXPECT_FALSE (tier::classifyHit (*meter, 0).withHat);
}

// A hat struck together with a kick or snare is heard beside it: the drum keeps its band and the
// decision says a hat came with it. A drum alone, a hat alone, or a drum under a ringing cymbal
// does not carry a hat.
TEST (BandMeter, HearsAHatStruckWithADrum)
{
    const auto kick = [] (auto& s, double r, std::int64_t t) { addToneBurst (s, r, t, 60.0, 0.9f, 80.0); };
    const auto snare = [] (auto& s, double r, std::int64_t t)
    {
        addToneBurst (s, r, t, 190.0, 0.6f, 40.0);
        addWireNoise (s, r, t, 1.0f, 30.0);
    };
    const auto hat = [] (auto& s, double r, std::int64_t t) { addBandNoiseBurst (s, r, t, 10000.0, 0.25f, 15.0); };
    const auto ride = [] (auto& s, double r, std::int64_t t) { addBandNoiseBurst (s, r, t, 9000.0, 0.3f, 400.0); };
    using Add = std::function<void (std::vector<float>&, double, std::int64_t)>;
    struct Case
    {
        const char* name;
        std::vector<Add> together;
        int band;
        bool withHat;
    };
    const std::vector<Case> cases = {
        { "kick", { kick }, 1, false },
        { "snare", { snare }, 2, false },
        { "hat", { hat }, 3, false },
        { "kick and hat", { kick, hat }, 1, true },
        { "snare and hat", { snare, hat }, 2, true },
    };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz: " << c.name);
            auto signal = silence (0.5, rate);
            for (const auto& add : c.together)
                add (signal, rate, static_cast<std::int64_t> (0.1 * rate));
            const auto decisions = decisionsOfHits (signal, rate);
            ASSERT_EQ (decisions.size(), 1u);
            EXPECT_EQ (decisions[0].band, c.band);
            EXPECT_EQ (decisions[0].withHat, c.withHat);
        }

    // A kick under a ringing cymbal: the air band is full but does not jump.
    auto signal = silence (1.0, 48000.0);
    ride (signal, 48000.0, 4800);
    kick (signal, 48000.0, 4800 + 19200);
    const auto decisions = decisionsOfHits (signal, 48000.0);
    ASSERT_EQ (decisions.size(), 2u);
    EXPECT_EQ (decisions[1].band, 1);
    EXPECT_FALSE (decisions[1].withHat);
}

// Recorded one-shots of an acoustic kit (Hydrogen's GMRockKit, from Debian's hydrogen-data), alone,
// struck together, and inside the decay of an earlier hit. Recorded snares carry much of their first
// energy near 200 Hz and recorded kicks much of theirs above 65 Hz, which a plain low/mid split
// confuses; a hat's air sits beside a loud drum at a few percent of its energy.
TEST (BandMeter, NamesRecordedDrumHits)
{
    const std::string& kit = tiertest::kitFolder;
    struct Strike
    {
        const char* file;
        double at; // seconds
    };
    struct Heard
    {
        int band;
        bool withHat;
    };
    struct Case
    {
        std::vector<Strike> strikes;
        std::vector<Heard> heard; // one decision per onset, in order
    };
    const std::vector<Case> cases = {
        { { { "Kick-Softest", 0.1 } }, { { 1, false } } },
        { { { "Kick-Hardest", 0.1 } }, { { 1, false } } },
        { { { "Snare-Softest", 0.1 } }, { { 2, false } } },
        { { { "Snare-Med", 0.1 } }, { { 2, false } } },
        { { { "Snare-Hardest", 0.1 } }, { { 2, false } } },
        { { { "SnareRimshot-Hard", 0.1 } }, { { 2, false } } },
        { { { "HatClosed-Softest", 0.1 } }, { { 3, false } } },
        { { { "HatClosed-Hardest", 0.1 } }, { { 3, false } } },
        { { { "HatOpen-Med", 0.1 } }, { { 3, false } } },
        { { { "Kick-Med", 0.1 }, { "HatClosed-Med", 0.1 } }, { { 1, true } } },
        { { { "Kick-Hardest", 0.1 }, { "HatClosed-Soft", 0.1 } }, { { 1, true } } },
        { { { "Snare-Hard", 0.1 }, { "HatClosed-Med", 0.1 } }, { { 2, true } } },
        { { { "SnareRimshot-Med", 0.1 }, { "HatOpen-Hard", 0.1 } }, { { 2, true } } },
        // A sixteenth apart at 128 BPM: a kick in the last kick's decay, a snare after a kick.
        { { { "Kick-Hardest", 0.1 }, { "Kick-Med", 0.217 } }, { { 1, false }, { 1, false } } },
        { { { "Kick-Hardest", 0.1 }, { "Snare-Soft", 0.217 } }, { { 1, false }, { 2, false } } },
        // A hat in a kick's decay is no kick; a kick under a ringing open hat carries no hat.
        { { { "Kick-Hardest", 0.1 }, { "HatClosed-Soft", 0.263 } }, { { 1, false }, { 3, false } } },
        { { { "HatOpen-Hard", 0.1 }, { "Kick-Med", 0.263 } }, { { 3, false }, { 1, false } } },
    };
    for (const auto& c : cases)
    {
        std::string names;
        double rate = 0.0;
        std::vector<float> signal;
        for (const auto& strike : c.strikes)
        {
            names += std::string (strike.file) + "@" + std::to_string (strike.at) + " ";
            const auto samples = tiertest::readWav16 (kit + strike.file + ".wav", rate);
            ASSERT_FALSE (samples.empty())
                << "cannot read " << kit << strike.file << ".wav: install hydrogen-data (scripts/install-deps.sh)";
            const auto start = static_cast<size_t> (strike.at * rate);
            signal.resize (std::max (signal.size(), start + samples.size() + static_cast<size_t> (0.2 * rate)), 0.0f);
            for (size_t i = 0; i < samples.size(); ++i)
                signal[start + i] += samples[i];
        }
        SCOPED_TRACE (names);
        const auto decisions = decisionsOfHits (signal, rate);
        ASSERT_EQ (decisions.size(), c.heard.size());
        for (size_t k = 0; k < decisions.size(); ++k)
        {
            EXPECT_EQ (decisions[k].band, c.heard[k].band) << "hit " << k;
            EXPECT_EQ (decisions[k].withHat, c.heard[k].withHat) << "hit " << k;
        }
    }
}

/** Strikes of GMRockKit one-shots mixed into one guide (seconds); empty when the kit is missing. */
std::vector<float> recordedStrikes (const std::vector<std::pair<const char*, double>>& strikes, double& rate)
{
    std::vector<float> signal;
    for (const auto& [file, at] : strikes)
    {
        const auto samples = tiertest::readWav16 (tiertest::kitFolder + file + ".wav", rate);
        if (samples.empty())
            return {};
        const auto start = static_cast<size_t> (at * rate);
        signal.resize (std::max (signal.size(), start + samples.size() + static_cast<size_t> (0.2 * rate)), 0.0f);
        for (size_t i = 0; i < samples.size(); ++i)
            signal[start + i] += samples[i];
    }
    return signal;
}

// Without look-ahead a hit is named within a ms or so of its onset, before the 10 ms sums and the
// sub-band filters have risen: the decision must still tell kick, snare and closed hat apart, not
// call everything mid. Measured over every velocity layer of the kit's kicks, snares and closed
// hats, each struck alone; so close to the onset some are named wrong (the hardest kicks' beater
// click reads as a snare), so a share of each class is asked for.
TEST (BandMeter, NamesRecordedDrumHitsRightAtTheOnset)
{
    const char* layers[] = { "Softest", "Soft", "Med", "Hard", "Hardest" };
    const struct
    {
        int band;
        std::vector<const char*> instruments;
        double least; // share named right
    } classes[] = {
        { 1, { "Kick" }, 0.6 },
        { 2, { "Snare", "SnareRimshot" }, 0.8 },
        { 3, { "HatClosed" }, 0.8 },
    };
    for (const auto& c : classes)
    {
        int right = 0, total = 0;
        std::string wrong;
        for (const char* instrument : c.instruments)
            for (const char* layer : layers)
            {
                const std::string file = std::string (instrument) + "-" + layer;
                double rate = 0.0;
                const auto signal = recordedStrikes ({ { file.c_str(), 0.1 } }, rate);
                ASSERT_FALSE (signal.empty()) << "install hydrogen-data (scripts/install-deps.sh)";
                const auto decisions = decisionsOfHits (signal, rate, true);
                ++total;
                if (decisions.size() == 1 && decisions[0].band == c.band)
                    ++right;
                else
                    wrong += file + " ";
            }
        EXPECT_GE (right, c.least * total)
            << "band " << c.band << ": " << right << " of " << total << " right; wrong: " << wrong;
    }
}

// A hat a few ms behind a kick or snare (a flam) is not in the energies yet when the band is
// decided; by the time the hit is answered it is, while a snare's own wires never pass for one.
TEST (BandMeter, HearsAHatThatJoinsAfterTheDecision)
{
    const struct
    {
        const char* name;
        std::vector<std::pair<const char*, double>> strikes;
        bool joined;
    } cases[] = {
        { "snare alone", { { "Snare-Med", 0.1 } }, false },
        { "soft snare alone", { { "Snare-Softest", 0.1 } }, false },
        { "kick alone", { { "Kick-Hard", 0.1 } }, false },
        { "snare, hat 16 ms later", { { "Snare-Med", 0.1 }, { "HatClosed-Med", 0.116 } }, true },
        { "kick, hat 16 ms later", { { "Kick-Med", 0.1 }, { "HatClosed-Hard", 0.116 } }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        double rate = 0.0;
        const auto signal = recordedStrikes (c.strikes, rate);
        ASSERT_FALSE (signal.empty()) << "install hydrogen-data (scripts/install-deps.sh)";

        auto detector = std::make_unique<tier::OnsetDetector>();
        auto meter = std::make_unique<tier::BandMeter>();
        tier::prepareOnsetDetector (*detector, rate);
        tier::prepareBandMeter (*meter, rate);
        const auto decideAt = static_cast<std::int64_t> (0.014 * rate),
                   answerAt = static_cast<std::int64_t> (0.05 * rate);
        std::int64_t first = -1;
        tier::BandDecision decision;
        float airAtDecision = 0.0f;
        bool joined = false;
        for (std::int64_t n = 0; n < static_cast<std::int64_t> (signal.size()); ++n)
        {
            const float x = signal[static_cast<size_t> (n)];
            tier::updateBands (*meter, x);
            std::int64_t onset = 0;
            float strength = 0.0f;
            if (tier::detectOnset (*detector, n, onset, strength, x, 0.6f) && first < 0)
                first = onset;
            if (first >= 0 && n == first + decideAt)
            {
                decision = tier::classifyHit (*meter, n - first);
                airAtDecision = meter->energy[tier::BandMeter::air];
            }
            if (first >= 0 && n == first + answerAt)
                joined = tier::hatJoinedSince (*meter, airAtDecision, n - first, n - first - decideAt);
        }
        ASSERT_GE (first, 0);
        EXPECT_NE (decision.band, 3);
        EXPECT_FALSE (decision.withHat) << "heard at the decision already: no test of a late hat";
        EXPECT_EQ (joined, c.joined);
    }
}
} // namespace

namespace
{
/** One strike of a GMRockKit one-shot in a groove: its file, when (seconds) and which drum it is
    (1 kick, 2 snare, 3 hat). */
struct GrooveStrike
{
    std::string file;
    double at;
    int drum;
};

/** A rock groove of eighth notes at 120 BPM: a closed hat on every eighth, kicks on one and the
    "and" of three, snares on two and four, velocity layers drawn from a fixed sequence. */
std::vector<GrooveStrike> rockGroove (int bars, bool kicks, bool snares, bool hats)
{
    const char* layers[] = { "Softest", "Soft", "Med", "Hard", "Hardest" };
    std::uint32_t seed = 12345u;
    const auto layer = [&] (int least)
    {
        seed = seed * 1664525u + 1013904223u;
        return std::string (layers[least + (int) ((seed >> 16) % (std::uint32_t) (5 - least))]);
    };
    std::vector<GrooveStrike> strikes;
    for (int step = 0; step < bars * 8; ++step)
    {
        const double at = 0.2 + 0.25 * step;
        const int beat = step % 8;
        if (hats)
            strikes.push_back ({ "HatClosed-" + layer (0), at, 3 });
        if (kicks && (beat == 0 || beat == 5))
            strikes.push_back ({ "Kick-" + layer (1), at, 1 });
        if (snares && (beat == 2 || beat == 6))
            strikes.push_back ({ "Snare-" + layer (1), at, 2 });
    }
    return strikes;
}

/** The rock groove with the hat struck with its drums left out in every other bar, so that its kicks
    and snares are heard alone too. */
std::vector<GrooveStrike> grooveWithLoneDrums (int bars)
{
    const auto all = rockGroove (bars, true, true, true);
    std::vector<GrooveStrike> strikes;
    for (const auto& s : all)
    {
        const bool drumThere
            = std::any_of (all.begin(), all.end(),
                           [&] (const GrooveStrike& o) { return o.drum != 3 && std::abs (o.at - s.at) < 0.001; });
        if (s.drum == 3 && drumThere && (int) ((s.at - 0.2) / 2.0) % 2 == 1)
            continue;
        strikes.push_back (s);
    }
    return strikes;
}

/** A first-order high shelf: gain above cornerHz (a brighter microphone or room). */
void brighten (std::vector<float>& x, double rate, double cornerHz, double gainDb)
{
    const double g = std::pow (10.0, gainDb / 20.0);
    const double a = std::exp (-twoPi * cornerHz / rate);
    double low = 0.0;
    for (auto& v : x)
    {
        low = (1.0 - a) * v + a * low;
        v = (float) (low + g * (v - low));
    }
}

/** A straight tilt of dbPerOctave over the octaves, one first-order shelf of that gain per octave,
    leaving 1 kHz where it was. */
void tiltAboutKilohertz (std::vector<float>& x, double rate, double dbPerOctave)
{
    double atPivot = 1.0;
    const std::complex<double> z = std::polar (1.0, -twoPi * 1000.0 / rate);
    for (double hz = 20.0; hz < 0.45 * rate; hz *= 2.0)
    {
        brighten (x, rate, hz, dbPerOctave);
        const double a = std::exp (-twoPi * hz / rate);
        const std::complex<double> low = (1.0 - a) / (1.0 - a * z);
        atPivot *= std::abs (low + std::pow (10.0, dbPerOctave / 20.0) * (1.0 - low));
    }
    for (auto& v : x)
        v = (float) (v / atPivot);
}

/** The strikes mixed into one guide; a drum's one-shots played `semitones` higher (varispeed,
    linear interpolation) and `gainDb` louder where asked, and each tilted by `layerTiltDb` dB an
    octave per layer above the middle one, as a kit whose strokes brighten the harder they are struck,
    and by `drumTiltDb` dB an octave, a drum recorded darker or brighter than the rest. Empty when the
    kit is missing. */
std::vector<float> mixGroove (const std::vector<GrooveStrike>& strikes, double& rate, const double semitones[4],
                              const double* gainDb = nullptr, double layerTiltDb = 0.0,
                              const double* drumTiltDb = nullptr)
{
    const std::string layers[] = { "Softest", "Soft", "Med", "Hard", "Hardest" };
    std::uint32_t seed = 777u;
    std::vector<float> signal;
    for (const auto& s : strikes)
    {
        auto samples = tiertest::readWav16 (tiertest::kitFolder + s.file + ".wav", rate);
        if (samples.empty())
            return {};
        const double step = std::pow (2.0, semitones[s.drum] / 12.0);
        std::vector<float> played;
        for (double x = 0.0; x + 1.0 < (double) samples.size(); x += step)
        {
            const auto i = (size_t) x;
            played.push_back (samples[i] + (float) (x - (double) i) * (samples[i + 1] - samples[i]));
        }
        if (layerTiltDb != 0.0)
        {
            const auto layer
                = std::find (std::begin (layers), std::end (layers), s.file.substr (s.file.find ('-') + 1));
            // Strokes of one layer vary a little too, half a layer either way.
            seed = seed * 1664525u + 1013904223u;
            const double jitter = (double) (seed >> 8) / 16777216.0 - 0.5;
            tiltAboutKilohertz (played, rate,
                                layerTiltDb * ((double) (std::distance (std::begin (layers), layer) - 2) + jitter));
        }
        if (drumTiltDb != nullptr && drumTiltDb[s.drum] != 0.0)
            tiltAboutKilohertz (played, rate, drumTiltDb[s.drum]);
        const auto start = (size_t) (s.at * rate);
        signal.resize (std::max (signal.size(), start + played.size() + (size_t) (0.2 * rate)), 0.0f);
        const auto gain = (float) (0.5 * std::pow (10.0, (gainDb != nullptr ? gainDb[s.drum] : 0.0) / 20.0));
        for (size_t i = 0; i < played.size(); ++i)
            signal[start + i] += gain * played[i];
    }
    return signal;
}

/** A mixed guide as if recorded elsewhere: a high shelf of shelfDb above shelfHz, then a tilt of
    tiltDb dB an octave about 1 kHz, each only where it is not 0. */
void colourGuide (std::vector<float>& x, double rate, double shelfHz, double shelfDb, double tiltDb = 0.0)
{
    if (shelfDb != 0.0)
        brighten (x, rate, shelfHz, shelfDb);
    if (tiltDb != 0.0)
        tiltAboutKilohertz (x, rate, tiltDb);
}

constexpr double afterEightBars = 0.2 + 8 * 2.0 - 0.1; // a groove's scores count once eight bars have been heard
constexpr double afterFourBars = 0.2 + 4 * 2.0 - 0.1; // and once four have

struct ClassScore
{
    double recall[4] {}, precision[4] {}; // by drum
};

/** Recall and precision of each drum's band over a groove's hits from `from` seconds on: a kick is
    heard when its hit is named low, a snare when named mid, a hat when named high or carried beside
    a drum. */
ClassScore scoreGroove (const std::vector<GrooveStrike>& strikes, const std::vector<std::int64_t>& onsets,
                        const std::vector<tier::BandDecision>& decisions, double rate, double from)
{
    int played[4] {}, found[4] {}, named[4] {}, namedRight[4] {};
    std::vector<std::array<bool, 4>> hits; // drums of each distinct strike time
    std::vector<double> times;
    for (const auto& s : strikes)
    {
        if (s.at < from)
            continue;
        if (times.empty() || s.at - times.back() > 0.01)
        {
            times.push_back (s.at);
            hits.push_back ({});
        }
        hits.back()[(size_t) s.drum] = true;
    }
    for (const auto& h : hits)
        for (int d = 1; d <= 3; ++d)
            played[d] += h[(size_t) d] ? 1 : 0;
    for (size_t k = 0; k < decisions.size(); ++k)
    {
        const double t = (double) onsets[k] / rate;
        if (t < from - 0.02)
            continue;
        int hit = -1;
        for (size_t i = 0; i < times.size(); ++i)
            if (std::abs (t - times[i]) < 0.02)
                hit = (int) i;
        const bool says[4]
            = { false, decisions[k].band == 1, decisions[k].band == 2, decisions[k].band == 3 || decisions[k].withHat };
        for (int d = 1; d <= 3; ++d)
        {
            const bool is = hit >= 0 && hits[(size_t) hit][(size_t) d];
            named[d] += says[d] ? 1 : 0;
            namedRight[d] += says[d] && is ? 1 : 0;
            found[d] += says[d] && is ? 1 : 0;
        }
    }
    ClassScore score;
    for (int d = 1; d <= 3; ++d)
    {
        score.recall[d] = played[d] > 0 ? (double) found[d] / played[d] : 1.0;
        score.precision[d] = named[d] > 0 ? (double) namedRight[d] / named[d] : 1.0;
    }
    return score;
}

/** Decides every onset as the engine does; the onsets in onsets. The effect decides 14 ms after
    the onset, learning from each hit first when learn. The instrument (atOnset) decides where the
    onset is detected and hears each hit again 14 ms later, when the full decision teaches the
    splits and, when learn, how this guide's drums begin; it starts from the factory attacks
    unless factory is false, and then decides by a fixed look until the guide has taught it. The
    heap calls made while learning and deciding, as the audio thread does, are added to heapCalls
    where given. */
std::vector<tier::BandDecision> decideGuide (tier::BandMeter& meter, const std::vector<float>& signal, double rate,
                                             bool learn, std::vector<std::int64_t>& onsets, int* heapCalls = nullptr,
                                             bool atOnset = false, bool factory = true)
{
    auto detector = std::make_unique<tier::OnsetDetector>();
    tier::prepareOnsetDetector (*detector, rate);
    tier::prepareBandMeter (meter, rate);
    if (!factory)
        meter.learnt.attackCount = 0;
    const auto bandDelay = static_cast<std::int64_t> (0.014 * rate);
    // Room for every onset up front (the detector allows one per 45 ms), so that only the meter
    // could touch the heap inside the loop.
    const auto most = signal.size() / static_cast<size_t> (0.04 * rate) + 16;
    std::vector<tier::BandDecision> decisions;
    decisions.reserve (most);
    onsets.clear();
    onsets.reserve (most);
    std::vector<std::pair<std::int64_t, tier::EarlyLook>> pending; // onset, the attack decided on at it
    pending.reserve (16);
    for (std::int64_t n = 0; n < static_cast<std::int64_t> (signal.size()); ++n)
    {
        tiertest::ScopedAllocationCount scope;
        const float x = signal[static_cast<size_t> (n)];
        tier::updateBands (meter, x);
        std::int64_t onset = 0;
        float strength = 0.0f;
        if (tier::detectOnset (*detector, n, onset, strength, x, 0.6f))
        {
            tier::EarlyLook attack;
            if (atOnset)
            {
                decisions.push_back (tier::classifyHit (meter, n - onset));
                onsets.push_back (onset);
                if (decisions.back().band != 3)
                    attack = tier::earlyLookOf (meter, n - onset);
            }
            pending.emplace_back (onset, attack);
        }
        if (!pending.empty() && pending.front().first + bandDelay <= n)
        {
            const auto since = n - pending.front().first;
            if (learn || atOnset)
                tier::learnFromHit (meter, since);
            const auto decision = tier::classifyHit (meter, since);
            if (atOnset && learn)
                tier::learnAttack (meter, pending.front().second, decision.band);
            if (!atOnset)
            {
                decisions.push_back (decision);
                onsets.push_back (pending.front().first);
            }
            pending.erase (pending.begin());
        }
        if (heapCalls != nullptr)
            *heapCalls += static_cast<int> (scope.counts().allocations + scope.counts().frees);
    }
    return decisions;
}
} // namespace

// The same kit recorded elsewhere: its snares tuned far down (their shell then carries as much
// below 130 Hz as a kick's, and tuned further, nearly a kick's sub share; only below 65 Hz do the
// two still differ), tuned down in a boomy room (the snares sit near where the fixed split
// lies), or a bright microphone (drums under a hat hold a small share of the rise below 1 kHz).
// Fixed splits placed for the kit as recorded fail on all; learning where this guide's own kicks
// part from its snares, and its lone hats from its drums, names each drum again.
TEST (BandMeter, LearnsTheSplitsOfTheKitItHears)
{
    const struct
    {
        const char* name;
        double semitones[4];
        double cornerHz, brightDb; // a first-order shelf above the corner; 0 dB as recorded
        bool fixedFails;
    } cases[] = {
        { "as recorded", { 0.0, 0.0, 0.0, 0.0 }, 0.0, 0.0, false },
        { "snares 5 semitones down", { 0.0, 0.0, -5.0, 0.0 }, 0.0, 0.0, true },
        { "snares 8 semitones down", { 0.0, 0.0, -8.0, 0.0 }, 0.0, 0.0, true },
        { "snares 5 semitones down, boomy room", { 0.0, 0.0, -5.0, 0.0 }, 150.0, -10.0, true },
        { "bright microphone", { 0.0, 0.0, 0.0, 0.0 }, 1500.0, 14.0, true },
    };
    const auto strikes = rockGroove (24, true, true, true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        double rate = 0.0;
        auto signal = mixGroove (strikes, rate, c.semitones);
        ASSERT_FALSE (signal.empty()) << "install hydrogen-data (scripts/install-deps.sh)";
        colourGuide (signal, rate, c.cornerHz, c.brightDb);

        auto meter = std::make_unique<tier::BandMeter>();
        std::vector<std::int64_t> onsets;
        const double from = afterEightBars;
        const auto fixed = scoreGroove (strikes, onsets, decideGuide (*meter, signal, rate, false, onsets), rate, from);
        const auto decisions = decideGuide (*meter, signal, rate, true, onsets);
        const auto learnt = scoreGroove (strikes, onsets, decisions, rate, from);
        double fixedWorst = 1.0;
        for (int d = 1; d <= 3; ++d)
        {
            EXPECT_GE (learnt.recall[d], 0.95) << "drum " << d;
            EXPECT_GE (learnt.precision[d], 0.95) << "drum " << d;
            fixedWorst = std::min ({ fixedWorst, fixed.recall[d], fixed.precision[d] });
        }
        EXPECT_EQ (fixedWorst < 0.95, c.fixedFails) << "fixed splits' worst score " << fixedWorst;

        // The same guide again gives the same answers; a prepare forgets what was learnt.
        std::vector<std::int64_t> again;
        const auto repeated = decideGuide (*meter, signal, rate, true, again);
        ASSERT_EQ (repeated.size(), decisions.size());
        for (size_t k = 0; k < decisions.size(); ++k)
            EXPECT_TRUE (repeated[k].band == decisions[k].band && repeated[k].withHat == decisions[k].withHat) << k;
        tier::prepareBandMeter (*meter, rate);
        EXPECT_FALSE (meter->learnt.kickKnown || meter->learnt.deepKnown || meter->learnt.hatKnown);
        EXPECT_EQ (meter->learnt.kickCount + meter->learnt.deepCount + meter->learnt.hatCount, 0);
    }
}

// A guide of one drum only holds one cluster, which no split may cut in two: every hit keeps the
// band the kit's own splits give it, also when the drum is tuned where those splits misname it.
TEST (BandMeter, DoesNotSplitAGuideOfOneDrum)
{
    const struct
    {
        const char* name;
        bool kicks, snares, hats;
        double semitones[4];
        int band; // the band the fixed splits give
    } cases[] = {
        { "kicks", true, false, false, { 0.0, 0.0, 0.0, 0.0 }, 1 },
        { "kicks 4 semitones up", true, false, false, { 0.0, 4.0, 0.0, 0.0 }, 1 },
        { "snares", false, true, false, { 0.0, 0.0, 0.0, 0.0 }, 2 },
        { "snares 5 semitones down", false, true, false, { 0.0, 0.0, -5.0, 0.0 }, 1 },
        { "snares 8 semitones down", false, true, false, { 0.0, 0.0, -8.0, 0.0 }, 1 },
        { "hats", false, false, true, { 0.0, 0.0, 0.0, 0.0 }, 3 },
        { "hats 5 semitones down", false, false, true, { 0.0, 0.0, 0.0, -5.0 }, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto strikes = rockGroove (24, c.kicks, c.snares, c.hats);
        double rate = 0.0;
        const auto signal = mixGroove (strikes, rate, c.semitones);
        ASSERT_FALSE (signal.empty()) << "install hydrogen-data (scripts/install-deps.sh)";
        auto meter = std::make_unique<tier::BandMeter>();
        std::vector<std::int64_t> onsets;
        int fixedRight = 0;
        for (const auto& d : decideGuide (*meter, signal, rate, false, onsets))
            fixedRight += d.band == c.band ? 1 : 0;
        const auto decisions = decideGuide (*meter, signal, rate, true, onsets);
        int right = 0;
        for (const auto& d : decisions)
            right += d.band == c.band ? 1 : 0;
        ASSERT_GE (decisions.size(), strikes.size() * 9 / 10);
        EXPECT_GE (right, fixedRight);
        EXPECT_GE (right, 0.95 * (double) decisions.size());
    }
}

// A hat struck with a kick or snare rides on the drum's band, however dark the microphone or room or
// quiet the hat. A kick has no air of its own, so air that rises with it is a hat's; a snare's wires
// give some, and the snares this guide plays without a hat show how much they give here, which a hat
// lifts even where it is played softly. Half the drums of the groove have no hat over them, and those
// carry none, also where the kit's wires brighten the harder they are struck and the soft ghost
// strokes that set the lowest level are far darker than a firm stroke.
TEST (BandMeter, HearsTheHatOverADrumInADarkRecording)
{
    const struct
    {
        const char* name;
        double cornerHz, gainDb; // a first-order shelf above the corner; 0 dB as recorded
        double hatDb; // the hats' level against the drums
        bool fixedFails;
        double layerTiltDb = 0.0; // each one-shot this much an octave brighter per layer above the middle one
        bool ghosts = false; // soft snares between the eighths, without a hat
        double snareTiltDb = 0.0, snareSemitones = 0.0; // the snares alone brighter, tuned higher
        bool fixedHearsHatsOnLoneSnares = false;
        double hatTiltDb = 0.0; // the hats alone darker
        bool fills = false; // sixteenth snares over the last beat of every fourth bar
    } colours[] = {
        { "as recorded", 1500.0, 0.0, 0.0, false },
        { "dark", 1500.0, -12.0, 0.0, true },
        { "darker", 600.0, -24.0, 0.0, true },
        { "quiet hats", 1500.0, 0.0, -12.0, true },
        { "dark, quiet hats", 5000.0, -12.0, -6.0, true },
        { "a little brighter when struck harder", 1500.0, 0.0, 0.0, false, 0.75, true },
        { "brighter when struck harder", 1500.0, 0.0, 0.0, false, 1.0, true },
        // Crisp wires close to the microphone: a lone snare holds as much air beside its treble as a
        // hat over it adds, but its wires fade above 11 kHz where the hat's sizzle goes on.
        { "bright snares tuned up", 1500.0, 0.0, 0.0, false, 0.0, false, 3.0, 5.0, true },
        // A hat far from its microphone: over a firm snare it adds little air beside the wires'
        // treble, but its sizzle still reaches above 11 kHz.
        { "dark hats", 1500.0, 0.0, 0.0, true, 0.0, false, 0.0, 0.0, false, -5.0 },
        // Soft snares struck in the ring of the one before, whose top hardly rises over it: none
        // carries a hat.
        { "snare fills", 1500.0, 0.0, 0.0, false, 0.0, false, 0.0, 0.0, false, 0.0, true },
    };
    const auto strikes = grooveWithLoneDrums (24);
    // Ghost strokes (mixed as drum 0, so that they take their own level and are not scored) after the
    // "and" of two and four.
    auto ghosted = strikes;
    for (int step = 0; step < 24 * 8; ++step)
        if (step % 8 == 3 || step % 8 == 7)
            ghosted.push_back ({ "Snare-Softest", 0.2 + 0.25 * step + 0.125, 0 });
    auto filled = strikes;
    for (int bar = 3; bar < 24; bar += 4)
        for (int k = 1; k <= 3; ++k)
            filled.push_back ({ "Snare-Softest", 0.2 + 2.0 * bar + 1.5 + 0.125 * k, 2 });
    const double from = afterEightBars;
    for (const auto& colour : colours)
    {
        SCOPED_TRACE (colour.name);
        double rate = 0.0;
        const double gains[4] { -12.0, 0.0, 0.0, colour.hatDb };
        const double shifts[4] { 0.0, 0.0, colour.snareSemitones, 0.0 };
        const double tilts[4] { 0.0, 0.0, colour.snareTiltDb, colour.hatTiltDb };
        const auto& played = colour.ghosts ? ghosted : colour.fills ? filled : strikes;
        auto signal = mixGroove (played, rate, shifts, gains, colour.layerTiltDb, tilts);
        ASSERT_FALSE (signal.empty()) << "install hydrogen-data (scripts/install-deps.sh)";
        colourGuide (signal, rate, colour.cornerHz, colour.gainDb);

        for (const bool learn : { true, false })
        {
            auto meter = std::make_unique<tier::BandMeter>();
            std::vector<std::int64_t> onsets;
            int heapCalls = 0;
            const auto decisions = decideGuide (*meter, signal, rate, learn, onsets, &heapCalls);
            EXPECT_EQ (heapCalls, 0) << "learning and deciding run on the audio thread";
            EXPECT_EQ (meter->learnt.snareHatKnown, learn);
            int drums[3] {}, withHat[3] {}, carried[3] {}, carriedWrongly[3] {}; // by band 1, 2
            for (size_t k = 0; k < decisions.size(); ++k)
            {
                const double t = (double) onsets[k] / rate;
                const int band = decisions[k].band;
                if (t < from || (band != 1 && band != 2))
                    continue;
                bool hat = false, drum = false;
                for (const auto& s : played)
                    if (std::abs (s.at - t) < 0.02)
                    {
                        hat = hat || s.drum == 3;
                        drum = drum || s.drum == band;
                    }
                if (!drum) // a lone hat heard as a drum is another test's matter
                    continue;
                ++drums[band];
                withHat[band] += hat ? 1 : 0;
                carried[band] += hat && decisions[k].withHat ? 1 : 0;
                carriedWrongly[band] += !hat && decisions[k].withHat ? 1 : 0;
            }
            bool allCarried = true;
            for (int band = 1; band <= 2; ++band)
            {
                ASSERT_GE (drums[band], 28) << "band " << band; // 32 kicks and snares each from bar nine on
                ASSERT_GE (withHat[band], 10) << "band " << band;
                if (learn || !colour.fixedHearsHatsOnLoneSnares || band == 1)
                    EXPECT_LE (carriedWrongly[band], 1) << "band " << band << (learn ? ", learnt" : ", fixed");
                else
                    EXPECT_GE (carriedWrongly[band], 4) << "the fixed split hears a hat over lone snares";
                allCarried = allCarried && carried[band] >= withHat[band] * 19 / 20;
            }
            if (learn)
                EXPECT_TRUE (allCarried) << "kicks " << carried[1] << " of " << withHat[1] << ", snares " << carried[2]
                                         << " of " << withHat[2];
            else
                EXPECT_EQ (allCarried, !colour.fixedFails) << "kicks " << carried[1] << " of " << withHat[1]
                                                           << ", snares " << carried[2] << " of " << withHat[2];
        }
    }
}

// A hat far louder than the kick under it, as a bright microphone or room gives: the hat swells the
// whole rise some hundredfold but adds nothing below 130 Hz, where the kick's rise stays a kick's. The
// kick keeps its band and the hat rides on it; lone hats stay hats and snares stay snares.
TEST (BandMeter, KeepsTheKickUnderALoudHat)
{
    const double noShift[4] {};
    const auto strikes = rockGroove (24, true, true, true);
    double rate = 0.0;
    auto signal = mixGroove (strikes, rate, noShift);
    ASSERT_FALSE (signal.empty()) << "install hydrogen-data (scripts/install-deps.sh)";
    // First-order shelves of 7 dB from 60 Hz up, one every two octaves: 3.5 dB an octave brighter.
    for (double hz = 60.0; hz < 10000.0; hz *= 4.0)
        brighten (signal, rate, hz, 7.0);

    // As the engine hears it, learning from the guide's own hits; scored once eight bars have been heard.
    auto meter = std::make_unique<tier::BandMeter>();
    std::vector<std::int64_t> onsets;
    const auto decisions = decideGuide (*meter, signal, rate, true, onsets);
    const auto score = scoreGroove (strikes, onsets, decisions, rate, afterEightBars);
    for (int d = 1; d <= 3; ++d)
    {
        EXPECT_GE (score.recall[d], 0.95) << "drum " << d;
        EXPECT_GE (score.precision[d], 0.95) << "drum " << d;
    }
}

// The instrument names a hit from its first moments. How a kit's kicks and snares begin differs
// from kit to kit and microphone to microphone: a fixed split of the attack's treble share hears
// some of this kit's kicks under a hat as snares, and through a dark microphone half its snares as
// kicks. Learning from the full decision, made once the band time has passed, how this guide's own
// drums begin (starting from the factory attacks) puts them back, makes no figure worse, and touches
// no heap.
TEST (BandMeter, LearnsHowTheKitsDrumsBegin)
{
    const struct
    {
        const char* name;
        double semitones[4];
        double tiltDb; // dB an octave about 1 kHz
        double least; // the worst kick or snare figure learnt reaches and fixed misses
    } cases[] = {
        { "as recorded", { 0.0, 0.0, 0.0, 0.0 }, 0.0, 0.93 },
        { "dark microphone", { 0.0, 0.0, 0.0, 0.0 }, -2.0, 0.8 },
        { "kicks 7 semitones up", { 0.0, 7.0, 0.0, 0.0 }, 0.0, 0.97 },
    };
    const auto strikes = rockGroove (24, true, true, true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        double rate = 0.0;
        auto signal = mixGroove (strikes, rate, c.semitones);
        ASSERT_FALSE (signal.empty()) << "install hydrogen-data (scripts/install-deps.sh)";
        colourGuide (signal, rate, 1000.0, 0.0, c.tiltDb);

        auto meter = std::make_unique<tier::BandMeter>();
        std::vector<std::int64_t> onsets;
        int heapCalls = 0;
        const double from = afterEightBars;
        const auto fixed = scoreGroove (
            strikes, onsets, decideGuide (*meter, signal, rate, false, onsets, &heapCalls, true, false), rate, from);
        const auto learnt = scoreGroove (
            strikes, onsets, decideGuide (*meter, signal, rate, true, onsets, &heapCalls, true), rate, from);
        EXPECT_EQ (heapCalls, 0);
        double fixedWorst = 1.0, learntWorst = 1.0;
        for (int d = 1; d <= 3; ++d)
        {
            EXPECT_GE (learnt.recall[d], fixed.recall[d] - 0.02) << "drum " << d;
            EXPECT_GE (learnt.precision[d], fixed.precision[d] - 0.02) << "drum " << d;
            if (d < 3)
            {
                fixedWorst = std::min ({ fixedWorst, fixed.recall[d], fixed.precision[d] });
                learntWorst = std::min ({ learntWorst, learnt.recall[d], learnt.precision[d] });
            }
        }
        EXPECT_LT (fixedWorst, c.least);
        EXPECT_GE (learntWorst, c.least);
        tier::prepareBandMeter (*meter, rate); // a new guide starts from the factory attacks again
        EXPECT_EQ (meter->learnt.attackCount, tier::factoryAttackCount);
        EXPECT_EQ (meter->learnt.attackPos, 0);
    }
}

// Right at its onset a hit is named while the last one may still sound. A kick struck in the hiss
// of a closed hat a sixteenth or less before it holds that hiss in its first moment, as much air
// as a hat over the kick brings, and was heard with a hat it never had (up to eleven kicks in
// forty-eight). What still rings from before is no part of the new hit: at most one kick carries
// a hat, the kicks are still named kicks, and the hats struck in a kick's boom are heard as hats.
TEST (BandMeter, AtTheOnsetAKickInTheHissOfTheLastHatBringsNoHat)
{
    const char* layers[] = { "Softest", "Soft", "Med", "Hard", "Hardest" };
    for (const double gap : { 0.06, 0.09, 0.125 })
        for (const double hatDb : { 0.0, -6.0 })
        {
            SCOPED_TRACE ("gap " + std::to_string (gap) + " s, hats " + std::to_string (hatDb) + " dB");
            // Every other half second a kick and a hat `gap` after it, or a hat and a kick after it.
            std::vector<GrooveStrike> strikes;
            std::uint32_t seed = 99u;
            const auto layer = [&] (int least)
            {
                seed = seed * 1664525u + 1013904223u;
                return std::string (layers[least + (int) ((seed >> 16) % (std::uint32_t) (5 - least))]);
            };
            for (int k = 0; k < 48; ++k)
            {
                const double at = 0.2 + 0.5 * k;
                const bool kickFirst = k % 2 == 0;
                strikes.push_back ({ "Kick-" + layer (1), kickFirst ? at : at + gap, 1 });
                strikes.push_back ({ "HatClosed-" + layer (0), kickFirst ? at + gap : at, 3 });
            }
            double rate = 0.0;
            const double semitones[4] {};
            const double gainDb[4] { 0.0, 0.0, 0.0, hatDb };
            const auto signal = mixGroove (strikes, rate, semitones, gainDb);
            ASSERT_FALSE (signal.empty()) << "install hydrogen-data (scripts/install-deps.sh)";

            auto meter = std::make_unique<tier::BandMeter>();
            std::vector<std::int64_t> onsets;
            int heapCalls = 0;
            const auto decisions = decideGuide (*meter, signal, rate, true, onsets, &heapCalls, true);
            EXPECT_EQ (heapCalls, 0);
            int kicks = 0, kicksNamed = 0, kicksWithHat = 0, hatsAfterKick = 0, hatsAfterKickHeard = 0;
            for (size_t d = 0; d < decisions.size(); ++d)
            {
                const double t = (double) onsets[d] / rate;
                for (int k = 0; k < 48; ++k)
                {
                    const double at = 0.2 + 0.5 * k, kickAt = k % 2 == 0 ? at : at + gap;
                    const double hatAt = k % 2 == 0 ? at + gap : at;
                    if (std::abs (t - kickAt) < 0.02)
                    {
                        ++kicks;
                        kicksNamed += decisions[d].band == 1 ? 1 : 0;
                        kicksWithHat += decisions[d].band == 3 || decisions[d].withHat ? 1 : 0;
                    }
                    else if (k % 2 == 0 && std::abs (t - hatAt) < 0.02)
                    {
                        ++hatsAfterKick;
                        hatsAfterKickHeard += decisions[d].band == 3 ? 1 : 0;
                    }
                }
            }
            EXPECT_GE (kicks, 40);
            EXPECT_LE (kicksWithHat, 1);
            EXPECT_GE (kicksNamed, kicks - 2);
            EXPECT_EQ (hatsAfterKickHeard, hatsAfterKick);
        }
}

// An open hat still rings in the air band when the next kick and a closed hat strike together, as
// it does in a live room: the closed hat then lifts the air two- to threefold over its level just
// before, not the threefold and more a dry recording shows, and was lost (a third of such kicks
// came without it). A kick adds no air of its own, so a doubling is a hat's; a kick struck alone
// into the ringing hat still brings none.
TEST (BandMeter, HearsTheHatOverAKickWhileAnOpenHatStillRings)
{
    int withClosed = 0, heardWithHat = 0;
    for (const char* open : { "HatOpen-Soft", "HatOpen-Med", "HatOpen-Hard" })
        for (const char* closed : { "", "HatClosed-Softest", "HatClosed-Soft", "HatClosed-Med" })
            for (const char* kick : { "Kick-Med", "Kick-Hard" })
                for (const double gap : { 0.15, 0.25 })
                {
                    std::vector<std::pair<const char*, double>> strikes { { open, 0.1 }, { kick, 0.1 + gap } };
                    if (*closed != 0)
                        strikes.push_back ({ closed, 0.1 + gap });
                    double rate = 0.0;
                    const auto signal = recordedStrikes (strikes, rate);
                    ASSERT_FALSE (signal.empty()) << "install hydrogen-data (scripts/install-deps.sh)";
                    const auto decisions = decisionsOfHits (signal, rate);
                    const std::string name
                        = std::string (open) + " " + closed + " " + kick + " " + std::to_string (gap);
                    ASSERT_FALSE (decisions.empty()) << name;
                    EXPECT_EQ (decisions[0].band, 3) << name;
                    if (decisions.size() < 2) // the kick was not heard as an onset of its own
                        continue;
                    EXPECT_EQ (decisions[1].band, 1) << name;
                    if (*closed == 0)
                        EXPECT_FALSE (decisions[1].withHat) << name;
                    else
                    {
                        ++withClosed;
                        heardWithHat += decisions[1].withHat ? 1 : 0;
                    }
                }
    EXPECT_GE (withClosed, 30);
    EXPECT_GE (heardWithHat, withClosed - 2);
}

// A flam whose main stroke comes with a hat: the soft grace note is the onset, and the firm stroke
// and a hat far from its microphone join the hit after the band decision. Beside the firm snare's
// treble that hat holds too little air to pass for a hat rather than the wires ringing on. Once the
// guide has shown that its hats reach above 11 kHz and its snare wires do not, that tells them
// apart: the hat is heard, and a flam without one still carries none.
TEST (BandMeter, HearsADarkHatJoiningAFlamOnceTheGuideShowsItsTop)
{
    // Twelve bars of the groove, its drums of every other bar without the hat, for the guide to
    // learn from; then flams (a grace note 20 ms before the main stroke), half a second apart, every
    // other one with a hat on its main stroke.
    auto strikes = grooveWithLoneDrums (12);
    const double tail = 0.2 + 12 * 2.0 + 0.5;
    std::vector<std::pair<double, bool>> probes; // grace note, hat on the main stroke
    for (int k = 0; k < 12; ++k)
    {
        const double at = tail + 0.5 * k;
        const bool hat = k % 2 == 0;
        strikes.push_back ({ "Snare-Soft", at, 2 });
        strikes.push_back ({ k % 4 < 2 ? "Snare-Hard" : "Snare-Hardest", at + 0.02, 2 });
        if (hat)
            strikes.push_back ({ "HatClosed-Hard", at + 0.02, 3 });
        probes.emplace_back (at, hat);
    }
    const double noShift[4] {};
    const double darkHats[4] { 0.0, 0.0, 0.0, -3.0 };
    double rate = 0.0;
    const auto signal = mixGroove (strikes, rate, noShift, nullptr, 0.0, darkHats);
    ASSERT_FALSE (signal.empty()) << "install hydrogen-data (scripts/install-deps.sh)";

    auto detector = std::make_unique<tier::OnsetDetector>();
    auto meter = std::make_unique<tier::BandMeter>();
    tier::prepareOnsetDetector (*detector, rate);
    tier::prepareBandMeter (*meter, rate);
    const auto decideAt = static_cast<std::int64_t> (0.014 * rate), answerAt = static_cast<std::int64_t> (0.05 * rate);
    struct Hit
    {
        std::int64_t onset = 0;
        tier::BandDecision decision;
        float airAtDecision = 0.0f;
        bool joined = false;
    };
    std::vector<Hit> hits;
    hits.reserve (signal.size() / static_cast<size_t> (0.04 * rate) + 16);
    int heapCalls = 0;
    for (std::int64_t n = 0; n < static_cast<std::int64_t> (signal.size()); ++n)
    {
        tiertest::ScopedAllocationCount scope;
        const float x = signal[static_cast<size_t> (n)];
        tier::updateBands (*meter, x);
        std::int64_t onset = 0;
        float strength = 0.0f;
        if (tier::detectOnset (*detector, n, onset, strength, x, 0.6f))
        {
            Hit h;
            h.onset = onset;
            hits.push_back (h);
        }
        for (auto& h : hits)
        {
            if (n == h.onset + decideAt)
            {
                tier::learnFromHit (*meter, n - h.onset);
                h.decision = tier::classifyHit (*meter, n - h.onset);
                h.airAtDecision = meter->energy[tier::BandMeter::air];
            }
            if (n == h.onset + answerAt && h.decision.band == 2 && !h.decision.withHat)
                h.joined = tier::hatJoinedSince (*meter, h.airAtDecision, n - h.onset, n - h.onset - decideAt);
        }
        heapCalls += static_cast<int> (scope.counts().allocations + scope.counts().frees);
    }
    EXPECT_EQ (heapCalls, 0);
    ASSERT_TRUE (meter->learnt.topKnown);

    int heard = 0, withHat = 0, joinedWrongly = 0;
    for (const auto& [at, hat] : probes)
    {
        SCOPED_TRACE (at);
        const auto h
            = std::find_if (hits.begin(), hits.end(),
                            [&, at = at] (const Hit& x) { return std::abs ((double) x.onset / rate - at) < 0.01; });
        ASSERT_NE (h, hits.end());
        EXPECT_EQ (h->decision.band, 2);
        EXPECT_FALSE (h->decision.withHat) << "the hat sounded at the decision already";
        withHat += hat ? 1 : 0;
        heard += hat && h->joined ? 1 : 0;
        joinedWrongly += !hat && h->joined ? 1 : 0;
    }
    EXPECT_EQ (heard, withHat);
    EXPECT_EQ (joinedWrongly, 0);
}

// A dark room or microphone lifts a lone hat's share of its rise below 1 kHz to where the snares'
// lies, and the share rule sent such hats to the snare tiers (about half of what those tiers
// answered). How that share is spread still tells them apart: a hat's lies mostly above 350 Hz, a
// snare's shell rings below. Once the guide's lone snares have shown that theirs rings low (four of
// them, one a bar here, are enough), a hit that leans to the air like a hat and holds little below
// 350 Hz is a hat. Where the snares ring
// higher (tuned far up), the rule stays off and no snare is lost. Hats darker than the rest of the
// kit (a dull pair, or a microphone far from them) hold more below 350 Hz than a fixed fraction of
// the snares' share allows; the guide's own hats, a tight cluster of their own, show where theirs lies.
TEST (BandMeter, HearsALoneHatInADarkRecording)
{
    const struct
    {
        const char* name;
        double snareSemitones, shelfDb, tiltDb, hatTiltDb;
        double leastSnarePrecision;
        bool shellTells;
        bool everySnareWithItsHat = false; // no snare heard alone
    } cases[] = {
        { "as recorded", 0.0, 0.0, 0.0, 0.0, 0.98, true },
        { "dark shelf", 0.0, -12.0, 0.0, 0.0, 0.95, true },
        { "dark tilt", 0.0, 0.0, -2.0, 0.0, 0.95, true },
        { "darker tilt", 0.0, 0.0, -3.0, 0.0, 0.7, true },
        { "snares far up, dark shelf", 19.0, -12.0, 0.0, 0.0, 0.5, false },
        { "hats alone dark", 0.0, 0.0, 0.0, -3.0, 0.95, true },
        { "hats alone darker", 0.0, 0.0, 0.0, -4.0, 0.95, true },
        { "hats alone darker still", 0.0, 0.0, 0.0, -5.0, 0.9, true },
        // Every snare struck with a hat: the snares heard with one tell where their shells ring.
        { "dark shelf, every snare with its hat", 0.0, -12.0, 0.0, 0.0, 0.95, true, true },
    };
    // The rock groove without the hat on the fourth beat, so that its snare there is heard alone.
    const auto withHats = rockGroove (24, true, true, true);
    auto loneSnares = withHats;
    loneSnares.erase (std::remove_if (loneSnares.begin(), loneSnares.end(),
                                      [] (const GrooveStrike& g)
                                      { return g.drum == 3 && std::lround ((g.at - 0.2) / 0.25) % 8 == 6; }),
                      loneSnares.end());
    for (const auto& c : cases)
    {
        const auto& strikes = c.everySnareWithItsHat ? withHats : loneSnares;
        SCOPED_TRACE (c.name);
        double rate = 0.0;
        const double semitones[4] { 0.0, 0.0, c.snareSemitones, 0.0 };
        const double drumTilt[4] { 0.0, 0.0, 0.0, c.hatTiltDb };
        auto signal = mixGroove (strikes, rate, semitones, nullptr, 0.0, drumTilt);
        ASSERT_FALSE (signal.empty()) << "install hydrogen-data (scripts/install-deps.sh)";
        colourGuide (signal, rate, 5000.0, c.shelfDb, c.tiltDb);

        auto meter = std::make_unique<tier::BandMeter>();
        std::vector<std::int64_t> onsets;
        int heapCalls = 0;
        const auto decisions = decideGuide (*meter, signal, rate, true, onsets, &heapCalls);
        const auto score = scoreGroove (strikes, onsets, decisions, rate, afterEightBars);
        const auto fromFifthBar = scoreGroove (strikes, onsets, decisions, rate, afterFourBars);
        EXPECT_EQ (heapCalls, 0);
        EXPECT_EQ (meter->learnt.shellTells, c.shellTells);
        EXPECT_GE (score.precision[2], c.leastSnarePrecision);
        EXPECT_GE (fromFifthBar.precision[2], c.leastSnarePrecision) << "four lone snares in";
        EXPECT_GE (score.recall[2], 0.98); // no snare is taken for a hat
        EXPECT_GE (score.recall[1], 0.98);
        EXPECT_GE (score.precision[1], 0.98);
    }
}

// A kit tuned down far enough that its snares hold much of their low rise below 130 Hz leaves the
// band below 65 Hz to tell kicks from snares. A kick struck a fifth of a second after the last one,
// while that one's fundamental still rings there, often raises nothing below 65 Hz and was named a
// snare; its share below 130 Hz still stands apart from the snares' and names it a kick.
TEST (BandMeter, HearsAKickInTheRingOfTheLastWhereOnlyTheDeepBandPartsTheDrums)
{
    auto strikes = rockGroove (24, true, true, true);
    const auto grooveEnd = strikes.size();
    for (size_t i = 0; i < grooveEnd; ++i)
        if (strikes[i].drum == 1 && std::lround ((strikes[i].at - 0.2) / 0.25) % 8 == 0)
            strikes.push_back ({ "Kick-Hard", strikes[i].at + 0.2, 1 });
    std::stable_sort (strikes.begin(), strikes.end(),
                      [] (const GrooveStrike& a, const GrooveStrike& b) { return a.at < b.at; });
    const struct
    {
        const char* name;
        double semitones[4];
    } cases[] = {
        { "the whole kit 6 semitones down", { 0.0, -6.0, -6.0, -6.0 } },
        { "kicks 6 and snares 8 semitones down", { 0.0, -6.0, -8.0, 0.0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        double rate = 0.0;
        const auto signal = mixGroove (strikes, rate, c.semitones);
        ASSERT_FALSE (signal.empty()) << "install hydrogen-data (scripts/install-deps.sh)";
        auto meter = std::make_unique<tier::BandMeter>();
        std::vector<std::int64_t> onsets;
        const auto score
            = scoreGroove (strikes, onsets, decideGuide (*meter, signal, rate, true, onsets), rate, afterEightBars);
        EXPECT_TRUE (meter->learnt.deepKnown && !meter->learnt.kickKnown); // only the deep share parts them
        for (int d = 1; d <= 2; ++d)
        {
            EXPECT_GE (score.recall[d], 0.95) << "drum " << d;
            EXPECT_GE (score.precision[d], 0.95) << "drum " << d;
        }
    }
}

// A soft kick struck while the last one still rings, a closed hat with it, heard through a
// microphone that also takes a reflection 5 ms behind the direct sound: the two fundamentals can
// meet out of phase so that the energy below 130 Hz rises by nothing at all, and the hit went to the
// snare or hat tiers. What the sub band does beyond the ringing tail's own course names it a kick;
// the snares stay snares and no hat is heard where none was struck.
TEST (BandMeter, HearsAKickInTheRingOfTheLastBehindAReflection)
{
    auto strikes = rockGroove (24, true, true, true);
    const auto grooveEnd = strikes.size();
    for (size_t i = 0; i < grooveEnd; ++i)
    {
        if (strikes[i].drum != 1)
            continue;
        strikes.push_back ({ "Kick-Soft", strikes[i].at + 0.16, 1 });
        strikes.push_back ({ "HatClosed-Med", strikes[i].at + 0.16, 3 });
    }
    std::stable_sort (strikes.begin(), strikes.end(),
                      [] (const GrooveStrike& a, const GrooveStrike& b) { return a.at < b.at; });
    const double noShift[4] {};
    double rate = 0.0;
    auto signal = mixGroove (strikes, rate, noShift);
    ASSERT_FALSE (signal.empty()) << "install hydrogen-data (scripts/install-deps.sh)";
    const auto delay = static_cast<size_t> (0.005 * rate);
    for (size_t n = signal.size(); n-- > delay;)
        signal[n] += 0.7f * signal[n - delay];

    auto meter = std::make_unique<tier::BandMeter>();
    std::vector<std::int64_t> onsets;
    int heapCalls = 0;
    const auto score = scoreGroove (strikes, onsets, decideGuide (*meter, signal, rate, true, onsets, &heapCalls), rate,
                                    afterEightBars);
    EXPECT_EQ (heapCalls, 0);
    for (int d = 1; d <= 2; ++d)
    {
        EXPECT_GE (score.recall[d], 0.95) << "drum " << d;
        EXPECT_GE (score.precision[d], 0.95) << "drum " << d;
    }
    EXPECT_GE (score.precision[3], 0.95);
}
