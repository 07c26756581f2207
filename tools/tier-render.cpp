// tier-render: an offline host for the processor. It prepares the processor, plays a guide into it
// through a play head that runs from bar 1 at the given tempo and signature, calls processBlock in
// fixed blocks, writes what a host would receive (look-ahead included) as a 32-bit float WAV, and
// reports how much faster than real time processBlock ran.
//
//   tier-render [--guide FILE] [--out FILE.wav] [--instrument] [--rate HZ] [--block N] [--bpm X]
//               [--sig N/D] [--seconds S] [--set ID=VALUE]... [--tier N=FILE|builtin:K|track]...
//               [--clip FILE] [--rhythm N=NAME]... [--learn N] [--preset NAME]
//               [--state FILE] [--save-state FILE] [--user-default] [--help]
//
// Without --guide it synthesises a demo drum loop (kick on beats 1 and 3, snare on 2 and 4, hats on
// every eighth), as audio for the effect and as MIDI notes (36, 38, 42) for the instrument.
// The processor starts from the factory defaults, so a command renders the same for every user;
// --user-default applies the user's default state file on top, as the plug-in does in a host.
// --help prints the usage on standard output. A bad argument, an unreadable file or an output
// that does not reach the disk whole (a full disk) prints one line on standard error and exits
// with status 2; an unknown argument adds the usage.
// --tier gives tier N (1 to 4) a source through the processor's own operations: a sample file
// (loaded in the background and waited for), built-in sound K (0 to 13), or the track itself; a
// load that fails prints the processor's status text and exits with status 2.
// --clip makes a MIDI or audio file the guide clip (as dropping it on the plug-in does), also
// alongside --guide; --rhythm writes the library rhythm NAME into tier N's pattern and plays the
// tier from it. Both print the status text their operation left; a refused clip exits with 2.
// --learn N arms LEARN for tier N (1 to 4) before the render starts; after the render it prints
// every tier whose steps the take changed as "tier N: <step text>", then the status text, and exits
// with status 0 only when a take was written (1 when none was, for example nothing was heard).
// --preset applies a factory preset by its exact name and prints its description; --state restores
// a host state or ".tier" preset file on top; --set values apply after both. --save-state writes
// the host state after the render. A preset or state that cannot be applied prints the status
// text (or what is wrong with the name) and exits with status 2. A state whose sample files were
// not found renders as the plug-in plays it (those tiers silent, a missing audio guide clip's hits
// still led) with one warning for each on standard error.
#include "model/StepPatterns.h"
#include "presets/FactoryLibrary.h"
#include "processor/TierProcessor.h"
#include "tools/support/OfflineGuide.h"
#include "tools/support/TierSources.h"
#include "tools/support/ToolMain.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace
{
const char* const usageText
    = "usage: tier-render [--guide FILE] [--out FILE.wav] [--instrument] [--rate HZ] [--block N] [--bpm X]\n"
      "                   [--sig N/D] [--seconds S] [--set ID=VALUE]... [--tier N=FILE|builtin:K|track]...\n"
      "                   [--clip FILE] [--rhythm N=NAME]... [--learn N] [--preset NAME]\n"
      "                   [--state FILE] [--save-state FILE] [--user-default] [--help]\n"
      "  --guide FILE       audio or MIDI guide (default: a synthesised drum loop)\n"
      "  --out FILE.wav     output file (default: tier-render.wav)\n"
      "  --instrument       render the instrument build (the guide arrives as MIDI)\n"
      "  --rate HZ          sample rate (default 48000)\n"
      "  --block N          block size in samples (default 512)\n"
      "  --bpm X            host tempo (default 120)\n"
      "  --sig N/D          time signature (default 4/4)\n"
      "  --seconds S        length (default: the guide's, 8 s for the demo loop)\n"
      "  --set ID=VALUE     a parameter in its own units, for example --set output=-6\n"
      "  --tier N=SOURCE    tier N (1 to 4) plays a sample file, builtin:K (0 to 13) or the track\n"
      "  --clip FILE        a MIDI or audio file becomes the guide clip (with or without --guide)\n"
      "  --rhythm N=NAME    tier N (1 to 4) plays the library rhythm NAME, e.g. 1=\"Four on the floor\"\n"
      "  --learn N          arm LEARN for tier N (1 to 4) and print the steps it wrote\n"
      "  --preset NAME      apply the factory preset of that exact name and print its description\n"
      "  --state FILE       restore a host state or .tier preset file\n"
      "  --save-state FILE  write the host state after the render\n"
      "  --user-default     start from the user's default state instead of the factory defaults\n"
      "  --help             print this and exit\n";

using tier::tools::fail;
using tier::tools::HelpRequested;
using tier::tools::parseInt;
using tier::tools::parseNumber;
using tier::tools::UsageError;

struct Options
{
    juce::String guide;
    juce::String out = "tier-render.wav";
    bool instrument = false;
    double rate = 48000.0;
    int block = 512;
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;
    std::optional<double> seconds;
    std::vector<std::pair<juce::String, float>> sets;
    std::vector<std::pair<int, juce::String>> tiers; // tier index 0..3, source
    juce::String clip;
    std::vector<std::pair<int, int>> rhythms; // tier index 0..3, library row
    bool userDefault = false;
    std::optional<int> learn; // tier index 0..3
    std::optional<juce::String> preset;
    juce::String state;
    juce::String saveState;
};

Options parseArguments (int argc, char** argv)
{
    Options o;
    tier::tools::CommandLine args (argc, argv);
    while (args.next())
    {
        const auto& arg = args.current();
        const auto value = [&] { return args.value(); };

        if (arg == "--guide")
            o.guide = value();
        else if (arg == "--out")
            o.out = value();
        else if (arg == "--instrument")
            o.instrument = true;
        else if (arg == "--rate")
        {
            o.rate = parseNumber (value(), "--rate");
            if (o.rate < 8000.0 || o.rate > 768000.0)
                fail ("--rate must lie between 8000 and 768000 Hz");
        }
        else if (arg == "--block")
        {
            o.block = parseInt (value(), "--block");
            if (o.block < 1 || o.block > 65536)
                fail ("--block must lie between 1 and 65536 samples");
        }
        else if (arg == "--bpm")
        {
            o.bpm = parseNumber (value(), "--bpm");
            if (o.bpm <= 0.0 || o.bpm > 10000.0)
                fail ("--bpm must lie between 0 and 10000");
        }
        else if (arg == "--sig")
            tier::tools::parseTimeSignature (value(), "--sig", o.numerator, o.denominator);
        else if (arg == "--seconds")
        {
            o.seconds = parseNumber (value(), "--seconds");
            if (*o.seconds <= 0.0 || *o.seconds > 3600.0)
                fail ("--seconds must lie between 0 and 3600");
        }
        else if (arg == "--set")
        {
            const auto assignment = value();
            if (!assignment.containsChar ('='))
                fail ("--set must be ID=VALUE");
            const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto v = (float) parseNumber (assignment.fromFirstOccurrenceOf ("=", false, false), "--set");
            o.sets.emplace_back (id, v);
        }
        else if (arg == "--tier")
            o.tiers.push_back (tier::tools::parseTierAssignment (value()));
        else if (arg == "--clip")
            o.clip = value();
        else if (arg == "--rhythm")
        {
            const auto assignment = value();
            if (!assignment.containsChar ('='))
                fail ("--rhythm must be N=NAME");
            const int n = parseInt (assignment.upToFirstOccurrenceOf ("=", false, false), "--rhythm");
            if (n < 1 || n > 4)
                fail ("--rhythm N must lie between 1 and 4");
            const auto name = assignment.fromFirstOccurrenceOf ("=", false, false);
            const auto& library = tier::rhythmLibrary();
            const auto row = std::find_if (library.begin(), library.end(),
                                           [&] (const tier::RhythmEntry& r) { return name == r.name; });
            if (row == library.end())
                fail ("unknown rhythm: " + name.toStdString());
            o.rhythms.emplace_back (n - 1, (int) (row - library.begin()));
        }
        else if (arg == "--learn")
        {
            const int n = parseInt (value(), "--learn");
            if (n < 1 || n > 4)
                fail ("--learn N must lie between 1 and 4");
            o.learn = n - 1;
        }
        else if (arg == "--user-default")
            o.userDefault = true;
        else if (arg == "--preset")
            o.preset = value();
        else if (arg == "--state")
        {
            o.state = value();
            if (o.state.isEmpty())
                fail ("missing file for --state");
        }
        else if (arg == "--save-state")
        {
            o.saveState = value();
            if (o.saveState.isEmpty())
                fail ("missing file for --save-state");
        }
        else if (arg == "--help")
            throw HelpRequested {};
        else
            throw UsageError { "unknown argument: " + arg.toStdString(), true };
    }
    return o;
}

//==================================================================================================
/** Applies the factory preset of that exact name (one the build offers) and prints its description. */
void applyPreset (tier::TierProcessor& processor, const juce::String& name)
{
    const auto& presets = tier::factoryPresets();
    for (int index : processor.programList())
        if (presets[(size_t) index].name == name)
        {
            processor.loadFactoryPreset (index);
            std::printf ("%s\n", processor.getStatus().toRawUTF8());
            return;
        }

    for (const auto& p : presets)
        if (p.name == name)
            fail ("preset \"" + name.toStdString() + "\" needs the track's audio: the effect build only");
    fail ("no factory preset named \"" + name.toStdString() + "\"");
}

int run (int argc, char** argv)
{
    const auto o = parseArguments (argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInit;

    const tier::tools::GuideSettings settings { o.rate, o.bpm, o.numerator, o.denominator, o.instrument };
    const auto guide = tier::tools::loadGuide (o.guide, settings, o.seconds);
    const auto total = (std::int64_t) (o.seconds ? std::llround (*o.seconds * o.rate) : guide.length);
    if (total <= 0)
        fail ("nothing to render");

    auto processor = std::make_unique<tier::TierProcessor> (true, o.instrument, o.userDefault);
    for (const auto& [id, v] : o.sets)
        if (processor->parameters.getParameter (id) == nullptr)
            fail ("unknown parameter: " + id.toStdString());

    tier::tools::RenderPlayHead head (settings);
    processor->setPlayHead (&head);
    processor->setRateAndBufferSizeDetails (o.rate, o.block);
    processor->prepareToPlay (o.rate, o.block);
    // Sources are given before the first block, so the plug-in learns the song's tempo here.
    processor->setSongTempo (o.bpm);
    processor->serviceNonRealtime();

    // Preset and state at the render rate, so their samples are made once.
    if (o.preset)
        applyPreset (*processor, *o.preset);
    if (o.state.isNotEmpty())
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (o.state);
        const bool restored = file.hasFileExtension ("tier") ? processor->loadPresetFromFile (file)
                                                             : processor->restoreStateFile (file);
        if (!restored)
            fail (processor->getStatus().toStdString());
        tier::tools::warnMissingSources (*processor, "tier-render");
    }
    for (const auto& [id, v] : o.sets)
        processor->setParameterValue (id, v);

    // The guide clip, tier sources and rhythms, then the --set values once more: what the user set
    // wins over what a load derives from the sample's analysis.
    if (o.clip.isNotEmpty())
    {
        std::printf ("%s\n", tier::tools::loadClip (*processor, o.clip).toRawUTF8());
    }
    for (const auto& [index, source] : o.tiers)
        tier::tools::loadTierSource (*processor, index, source, o.instrument);
    for (const auto& [index, row] : o.rhythms)
    {
        processor->applyRhythm (index, row);
        std::printf ("%s\n", processor->getStatus().toRawUTF8());
    }
    if (!o.tiers.empty() || !o.rhythms.empty() || o.clip.isNotEmpty())
        for (const auto& [id, v] : o.sets)
            processor->setParameterValue (id, v);

    std::array<tier::StepArray, tier::numUserTiers> stepsBefore {};
    for (int k = 0; k < tier::numUserTiers; ++k)
        stepsBefore[(size_t) k] = processor->getTier (k).steps;
    const int takesBefore = processor->learnTakesWritten();
    if (o.learn)
        processor->armLearn (*o.learn);

    const int channels
        = std::max (2, std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()));
    juce::AudioBuffer<float> buffer (channels, o.block);
    juce::AudioBuffer<float> output (2, (int) total);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    double spent = 0.0, worst = 0.0;
    std::int64_t serviceDue = 0;
    size_t nextNote = 0;
    using clock = std::chrono::steady_clock;

    for (std::int64_t pos = 0; pos < total; pos += o.block)
    {
        const int n = (int) std::min<std::int64_t> (o.block, total - pos);
        buffer.setSize (channels, n, false, false, true);
        tier::tools::feedGuideBlock (guide, o.instrument, pos, n, buffer, midi, nextNote);

        head.position = pos;
        const auto start = clock::now();
        processor->processBlock (buffer, midi);
        const double elapsed = std::chrono::duration<double> (clock::now() - start).count();
        spent += elapsed;
        worst = std::max (worst, elapsed / (n / o.rate));

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, (int) pos, buffer, std::min (ch, buffer.getNumChannels() - 1), 0, n);

        // The message thread's 33 ms service, between blocks as a host's timer would run it.
        if (pos >= serviceDue)
        {
            processor->serviceNonRealtime();
            serviceDue = pos + (std::int64_t) (0.033 * o.rate);
        }
    }
    processor->setPlayHead (nullptr);

    const juce::File outFile = juce::File::getCurrentWorkingDirectory().getChildFile (o.out);
    const auto cannotWriteOut = [&] { fail ("cannot write " + outFile.getFullPathName().toStdString()); };
    bool writeFailed = false;
    auto stream = tier::tools::openCheckedOutputFile (outFile, writeFailed);
    if (stream == nullptr)
        cannotWriteOut();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), o.rate, 2, 32, {}, 0));
    if (writer == nullptr)
        cannotWriteOut();
    stream.release(); // the writer owns it now
    if (!writer->writeFromAudioSampleBuffer (output, 0, output.getNumSamples()))
        cannotWriteOut();
    writer.reset(); // writes the header, which the flag alone can tell was written
    if (writeFailed)
        cannotWriteOut();

    if (o.saveState.isNotEmpty())
    {
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        const auto stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (o.saveState);
        if (!tier::tools::writeWholeFile (stateFile, state.getData(), state.getSize()))
            fail ("cannot write " + stateFile.getFullPathName().toStdString());
    }

    const double audioSeconds = (double) total / o.rate;
    std::printf ("realtime factor: %.1f\n", spent > 0.0 ? audioSeconds / spent : 0.0);
    std::printf ("worst block: %.2f%% of deadline\n", worst * 100.0);

    if (!o.learn)
        return 0;
    // A take that ended in the last block is written by one more service pass.
    processor->serviceNonRealtime();
    const int length = processor->store.read ([] (const tier::Model& m) { return m.pattern.length; });
    for (int k = 0; k < tier::numUserTiers; ++k)
    {
        const auto steps = processor->getTier (k).steps;
        if (steps != stepsBefore[(size_t) k])
            std::printf ("tier %d: %s\n", k + 1, tier::formatSteps (steps, length).c_str());
    }
    std::printf ("%s\n", processor->getStatus().toRawUTF8());
    return processor->learnTakesWritten() > takesBefore ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    return tier::tools::runToolMain ("tier-render", usageText, [&] { return run (argc, argv); });
}
