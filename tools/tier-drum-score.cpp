// tier-drum-score: how well live hit detection names recorded drums. It builds drum guides from the
// one-shots of Hydrogen drum kits (velocity layers, ghost notes, flams, hits inside other hits'
// decays, hats struck together with kicks and snares), plays each guide through tier::Engine::process
// exactly as the plug-in does, with three sample tiers listening to the low, mid and high band, and
// scores which tiers answered every hit against what was played.
//
//   tier-drum-score [--kit DIR]... [--bpm X]... [--bars N] [--seed N] [--rate HZ] [--block N]
//                   [--window MS] [--level DB] [--instrument] [--misses] [--write-guide PREFIX]
//                   [--tilt DB] [--low-shelf DB[@HZ]] [--high-shelf DB[@HZ]] [--peak DB@HZ[/Q]]
//                   [--room WET] [--comb MS] [--pitch ST] [--kick-pitch ST] [--snare-pitch ST]
//                   [--hat-pitch ST] [--kick-gain DB] [--snare-gain DB] [--hat-gain DB]
//                   [--kick-tilt DB] [--snare-tilt DB] [--hat-tilt DB] [--velocity-tilt DB]
//                   [--kick-late MS] [--snare-late MS] [--hat-late MS]
//
// The colouring options make one kit sound like another recorded elsewhere: an equaliser on the
// whole guide (tilt, shelves, a resonance), a room or a reflection heard by a distant microphone,
// drums tuned higher or lower, another balance between kick, snare and hats, and strokes whose
// brightness follows how hard they were struck (as a kit sampled in many layers), one drum played
// a little behind the others.
//
// A hit played with a kick, snare or hat is answered right when the low, mid or high tier
// (respectively) answers a detection inside the match window around it. Recall is the share of
// detected hits of a class answered by that class's tier (the band decision's own recall; the
// share of all played hits, onsets the detector missed included, is printed beside it); precision
// is the share of a tier's answers that fall on a hit of its class, extra detections included.
// Strikes less than 40 ms apart (a flam, a hat with a kick) form one hit; a detection matches a hit
// when it lies between the hit's first strike minus the window and its last strike plus the window.
#include "analysis/Resample.h"
#include "engine/Engine.h"
#include "tools/support/ToolMain.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
const char* const usage
    = "usage: tier-drum-score [--kit DIR]... [--bpm X]... [--bars N] [--seed N] [--rate HZ] [--block N]\n"
      "                       [--window MS] [--level DB] [--instrument] [--misses] [--write-guide PREFIX]\n"
      "                       [--attacks N]\n"
      "\n"
      "Builds drum guides from Hydrogen drum kits and scores the live band decision (kick = low tier,\n"
      "snare = mid tier, hat = high tier) through the engine's real process path. Recall counts the\n"
      "detected hits of a class its tier answered (recall-of-played: of all hits played), precision\n"
      "the tier's answers that fell on a hit of its class. Strikes under 40 ms apart are one hit, placed\n"
      "where its one-shot sounds (its first sample at -40 dB of its peak: some files begin silent).\n"
      "  --kit DIR        a Hydrogen kit folder with drumkit.xml (default: the GMRockKit of hydrogen-data)\n"
      "  --bpm X          tempo of a guide; one guide per tempo (default: 92 and 128)\n"
      "  --bars N         bars per guide (default 64)\n"
      "  --seed N         pattern seed (default 1)\n"
      "  --rate HZ        engine rate; samples are converted to it (default 48000)\n"
      "  --block N        host block size (default 512)\n"
      "  --window MS      match window around a hit (default 20)\n"
      "  --level DB       peak level of the guide in dBFS (default -1)\n"
      "  --instrument     the instrument build: the guide enters as the sidechain, no look-ahead\n"
      "  --misses         list every hit answered wrongly\n"
      "  --write-guide P  also write each guide as P-<kit>-<bpm>.wav\n"
      "  --attacks N      also print, after each guide, N of the attacks the decision at the onset then\n"
      "                   remembers, spread evenly in time, as rows of the table a new guide starts from\n"
      "Colouring, to hear one kit as if recorded elsewhere:\n"
      "  --tilt DB        spectral tilt of the guide in dB per octave (pivot 1 kHz)\n"
      "  --low-shelf DB[@HZ]   low shelf of the guide (default corner 150 Hz)\n"
      "  --high-shelf DB[@HZ]  high shelf of the guide (default corner 5000 Hz)\n"
      "  --peak DB@HZ[/Q]      a resonant peak or notch of the guide (default Q 2)\n"
      "  --room WET       a small room's reverb beside the dry guide, 0..1 (a distant microphone)\n"
      "  --comb MS        one reflection MS after the direct sound, at 0.7 of its level\n"
      "  --pitch ST       every one-shot played ST semitones higher (varispeed; negative: lower)\n"
      "  --kick-pitch ST, --snare-pitch ST, --hat-pitch ST   added to --pitch for that drum\n"
      "  --kick-gain DB, --snare-gain DB, --hat-gain DB      that drum's level against the others\n"
      "  --kick-tilt DB, --snare-tilt DB, --hat-tilt DB      that drum's tilt in dB per octave (pivot 1 kHz)\n"
      "  --velocity-tilt DB  each one-shot tilted by its velocity: DB dB per octave (pivot 1 kHz) at full\n"
      "                   velocity against one at half, in proportion between (softer strokes darker)\n"
      "  --kick-late MS, --snare-late MS, --hat-late MS   that drum struck MS ms behind the beat (a foot\n"
      "                   or hand behind the others, or one-shots whose sound starts later; negative: ahead)\n";

struct UsageError
{
    std::string message;
};

[[noreturn]] void fail (const std::string& message)
{
    throw UsageError { message };
}

struct Options
{
    std::vector<juce::String> kits;
    std::vector<double> tempos;
    int bars = 64;
    unsigned seed = 1;
    double rate = 48000.0;
    int block = 512;
    double windowMs = 20.0;
    double levelDb = -1.0;
    bool instrument = false;
    bool misses = false;
    juce::String guidePrefix;
    int attacks = 0; // remembered attacks to print after each guide

    // Colouring.
    double tiltDb = 0.0;
    double lowShelfDb = 0.0, lowShelfHz = 150.0;
    double highShelfDb = 0.0, highShelfHz = 5000.0;
    double peakDb = 0.0, peakHz = 1000.0, peakQ = 2.0;
    double roomWet = 0.0, combMs = 0.0;
    double pitch = 0.0;
    std::array<double, 3> drumPitch {}, drumGainDb {}, drumTiltDb {}, drumLateMs {}; // by Drum
    double velocityTiltDb = 0.0;

    bool coloured() const
    {
        bool any = tiltDb != 0.0 || lowShelfDb != 0.0 || highShelfDb != 0.0 || peakDb != 0.0 || roomWet > 0.0
            || combMs > 0.0 || pitch != 0.0 || velocityTiltDb != 0.0;
        for (int d = 0; d < 3; ++d)
            any = any || drumPitch[(size_t) d] != 0.0 || drumGainDb[(size_t) d] != 0.0 || drumTiltDb[(size_t) d] != 0.0
                || drumLateMs[(size_t) d] != 0.0;
        return any;
    }
};

double number (const char* text, const char* what, double lo, double hi)
{
    char* end = nullptr;
    const double v = std::strtod (text, &end);
    if (end == text || *end != '\0' || !std::isfinite (v) || v < lo || v > hi)
        fail (std::string ("bad value for ") + what + ": " + text);
    return v;
}

/** "DB", "DB@HZ" or "DB@HZ/Q": the parts given are written, the rest left as they are. */
void gainAt (const char* text, const char* what, double& db, double& hz, double* q = nullptr)
{
    const std::string t = text;
    const auto at = t.find ('@');
    const auto slash = t.find ('/', at == std::string::npos ? 0 : at);
    db = number (t.substr (0, std::min (at, slash)).c_str(), what, -40.0, 40.0);
    if (at != std::string::npos)
        hz = number (t.substr (at + 1, slash == std::string::npos ? std::string::npos : slash - at - 1).c_str(), what,
                     10.0, 40000.0);
    if (slash != std::string::npos)
    {
        if (q == nullptr || at == std::string::npos)
            fail (std::string ("bad value for ") + what + ": " + text);
        *q = number (t.substr (slash + 1).c_str(), what, 0.1, 50.0);
    }
}

/** 0, 1 or 2 where the argument is --kick-WHAT, --snare-WHAT or --hat-WHAT, else -1. */
int drumOfOption (const std::string& argument, const char* what)
{
    const char* const drums[] = { "kick", "snare", "hat" };
    for (int d = 0; d < 3; ++d)
        if (argument == std::string ("--") + drums[d] + "-" + what)
            return d;
    return -1;
}

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const auto value = [&]() -> const char*
        {
            if (i + 1 >= argc)
                fail ("missing value after " + a);
            return argv[++i];
        };
        if (a == "--help" || a == "-h")
        {
            std::cout << usage;
            std::exit (0);
        }
        else if (a == "--kit")
            o.kits.emplace_back (juce::CharPointer_UTF8 (value()));
        else if (a == "--bpm")
            o.tempos.push_back (number (value(), "--bpm", 40.0, 300.0));
        else if (a == "--bars")
            o.bars = (int) number (value(), "--bars", 1.0, 10000.0);
        else if (a == "--seed")
            o.seed = (unsigned) number (value(), "--seed", 0.0, 4.0e9);
        else if (a == "--rate")
            o.rate = number (value(), "--rate", 22050.0, 192000.0);
        else if (a == "--block")
            o.block = (int) number (value(), "--block", 1.0, 8192.0);
        else if (a == "--window")
            o.windowMs = number (value(), "--window", 1.0, 200.0);
        else if (a == "--level")
            o.levelDb = number (value(), "--level", -80.0, 0.0);
        else if (a == "--instrument")
            o.instrument = true;
        else if (a == "--misses")
            o.misses = true;
        else if (a == "--attacks")
            o.attacks = (int) number (value(), "--attacks", 0.0, 256.0);
        else if (a == "--write-guide")
            o.guidePrefix = juce::CharPointer_UTF8 (value());
        else if (a == "--tilt")
            o.tiltDb = number (value(), "--tilt", -12.0, 12.0);
        else if (a == "--low-shelf")
            gainAt (value(), "--low-shelf", o.lowShelfDb, o.lowShelfHz);
        else if (a == "--high-shelf")
            gainAt (value(), "--high-shelf", o.highShelfDb, o.highShelfHz);
        else if (a == "--peak")
            gainAt (value(), "--peak", o.peakDb, o.peakHz, &o.peakQ);
        else if (a == "--room")
            o.roomWet = number (value(), "--room", 0.0, 1.0);
        else if (a == "--comb")
            o.combMs = number (value(), "--comb", 0.0, 100.0);
        else if (a == "--pitch")
            o.pitch = number (value(), "--pitch", -24.0, 24.0);
        else if (const int d = drumOfOption (a, "pitch"); d >= 0)
            o.drumPitch[(size_t) d] = number (value(), a.c_str(), -24.0, 24.0);
        else if (const int d = drumOfOption (a, "gain"); d >= 0)
            o.drumGainDb[(size_t) d] = number (value(), a.c_str(), -40.0, 40.0);
        else if (const int d = drumOfOption (a, "tilt"); d >= 0)
            o.drumTiltDb[(size_t) d] = number (value(), a.c_str(), -12.0, 12.0);
        else if (const int d = drumOfOption (a, "late"); d >= 0)
            o.drumLateMs[(size_t) d] = number (value(), a.c_str(), -40.0, 40.0);
        else if (a == "--velocity-tilt")
            o.velocityTiltDb = number (value(), "--velocity-tilt", -12.0, 12.0);
        else
            fail ("unknown argument: " + a);
    }
    if (o.kits.empty())
        o.kits.emplace_back ("/usr/share/hydrogen/data/drumkits/GMRockKit");
    if (o.tempos.empty())
        o.tempos = { 92.0, 128.0 };
    return o;
}

//==================================================================================================
// Kits: the kick, snare and hat instruments of a Hydrogen drumkit.xml, their layers read as mono
// at the engine rate.

enum Drum
{
    kick = 0,
    snare = 1,
    hat = 2
};
const char* const drumNames[] = { "kick", "snare", "hat" };

enum class Role
{
    kick,
    snare,
    rimshot,
    closedHat,
    openHat,
    pedalHat
};

struct Layer
{
    double min = 0.0, max = 1.0, gain = 1.0;
    std::vector<float> audio;
    double lead = 0.0; // seconds of near-silence before the one-shot's sound begins
};

struct Instrument
{
    juce::String name;
    Role role = Role::kick;
    double volume = 1.0;
    std::vector<Layer> layers;
};

struct Kit
{
    juce::String name;
    std::map<Role, std::vector<Instrument>> byRole;
};

Drum drumOf (Role r)
{
    switch (r)
    {
    case Role::kick:
        return kick;
    case Role::snare:
    case Role::rimshot:
        return snare;
    default:
        return hat;
    }
}

bool roleOf (const juce::String& rawName, Role& role)
{
    const auto n = rawName.toLowerCase();
    if (n.contains ("kick") || n.contains ("bassdrum") || n.contains ("bass drum"))
        role = Role::kick;
    else if (n.contains ("snare"))
    {
        if (n.contains ("roll"))
            return false; // a roll sample is many strikes
        role = n.contains ("rim") ? Role::rimshot : Role::snare;
    }
    else if (n.contains ("hat") || n.contains ("hh"))
    {
        if (n.contains ("swish") || n.contains ("choke"))
            return false;
        role = (n.contains ("pedal") || n.contains ("foot")) ? Role::pedalHat
            : (n.contains ("open") || n.contains ("semi"))   ? Role::openHat
                                                             : Role::closedHat;
    }
    else
        return false;
    return true;
}

/** A one-shot read as mono at rate; played semitones higher (varispeed) when semitones is not 0. */
std::vector<float> readMono (const juce::File& file, double rate, juce::AudioFormatManager& formats,
                             double semitones = 0.0)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > (1 << 24))
        return {};
    const int n = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, n);
    reader->read (&buffer, 0, n, 0, true, true);
    std::vector<float> mono ((size_t) n, 0.0f);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < n; ++i)
            mono[(size_t) i] += buffer.getSample (c, i) / (float) buffer.getNumChannels();
    const double sourceRate = reader->sampleRate * std::pow (2.0, semitones / 12.0);
    if (std::abs (sourceRate - rate) < 1e-6)
        return mono;
    std::vector<float> out;
    tier::resampleSinc (mono.data(), n, out, sourceRate, rate);
    return out;
}

void tiltAtKilohertz (std::vector<float>& x, double db, double rate);

/** Where a one-shot's sound begins: its first sample at a hundredth of its peak (-40 dB). Some
    kits' files hold up to 20 ms of near-silence before the stroke; the ear, and the engine, hear
    the hit where it sounds, so that is where it is scored. */
double leadOf (const std::vector<float>& x, double rate)
{
    float peak = 0.0f;
    for (const float v : x)
        peak = std::max (peak, std::abs (v));
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) >= 0.01f * peak)
            return (double) i / rate;
    return 0.0;
}

Kit loadKit (const juce::String& path, const Options& o)
{
    const double rate = o.rate;
    const juce::File dir (path);
    const auto xml = juce::XmlDocument::parse (dir.getChildFile ("drumkit.xml"));
    if (xml == nullptr)
        fail ("cannot read " + dir.getChildFile ("drumkit.xml").getFullPathName().toStdString());
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    Kit kit;
    kit.name = xml->getChildElementAllSubText ("name", dir.getFileName()).trim();
    const auto* list = xml->getChildByName ("instrumentList");
    if (list == nullptr)
        fail ("no instrumentList in " + path.toStdString());
    for (const auto* ins : list->getChildWithTagNameIterator ("instrument"))
    {
        Instrument instrument;
        instrument.name = ins->getChildElementAllSubText ("name", {}).trim();
        if (!roleOf (instrument.name, instrument.role))
            continue;
        instrument.volume = ins->getChildElementAllSubText ("volume", "1").getDoubleValue();
        // Layers sit in instrumentComponent (newer kits) or straight in the instrument (older ones);
        // the oldest kits name one file in the instrument itself.
        std::vector<const juce::XmlElement*> layerTags;
        if (ins->getChildByName ("filename") != nullptr)
            layerTags.push_back (ins);
        for (const auto* child : ins->getChildIterator())
        {
            if (child->hasTagName ("layer"))
                layerTags.push_back (child);
            else if (child->hasTagName ("instrumentComponent"))
                for (const auto* l : child->getChildWithTagNameIterator ("layer"))
                    layerTags.push_back (l);
        }
        for (const auto* l : layerTags)
        {
            Layer layer;
            layer.min = l->getChildElementAllSubText ("min", "0").getDoubleValue();
            layer.max = l->getChildElementAllSubText ("max", "1").getDoubleValue();
            layer.gain = l->getChildElementAllSubText ("gain", "1").getDoubleValue();
            const auto drum = (size_t) drumOf (instrument.role);
            layer.audio = readMono (dir.getChildFile (l->getChildElementAllSubText ("filename", {}).trim()), rate,
                                    formats, o.pitch + o.drumPitch[drum]);
            layer.gain *= std::pow (10.0, o.drumGainDb[drum] / 20.0);
            if (o.drumTiltDb[drum] != 0.0 && !layer.audio.empty())
                tiltAtKilohertz (layer.audio, o.drumTiltDb[drum], rate);
            if (!layer.audio.empty())
            {
                layer.lead = leadOf (layer.audio, rate);
                instrument.layers.push_back (std::move (layer));
            }
        }
        if (!instrument.layers.empty())
            kit.byRole[instrument.role].push_back (std::move (instrument));
    }
    if (kit.byRole[Role::kick].empty() || kit.byRole[Role::snare].empty() || kit.byRole[Role::closedHat].empty())
        fail ("kit " + path.toStdString() + " lacks a kick, a snare or a closed hat");
    return kit;
}

//==================================================================================================
// Guides: a seeded drum groove, bar by bar, on a sixteenth grid.

struct Random
{
    std::mt19937 engine;
    double uniform() { return (double) (engine() >> 8) * (1.0 / 16777216.0); }
    double between (double lo, double hi) { return lo + (hi - lo) * uniform(); }
    bool chance (double p) { return uniform() < p; }
};

struct Strike
{
    double time = 0.0; // seconds
    Role role = Role::kick;
    double velocity = 1.0;
    bool ghost = false;
};

/** One scored hit: the strikes of less than 40 ms that the ear hears as one. */
struct Hit
{
    double first = 0.0, last = 0.0;
    std::array<bool, 3> has {};
    bool ghost = false;
    std::string what;
};

std::vector<Strike> groove (const Kit& kit, double bpm, int bars, Random& rng)
{
    const double step = 60.0 / bpm / 4.0;
    const bool hasOpen = !kit.byRole.count (Role::openHat) ? false : !kit.byRole.at (Role::openHat).empty();
    const bool hasPedal = !kit.byRole.count (Role::pedalHat) ? false : !kit.byRole.at (Role::pedalHat).empty();
    const bool hasRim = !kit.byRole.count (Role::rimshot) ? false : !kit.byRole.at (Role::rimshot).empty();
    std::vector<Strike> out;
    const auto add = [&] (double t, Role role, double v, bool ghost = false) {
        out.push_back ({ std::max (0.0, t + rng.between (-0.002, 0.002)), role, std::clamp (v, 0.02, 1.0), ghost });
    };

    const double start = 0.25; // seconds of silence before the first bar
    for (int bar = 0; bar < bars; ++bar)
    {
        const double t0 = start + bar * 16 * step;
        const bool fill = bar % 8 == 7;
        const double hatStyle = rng.uniform();
        const int hatEvery = hatStyle < 0.55 ? 2 : hatStyle < 0.85 ? (bpm < 110.0 ? 1 : 2) : 4;

        std::array<bool, 16> kickOn {}, snareOn {};
        kickOn[0] = kickOn[8] = true;
        for (const int s : { 2, 3, 6, 7, 10, 11, 14, 15 })
            kickOn[(size_t) s] = rng.chance (0.2);
        snareOn[4] = snareOn[12] = true;

        for (int s = 0; s < 16; ++s)
        {
            const double t = t0 + s * step;
            if (kickOn[(size_t) s])
            {
                add (t, Role::kick, s % 8 == 0 ? rng.between (0.8, 1.0) : rng.between (0.5, 0.95));
                if (rng.chance (0.05)) // a quick double inside the first kick's decay
                    add (t + step * 0.5, Role::kick, rng.between (0.5, 0.8));
            }
            if (snareOn[(size_t) s] && !(fill && s >= 12))
            {
                if (rng.chance (0.12)) // flam: a soft grace note just before
                    add (t - rng.between (0.015, 0.032), Role::snare, rng.between (0.2, 0.45), true);
                add (t, hasRim && rng.chance (0.15) ? Role::rimshot : Role::snare, rng.between (0.75, 1.0));
            }
            else if (!kickOn[(size_t) s] && s % 4 != 0 && rng.chance (0.14)) // ghost note
                add (t, Role::snare, rng.between (0.1, 0.35), true);
            if (fill && s >= 12) // a sixteenth-note snare run into the next bar
                add (t, Role::snare, 0.45 + 0.15 * (s - 12) + rng.between (-0.05, 0.05));

            if (s % hatEvery == 0 && !(fill && s >= 12))
            {
                const bool open = hasOpen && (s == 14 || s == 6) && rng.chance (0.3);
                const double v = s % 4 == 0 ? rng.between (0.7, 1.0)
                    : s % 2 == 0            ? rng.between (0.45, 0.8)
                                            : rng.between (0.3, 0.55);
                add (t, open ? Role::openHat : Role::closedHat, v);
            }
            else if (hatEvery == 4 && hasPedal && s % 4 == 2 && rng.chance (0.6))
                add (t, Role::pedalHat, rng.between (0.5, 0.9));
        }
    }
    std::stable_sort (out.begin(), out.end(), [] (const Strike& a, const Strike& b) { return a.time < b.time; });
    return out;
}

/** Puts strikes in time order, keeping the order of those struck together. */
void sortByTime (std::vector<Strike>& strikes)
{
    std::stable_sort (strikes.begin(), strikes.end(),
                      [] (const Strike& a, const Strike& b) { return a.time < b.time; });
}

/** The strikes with each drum moved by its --kick-late, --snare-late or --hat-late, in time order. */
std::vector<Strike> playedLate (std::vector<Strike> strikes, const Options& o)
{
    for (auto& s : strikes)
        s.time = std::max (0.0, s.time + o.drumLateMs[(size_t) drumOf (s.role)] * 0.001);
    sortByTime (strikes);
    return strikes;
}

const char* roleName (Role r)
{
    switch (r)
    {
    case Role::kick:
        return "kick";
    case Role::snare:
        return "snare";
    case Role::rimshot:
        return "rimshot";
    case Role::closedHat:
        return "closed-hat";
    case Role::openHat:
        return "open-hat";
    case Role::pedalHat:
        return "pedal-hat";
    }
    return "?";
}

std::vector<Hit> hitsOf (const std::vector<Strike>& strikes)
{
    std::vector<Hit> hits;
    for (const auto& s : strikes)
    {
        if (hits.empty() || s.time - hits.back().first >= 0.040)
        {
            hits.push_back ({});
            hits.back().first = s.time;
            hits.back().ghost = true;
        }
        Hit& h = hits.back();
        h.last = s.time;
        h.has[(size_t) drumOf (s.role)] = true;
        h.ghost = h.ghost && s.ghost;
        h.what += (h.what.empty() ? "" : "+") + std::string (roleName (s.role)) + "@"
            + std::to_string ((int) std::lround (s.velocity * 100.0));
    }
    return hits;
}

//==================================================================================================
// Colouring of a whole guide: equalisers and a room, as another studio would have recorded the kit.

constexpr double pi = 3.1415926535897932384626433832795;

/** A biquad in direct form I, in double: the guide is coloured offline, so precision beats speed. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    void run (std::vector<float>& x) const
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (float& v : x)
        {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = (float) y;
        }
    }

    static Biquad normalised (double c0, double c1, double c2, double d0, double d1, double d2)
    {
        return { c0 / d0, c1 / d0, c2 / d0, d1 / d0, d2 / d0 };
    }
};

// Shelves and peak after the well-known audio-EQ cookbook forms (shelf slope 1).
Biquad shelf (bool high, double db, double hz, double rate)
{
    const double A = std::pow (10.0, db / 40.0), w = 2.0 * pi * std::min (hz, 0.45 * rate) / rate;
    const double c = std::cos (w), alpha = std::sin (w) / 2.0 * std::sqrt (2.0), r = 2.0 * std::sqrt (A) * alpha;
    if (high)
        return Biquad::normalised (A * ((A + 1) + (A - 1) * c + r), -2 * A * ((A - 1) + (A + 1) * c),
                                   A * ((A + 1) + (A - 1) * c - r), (A + 1) - (A - 1) * c + r,
                                   2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - r);
    return Biquad::normalised (A * ((A + 1) - (A - 1) * c + r), 2 * A * ((A - 1) - (A + 1) * c),
                               A * ((A + 1) - (A - 1) * c - r), (A + 1) + (A - 1) * c + r, -2 * ((A - 1) + (A + 1) * c),
                               (A + 1) + (A - 1) * c - r);
}

Biquad peak (double db, double hz, double q, double rate)
{
    const double A = std::pow (10.0, db / 40.0), w = 2.0 * pi * std::min (hz, 0.45 * rate) / rate;
    const double c = std::cos (w), alpha = std::sin (w) / (2.0 * q);
    return Biquad::normalised (1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A);
}

/** A first-order shelf from 1 at DC to gain at the top, centred on hz (bilinear, warped at hz). */
Biquad firstOrderShelf (double gain, double hz, double rate)
{
    const double w = 2.0 * pi * hz, k = w / std::tan (w / (2.0 * rate)), g = std::sqrt (gain);
    // H(s) = (s g / w + 1) / (s / (g w) + 1)
    const double n1 = g / w, d1 = 1.0 / (g * w);
    return Biquad::normalised (n1 * k + 1.0, 1.0 - n1 * k, 0.0, d1 * k + 1.0, 1.0 - d1 * k, 0.0);
}

/** The magnitude of a biquad's response at hz. */
double magnitudeAt (const Biquad& b, double hz, double rate)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * hz / rate), z2 = z1 * z1;
    return std::abs ((b.b0 + b.b1 * z1 + b.b2 * z2) / (1.0 + b.a1 * z1 + b.a2 * z2));
}

/** A straight slope of db dB per octave over the octaves, one first-order shelf per octave;
    returns the gain it gives at 1 kHz. */
double tiltOctaves (std::vector<float>& x, double db, double rate)
{
    double atKilohertz = 1.0;
    for (double hz = 20.0; hz < 0.45 * rate; hz *= 2.0)
    {
        const Biquad b = firstOrderShelf (std::pow (10.0, db / 20.0), hz, rate);
        b.run (x);
        atKilohertz *= magnitudeAt (b, 1000.0, rate);
    }
    return atKilohertz;
}

/** The same slope, leaving 1 kHz where it was. */
void tiltAtKilohertz (std::vector<float>& x, double db, double rate)
{
    const double atPivot = tiltOctaves (x, db, rate);
    for (float& v : x)
        v = (float) (v / atPivot);
}

/** A small room: four feedback combs and two all-passes (a Schroeder reverberator), about 0.5 s
    to fall by 60 dB, mixed beside the dry sound. */
void addRoom (std::vector<float>& x, double wet, double rate)
{
    const double combMs[] = { 19.3, 23.9, 27.1, 31.7 }, allpassMs[] = { 5.0, 1.7 };
    std::vector<double> sum (x.size(), 0.0);
    for (const double ms : combMs)
    {
        const auto d = (std::size_t) std::lround (ms * 0.001 * rate);
        const double feedback = std::pow (10.0, -3.0 * ms * 0.001 / 0.5);
        std::vector<double> y (x.size(), 0.0);
        for (std::size_t i = 0; i < x.size(); ++i)
            y[i] = (i >= d ? (double) x[i - d] + feedback * y[i - d] : 0.0);
        for (std::size_t i = 0; i < x.size(); ++i)
            sum[i] += 0.25 * y[i];
    }
    for (const double ms : allpassMs)
    {
        const auto d = (std::size_t) std::lround (ms * 0.001 * rate);
        std::vector<double> y (x.size(), 0.0);
        for (std::size_t i = 0; i < x.size(); ++i)
            y[i] = -0.7 * sum[i] + (i >= d ? sum[i - d] + 0.7 * y[i - d] : 0.0);
        sum.swap (y);
    }
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = (float) ((1.0 - wet) * x[i] + wet * 2.0 * sum[i]);
}

void colour (std::vector<float>& x, const Options& o)
{
    if (o.tiltDb != 0.0) // the guide's level is set afterwards, so 1 kHz may move
        tiltOctaves (x, o.tiltDb, o.rate);
    if (o.lowShelfDb != 0.0)
        shelf (false, o.lowShelfDb, o.lowShelfHz, o.rate).run (x);
    if (o.highShelfDb != 0.0)
        shelf (true, o.highShelfDb, o.highShelfHz, o.rate).run (x);
    if (o.peakDb != 0.0)
        peak (o.peakDb, o.peakHz, o.peakQ, o.rate).run (x);
    if (o.combMs > 0.0)
    {
        const auto d = (std::size_t) std::lround (o.combMs * 0.001 * o.rate);
        for (std::size_t i = x.size(); i-- > d;)
            x[i] += 0.7f * x[i - d];
    }
    if (o.roomWet > 0.0)
        addRoom (x, o.roomWet, o.rate);
}

/** The guide of the strikes; each strike's time in heard is moved to where its one-shot's sound
    begins. */
std::vector<float> render (const Kit& kit, const std::vector<Strike>& strikes, const Options& o, Random& rng,
                           std::vector<Strike>& heard)
{
    heard = strikes;
    const double rate = o.rate, levelDb = o.levelDb;
    const double end = strikes.empty() ? 1.0 : strikes.back().time + 2.0;
    std::vector<float> mix ((size_t) (end * rate), 0.0f);
    std::map<std::pair<const Layer*, int>, std::vector<float>> tilted; // by layer and velocity step
    for (std::size_t k = 0; k < strikes.size(); ++k)
    {
        const Strike& s = strikes[k];
        const auto& options = kit.byRole.at (s.role);
        const Instrument& ins = options[(size_t) (rng.uniform() * (double) options.size()) % options.size()];
        // The layer whose velocity range holds the strike, the nearest one when none does.
        const Layer* best = nullptr;
        double bestDistance = 1e9;
        for (const auto& l : ins.layers)
        {
            const double d = s.velocity < l.min ? l.min - s.velocity : s.velocity > l.max ? s.velocity - l.max : 0.0;
            if (d < bestDistance)
            {
                best = &l;
                bestDistance = d;
            }
        }
        heard[k].time += best->lead;
        const float gain = (float) (s.velocity * ins.volume * best->gain);
        const auto at = (std::size_t) std::llround (s.time * rate);
        const std::vector<float>* audio = &best->audio;
        if (o.velocityTiltDb != 0.0)
        {
            // Strokes a fiftieth of full velocity apart share one tilted copy.
            const int step = (int) std::lround (s.velocity * 50.0);
            auto& copy = tilted[{ best, step }];
            if (copy.empty() && !best->audio.empty())
            {
                copy = best->audio;
                tiltAtKilohertz (copy, o.velocityTiltDb * (step / 25.0 - 1.0), rate);
            }
            audio = &copy;
        }
        for (std::size_t i = 0; i < audio->size() && at + i < mix.size(); ++i)
            mix[at + i] += gain * (*audio)[i];
    }
    sortByTime (heard);
    colour (mix, o);
    float top = 0.0f;
    for (const float v : mix)
        top = std::max (top, std::abs (v));
    const float scale = top > 0.0f ? (float) std::pow (10.0, levelDb / 20.0) / top : 1.0f;
    for (float& v : mix)
        v *= scale;
    return mix;
}

//==================================================================================================
// The engine as the plug-in runs it, with one sample tier per band.

struct Detection
{
    double time = 0.0; // seconds, the onset the engine reports
    int band = 0; // the guide hit's band
    std::array<bool, 3> answered {}; // low, mid, high tier answered
};

/** Up to count of the attacks the meter remembers, evenly spread (oldest first once its memory is
    full), as C++ rows. */
std::string attackRows (const tier::BandMeter& meter, int count)
{
    const auto& l = meter.learnt;
    const int n = l.attackCount;
    std::string rows;
    for (int k = 0; k < std::min (count, n); ++k)
    {
        const int i = (int) (((double) k + 0.5) * n / count);
        const int at = n == tier::BandMeter::Learnt::attackSize ? (l.attackPos + i) % n : i;
        char row[160];
        std::snprintf (row, sizeof (row), "    { { %.4ff, %.4ff, %.4ff, %.4ff, %.4ff }, %d },\n", l.attack[at][0],
                       l.attack[at][1], l.attack[at][2], l.attack[at][3], l.attack[at][4], (int) l.attackBand[at]);
        rows += row;
    }
    return rows;
}

/** The engine's answers to the guide; where o.attacks > 0, rows gets what its meter then remembers. */
std::vector<Detection> detect (const std::vector<float>& guide, const Options& o, double bpm, std::string& rows)
{
    auto engine = std::make_unique<tier::Engine>();
    engine->prepare (o.block, o.instrument, o.rate);

    auto snapshot = std::make_unique<tier::RenderSnapshot>();
    auto blip = std::make_shared<tier::SampleData>();
    blip->left.assign (64, 0.0f);
    blip->left[0] = 0.1f;
    blip->right = blip->left;
    blip->numFrames = 64;
    blip->rate = blip->sourceRate = o.rate;
    blip->framePitch.assign (1, -1.0f);
    blip->autoPlay = 3;
    blip->autoWarp = 1;

    tier::BlockParams params;
    params.mode = 0;
    params.mix = 1.0f;
    params.dry = 1.0f;
    params.sense = 0.6f; // the plug-in's default sensitivity
    params.guide = o.instrument ? 4 : 1;
    for (int k = 0; k < 3; ++k)
    {
        auto& t = snapshot->tiers[(std::size_t) k];
        t.kind = 1;
        t.sample = blip;
        t.start = 0;
        t.end = blip->numFrames;
        t.sliceCount = 1;
        auto& s = params.slots[(std::size_t) k];
        s.on = true;
        s.trig = 1; // every guide hit
        s.play = 3;
        s.warp = 1;
        s.gain = 1.0f;
        s.length = 1.0f;
        s.attack = 0.0005f;
        s.release = 0.01f;
        s.band = k + 1;
    }

    tier::BlockTransport transport;
    transport.playing = true;
    transport.bpm = bpm;
    const double samplesPerBeat = o.rate * 60.0 / bpm;

    std::vector<Detection> out;
    std::vector<float> inL ((size_t) o.block), inR ((size_t) o.block), outL ((size_t) o.block), outR ((size_t) o.block);
    for (std::size_t pos = 0; pos < guide.size(); pos += (std::size_t) o.block)
    {
        const int n = (int) std::min<std::size_t> ((std::size_t) o.block, guide.size() - pos);
        std::copy_n (guide.begin() + (long) pos, n, inL.begin());
        std::copy_n (guide.begin() + (long) pos, n, inR.begin());
        if (o.instrument)
            engine->process (nullptr, nullptr, inL.data(), inR.data(), outL.data(), outR.data(), n, transport, nullptr,
                             0, params, snapshot.get(), nullptr);
        else
            engine->process (inL.data(), inR.data(), nullptr, nullptr, outL.data(), outR.data(), n, transport, nullptr,
                             0, params, snapshot.get(), nullptr);
        transport.ppq += n / samplesPerBeat;

        tier::TrackHit h;
        while (engine->telemetry().hitFifo.pop (h))
        {
            if (h.hitKind == 0)
                out.push_back ({ h.beat * 60.0 / bpm, h.band, {} });
            else if (h.hitKind == 1 && !out.empty() && h.band < 3)
                out.back().answered[h.band] = true;
        }
    }
    if (o.attacks > 0)
        rows = attackRows (
            engine->guide().bandMeter (o.instrument ? tier::GuideInput::sidechainInput : tier::GuideInput::mainInput),
            o.attacks);
    return out;
}

//==================================================================================================
// Scoring.

struct Tally
{
    std::array<int, 3> played {}, detected {}, answered {}, right {};
    int hits = 0, found = 0, extra = 0, combinedHats = 0, combinedHatsAnswered = 0;

    void add (const Tally& t)
    {
        for (int c = 0; c < 3; ++c)
        {
            played[(size_t) c] += t.played[(size_t) c];
            detected[(size_t) c] += t.detected[(size_t) c];
            answered[(size_t) c] += t.answered[(size_t) c];
            right[(size_t) c] += t.right[(size_t) c];
        }
        hits += t.hits;
        found += t.found;
        extra += t.extra;
        combinedHats += t.combinedHats;
        combinedHatsAnswered += t.combinedHatsAnswered;
    }
};

Tally score (const std::vector<Hit>& hits, const std::vector<Detection>& detections, double window, bool listMisses)
{
    Tally t;
    t.hits = (int) hits.size();
    std::vector<int> matchOf (detections.size(), -1);
    std::vector<bool> taken (hits.size(), false);
    std::size_t first = 0;
    for (std::size_t d = 0; d < detections.size(); ++d)
    {
        const double x = detections[d].time;
        while (first < hits.size() && hits[first].last + window < x)
            ++first;
        double bestDistance = 1e9;
        int best = -1;
        for (std::size_t h = first; h < hits.size() && hits[h].first - window <= x; ++h)
        {
            if (taken[h])
                continue;
            const double distance = x < hits[h].first ? hits[h].first - x : x > hits[h].last ? x - hits[h].last : 0.0;
            if (distance < bestDistance)
            {
                bestDistance = distance;
                best = (int) h;
            }
        }
        if (best >= 0)
        {
            taken[(std::size_t) best] = true;
            matchOf[d] = best;
        }
    }

    std::vector<int> detectionOf (hits.size(), -1);
    for (std::size_t d = 0; d < detections.size(); ++d)
    {
        const Detection& det = detections[d];
        if (matchOf[d] >= 0)
        {
            detectionOf[(std::size_t) matchOf[d]] = (int) d;
            ++t.found;
        }
        else
            ++t.extra;
        for (int c = 0; c < 3; ++c)
            if (det.answered[(size_t) c])
            {
                ++t.answered[(size_t) c];
                if (matchOf[d] >= 0 && hits[(std::size_t) matchOf[d]].has[(size_t) c])
                    ++t.right[(size_t) c];
            }
        if (listMisses && matchOf[d] < 0)
            std::printf ("    extra detection at %.3f s, band %d\n", det.time, det.band);
    }
    for (std::size_t h = 0; h < hits.size(); ++h)
    {
        const Hit& hit = hits[h];
        const int d = detectionOf[h];
        for (int c = 0; c < 3; ++c)
        {
            t.played[(size_t) c] += hit.has[(size_t) c] ? 1 : 0;
            t.detected[(size_t) c] += hit.has[(size_t) c] && d >= 0 ? 1 : 0;
        }
        const bool combined = hit.has[hat] && (hit.has[kick] || hit.has[snare]);
        if (combined)
        {
            ++t.combinedHats;
            t.combinedHatsAnswered += d >= 0 && detections[(std::size_t) d].answered[hat] ? 1 : 0;
        }
        if (!listMisses)
            continue;
        bool wrong = d < 0;
        for (int c = 0; c < 3 && !wrong; ++c)
            wrong = hit.has[(size_t) c] != detections[(std::size_t) d].answered[(size_t) c];
        if (wrong)
        {
            std::printf ("    %.3f s %s: ", hit.first, hit.what.c_str());
            if (d < 0)
                std::printf ("no detection\n");
            else
            {
                const auto& det = detections[(std::size_t) d];
                std::printf ("band %d, answered%s%s%s (at %+.1f ms)\n", det.band, det.answered[0] ? " low" : "",
                             det.answered[1] ? " mid" : "", det.answered[2] ? " high" : "",
                             (det.time - hit.first) * 1000.0);
            }
        }
    }
    return t;
}

/** A guide that could not be written: said without the usage, which was not at fault. */
struct WriteError
{
    std::string message;
};

/** Writes a guide as a 24-bit mono WAV file; one that does not reach the file whole is an error. */
void writeGuide (const juce::File& file, const std::vector<float>& guide, double rate)
{
    const WriteError cannotWrite { "cannot write " + file.getFullPathName().toStdString() };
    bool writeFailed = false;
    auto stream = tier::tools::openCheckedOutputFile (file, writeFailed);
    if (stream == nullptr)
        throw cannotWrite;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 24, {}, 0));
    if (writer == nullptr)
        throw cannotWrite;
    stream.release(); // the writer owns it now
    const float* channels[] = { guide.data() };
    if (!writer->writeFromFloatArrays (channels, 1, (int) guide.size()))
        throw cannotWrite;
    writer.reset(); // writes the header, which the flag alone can tell was written
    if (writeFailed)
        throw cannotWrite;
}

double ratio (int a, int b)
{
    return b > 0 ? (double) a / b : 0.0;
}

void print (const std::string& title, const Tally& t)
{
    std::printf ("%s: %d hits, %d detected, %d extra detections\n", title.c_str(), t.hits, t.found, t.extra);
    std::printf ("  class   played  detected  answered  right  recall  precision  recall-of-played\n");
    for (int c = 0; c < 3; ++c)
    {
        const auto k = (size_t) c;
        std::printf ("  %-6s  %6d  %8d  %8d  %5d  %6.3f  %9.3f  %16.3f\n", drumNames[c], t.played[k], t.detected[k],
                     t.answered[k], t.right[k], ratio (t.right[k], t.detected[k]), ratio (t.right[k], t.answered[k]),
                     ratio (t.right[k], t.played[k]));
    }
    std::printf ("  hats struck with a kick or snare: %d of %d answered by the high tier\n", t.combinedHatsAnswered,
                 t.combinedHats);
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        const Options o = parse (argc, argv);
        std::printf ("match window +-%.0f ms around each hit; %s build; %d bars per guide, seed %u, %.0f Hz\n",
                     o.windowMs, o.instrument ? "instrument (sidechain)" : "effect", o.bars, o.seed, o.rate);
        if (o.coloured())
            std::printf ("coloured: tilt %+.1f dB/oct, low shelf %+.1f dB at %.0f Hz, high shelf %+.1f dB at %.0f Hz, "
                         "peak %+.1f dB at %.0f Hz Q %.1f, room %.2f, reflection %.1f ms, pitch %+.1f st "
                         "(kick %+.1f, snare %+.1f, hat %+.1f), gain kick %+.1f snare %+.1f hat %+.1f dB\n",
                         o.tiltDb, o.lowShelfDb, o.lowShelfHz, o.highShelfDb, o.highShelfHz, o.peakDb, o.peakHz,
                         o.peakQ, o.roomWet, o.combMs, o.pitch, o.drumPitch[0], o.drumPitch[1], o.drumPitch[2],
                         o.drumGainDb[0], o.drumGainDb[1], o.drumGainDb[2]);
        if (o.drumTiltDb != std::array<double, 3> {})
            std::printf ("coloured: tilt kick %+.1f snare %+.1f hat %+.1f dB/oct\n", o.drumTiltDb[0], o.drumTiltDb[1],
                         o.drumTiltDb[2]);
        if (o.drumLateMs != std::array<double, 3> {})
            std::printf ("coloured: late kick %+.1f snare %+.1f hat %+.1f ms\n", o.drumLateMs[0], o.drumLateMs[1],
                         o.drumLateMs[2]);
        if (o.velocityTiltDb != 0.0)
            std::printf ("coloured: velocity tilt %+.1f dB/oct at full velocity against half\n", o.velocityTiltDb);
        Tally all;
        for (const auto& path : o.kits)
        {
            const Kit kit = loadKit (path, o);
            for (const double bpm : o.tempos)
            {
                Random rng { std::mt19937 (o.seed * 7919u + (unsigned) bpm) };
                const auto strikes = playedLate (groove (kit, bpm, o.bars, rng), o);
                std::vector<Strike> heard;
                const auto guide = render (kit, strikes, o, rng, heard);
                if (o.guidePrefix.isNotEmpty())
                    writeGuide (juce::File::getCurrentWorkingDirectory().getChildFile (
                                    o.guidePrefix + "-" + juce::File::createLegalFileName (kit.name) + "-"
                                    + juce::String ((int) bpm) + ".wav"),
                                guide, o.rate);
                const auto hits = hitsOf (heard);
                std::string rows;
                const auto detections = detect (guide, o, bpm, rows);
                const std::string title = kit.name.toStdString() + ", " + std::to_string ((int) bpm) + " BPM";
                if (o.misses)
                    std::printf ("%s, answered wrongly:\n", title.c_str());
                const Tally t = score (hits, detections, o.windowMs * 0.001, o.misses);
                print (title, t);
                std::fputs (rows.c_str(), stdout);
                all.add (t);
            }
        }
        if (o.kits.size() * o.tempos.size() > 1)
            print ("all guides", all);
        return 0;
    }
    catch (const UsageError& e)
    {
        std::cerr << "tier-drum-score: " << e.message << "\n" << usage;
        return 2;
    }
    catch (const WriteError& e)
    {
        std::cerr << "tier-drum-score: " << e.message << "\n";
        return 2;
    }
}
