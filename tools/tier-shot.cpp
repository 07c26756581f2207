// tier-shot: a look at the plug-in window without a host. It builds the processor, applies what it
// is given, renders the guide through it (so that hits, levels and the playhead show), opens the
// window and writes a PNG of the whole window at 1120 x 720.
//
//   tier-shot [--instrument] [--preset NAME] [--state FILE] [--guide FILE] [--seconds S]
//             [--page tiers|roll|fill|settings|help] [--select N] --out FILE.png
//             [--tier N=FILE|builtin:K|track]... [--clip FILE] [--sig N/D]
//
// --tier and --clip give tiers their sources and the guide its clip as tier-render does, after the
// preset and the state (applied in that order) and before the guide is rendered.
//
// It needs an X display; on a machine without one run it under `xvfb-run -a`. Like tier-render it
// starts from the factory defaults (never the user's default state), renders at 48000 Hz in blocks
// of 512 at 120 BPM in 4/4 (or the time signature --sig gives), and takes the demo drum loop (8 s)
// when no guide is given. A bad argument, an unreadable file, a state that cannot be applied or a
// picture that does not reach the disk whole prints one line on standard error and exits with
// status 2; an unknown argument adds the usage. --help prints the usage on standard output. A
// state whose sample files were not found is pictured as the window shows it, with one warning
// for each on standard error, as tier-render gives.
#include "editor/TierEditor.h"
#include "presets/FactoryLibrary.h"
#include "processor/TierProcessor.h"
#include "tools/support/OfflineGuide.h"
#include "tools/support/TierSources.h"
#include "tools/support/ToolMain.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
const char* const usageText
    = "usage: tier-shot [--instrument] [--preset NAME] [--state FILE] [--guide FILE] [--seconds S]\n"
      "                 [--page tiers|roll|fill|settings|help] [--select N] --out FILE.png\n"
      "                 [--tier N=FILE|builtin:K|track]... [--clip FILE] [--sig N/D]\n"
      "  --instrument       the instrument build (the guide arrives as MIDI)\n"
      "  --preset NAME      apply the factory preset of this name\n"
      "  --state FILE       restore a host state or .tier preset file\n"
      "  --guide FILE       audio or MIDI guide (default: a synthesised drum loop)\n"
      "  --seconds S        how much of the guide to render first (default: the guide's length, 8 s for the demo)\n"
      "  --page PAGE        tiers, roll or fill (the page parameter; the effect only), settings or help (opened over "
      "the page)\n"
      "  --select N         select tier N (1 to 4): its row and its detail panel\n"
      "  --sig N/D          the host's time signature (default 4/4)\n"
      "  --out FILE.png     where to write the picture (required)\n"
      "  --tier N=SOURCE    tier N (1 to 4) plays a sample file, builtin:K (0 to 13) or the track\n"
      "  --clip FILE        a MIDI or audio file becomes the guide clip (with or without --guide)\n"
      "  --help             print this and exit\n";

using tier::tools::fail;
using tier::tools::HelpRequested;
using tier::tools::parseInt;
using tier::tools::parseNumber;
using tier::tools::UsageError;

struct Options
{
    bool instrument = false;
    juce::String preset, state, guide, page = "tiers", out, clip;
    std::vector<std::pair<int, juce::String>> tiers; // tier index 0..3, source
    std::optional<double> seconds;
    int select = 1;
    int numerator = 4, denominator = 4;
};

Options parseArguments (int argc, char** argv)
{
    Options o;
    tier::tools::CommandLine args (argc, argv);
    while (args.next())
    {
        const auto& arg = args.current();
        const auto value = [&] { return args.value(); };

        if (arg == "--instrument")
            o.instrument = true;
        else if (arg == "--preset")
            o.preset = value();
        else if (arg == "--state")
            o.state = value();
        else if (arg == "--guide")
            o.guide = value();
        else if (arg == "--seconds")
        {
            o.seconds = parseNumber (value(), "--seconds");
            if (*o.seconds <= 0.0 || *o.seconds > 3600.0)
                fail ("--seconds must lie between 0 and 3600");
        }
        else if (arg == "--page")
        {
            o.page = value();
            if (!juce::StringArray { "tiers", "roll", "fill", "settings", "help" }.contains (o.page))
                fail ("--page must be tiers, roll, fill, settings or help");
        }
        else if (arg == "--select")
        {
            const int n = parseInt (value(), "--select");
            if (n < 1 || n > 4)
                fail ("--select N must be a tier from 1 to 4");
            o.select = n;
        }
        else if (arg == "--sig")
            tier::tools::parseTimeSignature (value(), "--sig", o.numerator, o.denominator);
        else if (arg == "--out")
            o.out = value();
        else if (arg == "--tier")
            o.tiers.push_back (tier::tools::parseTierAssignment (value()));
        else if (arg == "--clip")
            o.clip = value();
        else if (arg == "--help")
            throw HelpRequested {};
        else
            fail ("unknown argument: " + arg.toStdString(), true);
    }
    if (o.out.isEmpty())
        fail ("--out FILE.png is required", true);
    // The instrument's window has only TIERS, and its engine plays as TIERS whatever the page.
    if (o.instrument && (o.page == "roll" || o.page == "fill"))
        fail ("--page " + o.page.toStdString() + " needs the effect build");
    return o;
}

int findPreset (const tier::TierProcessor& processor, const juce::String& name)
{
    const auto& presets = tier::factoryPresets();
    for (int index : processor.programList())
        if (presets[(size_t) index].name == name)
            return index;
    fail ("no factory preset named \"" + name.toStdString() + "\" in this build");
}

/** Restores a host state or a ".tier" preset file as tier-render does; one that cannot be applied
    fails with the processor's status text, so that a picture never shows a state it did not get. */
void restoreState (tier::TierProcessor& processor, const juce::String& path)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    if (!file.existsAsFile())
        fail ("cannot read " + file.getFullPathName().toStdString());
    const bool restored
        = file.hasFileExtension ("tier") ? processor.loadPresetFromFile (file) : processor.restoreStateFile (file);
    if (!restored)
        fail (processor.getStatus().toStdString());
    tier::tools::warnMissingSources (processor, "tier-shot");
}

int run (int argc, char** argv)
{
    const auto o = parseArguments (argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInit;
    tier::TierProcessor::setEditorFactory (&tier::createTierEditor);

    tier::tools::GuideSettings settings;
    settings.instrument = o.instrument;
    settings.numerator = o.numerator;
    settings.denominator = o.denominator;
    const auto guide = tier::tools::loadGuide (o.guide, settings, o.seconds);
    const auto total = o.seconds ? (std::int64_t) std::llround (*o.seconds * settings.rate) : guide.length;

    auto processor = std::make_unique<tier::TierProcessor> (true, o.instrument, false);
    processor->setRateAndBufferSizeDetails (settings.rate, 512);
    processor->prepareToPlay (settings.rate, 512);
    processor->setSongTempo (settings.bpm);
    processor->serviceNonRealtime();
    // The preset first and the state over it, as tier-render applies them.
    if (o.preset.isNotEmpty())
        processor->loadFactoryPreset (findPreset (*processor, o.preset));
    if (o.state.isNotEmpty())
        restoreState (*processor, o.state);
    if (o.clip.isNotEmpty())
        tier::tools::loadClip (*processor, o.clip);
    for (const auto& [index, source] : o.tiers)
        tier::tools::loadTierSource (*processor, index, source, o.instrument);

    const juce::StringArray pages { "tiers", "roll", "fill" };
    if (pages.contains (o.page))
        processor->setParameterValue ("mode", (float) pages.indexOf (o.page));

    tier::tools::renderGuide (*processor, guide, settings, total);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    auto* window = dynamic_cast<tier::TierEditor*> (editor.get());
    if (window == nullptr)
        fail ("the processor made no window");
    window->selectTier (o.select - 1);
    // Settings and help are opened by what their header buttons run when clicked; a simulated
    // click would leave the button drawn pressed in the picture.
    if (o.page == "settings")
        window->settingsButton.onClick();
    else if (o.page == "help")
        window->helpButton.onClick();
    // A few refreshes, so that the timer has copied the model and set every text.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (400);

    const auto image = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
    const auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile (o.out);
    // The encoder does not look at what its writes return: it encodes into memory, and the whole
    // picture is written and checked at once.
    juce::MemoryOutputStream encoded;
    juce::PNGImageFormat png;
    if (!png.writeImageToStream (image, encoded)
        || !tier::tools::writeWholeFile (outFile, encoded.getData(), encoded.getDataSize()))
        fail ("cannot write " + outFile.getFullPathName().toStdString());

    editor.reset();
    processor.reset();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    return tier::tools::runToolMain ("tier-shot", usageText, [&] { return run (argc, argv); });
}
