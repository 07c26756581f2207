// Switching the guide onto live audio (the track or the sidechain) while a drum on it still rings:
// by automation, the FOLLOW chip, or Auto going back to the track when the followed MIDI lapses.
#include "PlaybackRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace tiertest::playback;

namespace
{
using tier::GuideSource;

/** The guide audio of a run (both inputs, the sidechain bus present throughout), the guide before
    and from the switch, and a host note-on (-1 none). */
struct SwitchRun
{
    std::vector<float> track, side;
    GuideSource before = GuideSource::track, after = GuideSource::track;
    std::int64_t switchAt = 0; // first input sample of the new guide; a block starts there
    std::int64_t noteAt = -1;
    int block = 64;
};

/** The tier alone: one tier panned hard left answers every guide hit, so the left output minus the
    right one is the tier, whatever the Track level does with the dry track. */
std::vector<float> tierOutput (const SwitchRun& run, std::int32_t& latency)
{
    Rig rig;
    rig.params.slots[0] = liveSlot();
    rig.params.slots[0].pan = -1.0f;
    putSample (*rig.snapshot, 0, oneShot (500.0, 0.05, 0.5f));
    latency = rig.engine->lookahead();

    const auto total = (std::int64_t) run.track.size();
    std::vector<float> tier ((size_t) total);
    std::vector<float> l ((size_t) run.block), r ((size_t) run.block);
    for (std::int64_t pos = 0; pos < total;)
    {
        // Blocks are cut at a switch of the parameter, as a host's block starts where automation
        // moves; Auto changes its choice inside a block by itself.
        std::int64_t end = std::min (total, pos + run.block);
        if (run.before != run.after && pos < run.switchAt && end > run.switchAt)
            end = run.switchAt;
        const int n = (int) (end - pos);
        rig.params.guide = (int) (pos < run.switchAt ? run.before : run.after);
        tier::HostMidiEvent note;
        note.note = 36;
        note.velocity = 0.8f;
        note.noteOn = true;
        note.sample = (int) (run.noteAt - pos);
        const int notes = run.noteAt >= pos && run.noteAt < end ? 1 : 0;
        rig.engine->process (run.track.data() + pos, run.track.data() + pos, run.side.data() + pos,
                             run.side.data() + pos, l.data(), r.data(), n, rig.transport, &note, notes, rig.params,
                             rig.current, rig.clip);
        for (int i = 0; i < n; ++i)
            tier[(size_t) (pos + i)] = l[(size_t) i] - r[(size_t) i];
        rig.transport.ppq += n / rig.samplesPerBeat();
        pos = end;
    }
    return tier;
}

/** Output samples from `from` on where the tier starts to sound after at least 5 ms of silence. */
std::vector<std::int64_t> tierOnsets (const std::vector<float>& tier, std::int64_t from)
{
    std::vector<std::int64_t> onsets;
    std::int64_t quiet = 0;
    for (std::int64_t i = std::max<std::int64_t> (0, from - 240); i < (std::int64_t) tier.size(); ++i)
    {
        const bool sounding = std::abs (tier[(size_t) i]) > 1.0e-4f;
        if (sounding && quiet >= 240 && i >= from)
            onsets.push_back (i);
        quiet = sounding ? 0 : quiet + 1;
    }
    return onsets;
}

std::string nameOf (GuideSource g)
{
    switch (g)
    {
    case GuideSource::automatic:
        return "Auto";
    case GuideSource::track:
        return "Track";
    case GuideSource::midiIn:
        return "MIDI";
    case GuideSource::clip:
        return "Clip";
    case GuideSource::sidechain:
        return "Sidechain";
    }
    return "?";
}
} // namespace

// After a switch only the onsets that follow it are answered, each on the sample the tier plays
// it at when that guide was followed all along: a drum that was already sounding when the guide
// came to it is not a new hit, however far into its decay the switch falls.
TEST (GuideSwitch, OnlyOnsetsAfterTheSwitchAreAnsweredWhereAnUnswitchedGuideAnswersThem)
{
    constexpr double rate = 48000.0;
    struct Case
    {
        GuideSource before, after;
        bool drumsOnSidechain;
        bool autoLapse; // Auto follows one MIDI note and goes back to the track 4 s after it
    };
    const Case cases[] = {
        { GuideSource::midiIn, GuideSource::sidechain, true, false },
        { GuideSource::sidechain, GuideSource::track, false, false },
        { GuideSource::midiIn, GuideSource::track, false, false },
        { GuideSource::automatic, GuideSource::automatic, false, true },
    };
    const double switchAfterKickMs[] = { -50.0, 10.0, 60.0, 200.0 };

    for (const auto& c : cases)
        for (const int block : { 64, 4096 })
            for (const double ms : switchAfterKickMs)
            {
                SwitchRun run;
                run.block = block;
                run.before = c.before;
                run.after = c.after;
                run.noteAt = c.autoLapse ? 1000 : -1;
                run.switchAt = c.autoLapse ? run.noteAt + (std::int64_t) (4.0 * rate) : 12 * 4096;
                const auto kick = run.switchAt - (std::int64_t) std::llround (ms * 0.001 * rate);
                const auto length = (size_t) (kick + (std::int64_t) (1.3 * rate));
                auto& drums = c.drumsOnSidechain ? run.side : run.track;
                run.track.assign (length, 0.0f);
                run.side.assign (length, 0.0f);
                // A kick well before, heard while the other guide was followed; the kick the switch
                // falls around; then a snare and a kick after it.
                addKick (drums, (size_t) (kick - (std::int64_t) (0.7 * rate)));
                addKick (drums, (size_t) kick);
                addSnare (drums, (size_t) (kick + (std::int64_t) (0.45 * rate)));
                addKick (drums, (size_t) (kick + (std::int64_t) (0.9 * rate)));
                const auto firstDrumAfterSwitch = ms < 0.0 ? kick : kick + (std::int64_t) (0.45 * rate);

                SwitchRun unswitched = run;
                unswitched.before = unswitched.after = c.drumsOnSidechain ? GuideSource::sidechain : GuideSource::track;
                unswitched.noteAt = -1;

                std::int32_t latency = 0;
                const auto switched = tierOutput (run, latency);
                const auto reference = tierOutput (unswitched, latency);
                // An onset found just after the switch is placed up to 8 ms before it.
                const std::int64_t from = run.switchAt + latency - (std::int64_t) (0.009 * rate);
                const auto heard = tierOnsets (switched, from);
                const auto expected = tierOnsets (reference, from);

                const std::string label = nameOf (c.before) + " -> " + nameOf (c.after) + ", block "
                    + std::to_string (block) + ", switch " + std::to_string ((int) ms) + " ms after the kick";
                ASSERT_EQ (expected.size(), ms < 0.0 ? 3u : 2u) << label;
                EXPECT_NEAR ((double) expected[0], (double) (firstDrumAfterSwitch + latency), 0.002 * rate) << label;
                EXPECT_EQ (heard, expected) << label;
            }
}
