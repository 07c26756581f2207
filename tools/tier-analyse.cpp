// tier-analyse: prints what the plug-in hears in a sample or MIDI file, as one JSON object.
//
//   tier-analyse [--rate HZ] [--bpm X] FILE
//   tier-analyse --help
//
// --rate is the engine rate the sample is analysed at (default 48000), --bpm the host tempo
// (default: none). For audio it prints the analysis of the sample record (frame numbers at --rate);
// for a Standard MIDI File (.mid, .midi) the notes of the guide clip and its length in beats.
// A file the plug-in refuses prints the plug-in's own message on standard error and exits with 1;
// a note such as the two-minute cut goes to standard error too, with the analysis on standard output.
// --help prints the usage on standard output; a bad or unknown argument prints the problem and the
// usage on standard error and exits with 2.

#include "analysis/MidiClip.h"
#include "analysis/PitchShiftBankBuilder.h"
#include "analysis/SampleLoader.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

namespace
{
const char* const usageText = "usage: tier-analyse [--rate HZ] [--bpm X] FILE\n"
                              "  --rate HZ   engine rate the sample is analysed at (default 48000)\n"
                              "  --bpm X     host tempo (default: none)\n"
                              "  --help      print this and exit\n";

int usage (const std::string& problem)
{
    std::cerr << "tier-analyse: " << problem << "\n" << usageText;
    return 2;
}

bool parseNumber (const std::string& textIn, double& value)
{
    try
    {
        size_t used = 0;
        value = std::stod (textIn, &used);
        return used == textIn.size() && std::isfinite (value);
    }
    catch (...)
    {
        return false;
    }
}

template <typename T>
juce::var array (const std::vector<T>& values)
{
    juce::Array<juce::var> out;
    out.ensureStorageAllocated ((int) values.size());
    for (auto v : values)
        out.add (juce::var ((juce::int64) v));
    return out;
}

juce::var describeSample (const tier::SampleData& s, int sourceChannels)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("name", s.name);
    o->setProperty ("rate", s.rate);
    o->setProperty ("frames", (juce::int64) s.numFrames);
    o->setProperty ("channels", sourceChannels);
    o->setProperty ("peak", (double) s.peak);
    o->setProperty ("rootNote", (double) s.rootNote);
    o->setProperty ("key", (int) s.key);
    o->setProperty ("keyScore", (double) s.keyScore);
    o->setProperty ("bpm", s.bpm);
    o->setProperty ("bars", s.bars);
    o->setProperty ("oneShot", s.oneShot);
    o->setProperty ("drumLike", s.drumLike);
    o->setProperty ("tonal", s.tonal);
    o->setProperty ("keepsFormants", s.keepsFormants);
    o->setProperty ("autoPlay", (int) s.autoPlay);
    o->setProperty ("autoWarp", (int) s.autoWarp);
    o->setProperty ("onsets", array (s.onsets));
    o->setProperty ("hitEnds", array (s.hitEnds));
    o->setProperty ("hasFlac", s.flacData.getSize() > 0);
    o->setProperty ("hash", s.hash);
    return juce::var (o);
}

juce::var describeClip (const tier::MidiClip& clip)
{
    juce::Array<juce::var> notes;
    for (const auto& n : clip.notes)
    {
        auto* note = new juce::DynamicObject();
        note->setProperty ("beat", n.beat);
        note->setProperty ("duration", n.duration);
        note->setProperty ("note", (int) n.note);
        note->setProperty ("velocity", (double) n.velocity);
        note->setProperty ("channel", (int) n.channel);
        notes.add (juce::var (note));
    }
    auto* o = new juce::DynamicObject();
    o->setProperty ("notes", notes);
    o->setProperty ("lengthBeats", clip.lengthBeats);
    return juce::var (o);
}
} // namespace

int main (int argc, char* argv[])
{
    double rate = 48000.0;
    double bpm = 0.0;
    std::string path;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help")
        {
            std::cout << usageText;
            return 0;
        }
        if (arg == "--rate" || arg == "--bpm")
        {
            if (i + 1 >= argc)
                return usage (arg + " needs a value");
            double value = 0.0;
            if (! parseNumber (argv[++i], value))
                return usage (arg + " needs a number");
            if (arg == "--rate")
            {
                if (value < 4000.0 || value > 768000.0)
                    return usage ("--rate must lie between 4000 and 768000");
                rate = value;
            }
            else
            {
                if (value <= 0.0 || value > 999.0)
                    return usage ("--bpm must lie above 0 and at most 999");
                bpm = value;
            }
        }
        else if (! arg.empty() && arg[0] == '-' && arg.size() > 1)
            return usage ("unknown option " + arg);
        else if (path.empty())
            path = arg;
        else
            return usage ("only one file at a time");
    }
    if (path.empty())
        return usage ("no file given");

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path.c_str()));

    if (file.hasFileExtension (".mid;.midi"))
    {
        tier::MidiClip clip;
        const auto result = tier::readMidiClip (file, clip);
        if (result.failed())
        {
            std::cerr << result.getErrorMessage().toStdString() << "\n";
            return 1;
        }
        std::cout << juce::JSON::toString (describeClip (clip), true).toStdString() << "\n";
        return 0;
    }

    juce::String message;
    const auto sample = tier::loadSampleFile (file, message, rate, bpm, tier::PitchShiftBankBuilder {});
    if (sample == nullptr)
    {
        std::cerr << message.toStdString() << "\n";
        return 1;
    }
    if (message.isNotEmpty())
        std::cerr << message.toStdString() << "\n";

    int channels = 2;
    if (auto reader = tier::createSampleReader (file))
        channels = (int) std::min (reader->numChannels, 2u);

    std::cout << juce::JSON::toString (describeSample (*sample, channels), true).toStdString() << "\n";
    return 0;
}
