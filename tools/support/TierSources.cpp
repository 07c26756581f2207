/*
 * Fills the processor's tiers and guide clip from command-line text, then pushes a guide through
 * it offline. The zero-based index and source from parseTierAssignment are what loadTierSource
 * expects, and that call returns only once the load has settled, so a render started afterwards
 * does not race it. Bad input goes to fail, and the code after each check relies on that call not
 * returning.
 */
#include "tools/support/TierSources.h"

#include "processor/StatusTexts.h"
#include "tools/support/ToolMain.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace tier::tools
{
// Splits at the first '=' only, so a path may contain more: "2=a=b.wav" gives { 1, "a=b.wav" }.
std::pair<int, juce::String> parseTierAssignment (const juce::String& assignment)
{
    if (!assignment.containsChar ('='))
        fail ("--tier must be N=FILE, N=builtin:K or N=track");
    const int n = parseInt (assignment.upToFirstOccurrenceOf ("=", false, false), "--tier");
    if (n < 1 || n > 4)
        fail ("--tier N must lie between 1 and 4");
    const auto source = assignment.fromFirstOccurrenceOf ("=", false, false);
    if (source.isEmpty())
        fail ("missing source for --tier " + std::to_string (n));
    return { n - 1, source };
}

void loadTierSource (TierProcessor& processor, int index, const juce::String& source, bool instrument)
{
    // The keywords win over file names: a file called "track" has to be given as "./track".
    if (source == "track")
    {
        if (instrument)
            fail ("--tier " + std::to_string (index + 1) + "=track needs the effect build");
        processor.setSelf (index);
        return;
    }

    if (source.startsWith ("builtin:"))
    {
        const int sound = parseInt (source.fromFirstOccurrenceOf (":", false, false), "--tier builtin:K");
        if (sound < 0 || sound > 13)
            fail ("--tier builtin:K needs K between 0 and 13");
        processor.loadBuiltin (index, sound);
        if (processor.getTier (index).sample == nullptr)
            fail (processor.getStatus().toStdString());
        return;
    }

    // A failed load leaves whatever the tier held (the default preset's sound, say): only a new
    // sample means the file was taken.
    const auto previous = processor.getTier (index).sample;
    processor.loadFile (index, juce::File::getCurrentWorkingDirectory().getChildFile (source));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (10);
    for (;;)
    {
        // The load is polled from this thread, so servicing has to come before the pending check
        // in each round.
        processor.serviceNonRealtime();
        if (!processor.isLoadPending (index))
            break;
        if (std::chrono::steady_clock::now() > deadline)
            fail ("timed out loading " + source.toStdString());
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    const auto loaded = processor.getTier (index).sample;
    if (loaded == nullptr || loaded == previous)
        fail (processor.getStatus().toStdString());
}

juce::String loadClip (TierProcessor& processor, const juce::String& path)
{
    if (!processor.loadGuideFile (juce::File::getCurrentWorkingDirectory().getChildFile (path)))
        fail (processor.getStatus().toStdString());
    return processor.getStatus();
}

void warnMissingSources (const TierProcessor& processor, const char* toolName)
{
    for (int slot = 0; slot < slotCount; ++slot)
    {
        const auto t = processor.getTier (slot);
        if (!sourceMissing (t))
            continue;
        const auto line = slot == guideSlot
            ? "guide clip: " + describeSource (t) + " (its hits still lead the tiers; its audio is not heard)"
            : "tier " + juce::String (slot + 1) + ": " + describeSource (t) + " (the tier stays silent)";
        std::fprintf (stderr, "%s: warning: %s\n", toolName, line.toRawUTF8());
    }
}

// Nothing here prepares the processor, so the caller must have done so for 512-frame blocks at
// settings.rate. A total beyond guide.length feeds silence, which lets tails ring out.
void renderGuide (TierProcessor& processor, const Guide& guide, const GuideSettings& settings, std::int64_t total)
{
    constexpr int block = 512;
    RenderPlayHead head (settings);
    processor.setPlayHead (&head);

    // At least two channels, because feedGuideBlock writes channels 0 and 1 whatever the processor
    // reports.
    const int channels
        = std::max (2, std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()));
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    std::size_t nextNote = 0;
    std::int64_t serviceDue = 0;
    for (std::int64_t pos = 0; pos < total; pos += block)
    {
        const int n = (int) std::min<std::int64_t> (block, total - pos);
        // The last block may be short: a total of 1200 runs as 512, 512 and 176. The allocation is
        // kept, and feedGuideBlock clears the old contents.
        buffer.setSize (channels, n, false, false, true);
        feedGuideBlock (guide, settings.instrument, pos, n, buffer, midi, nextNote);
        head.position = pos;
        processor.processBlock (buffer, midi);
        if (pos >= serviceDue)
        {
            processor.serviceNonRealtime();
            // Counted in rendered samples, not wall time: at 48 kHz the step is 1584, so servicing
            // falls on positions 0, 2048, 4096, every fourth block.
            serviceDue = pos + (std::int64_t) (0.033 * settings.rate);
        }
    }
    // The play head is a local, so the processor must drop its pointer before this returns.
    processor.setPlayHead (nullptr);
}
} // namespace tier::tools
