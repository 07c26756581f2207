#include "editor/guide/GuideStrip.h"
#include "editor/EditorController.h"
#include "editor/HitPlacement.h"
#include "editor/Palette.h"
#include "editor/rows/TierRow.h"
#include "processor/TierProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

namespace
{
/** A strip of the window's size on a processor of either build, painted into an image. */
struct StripFixture
{
    explicit StripFixture (bool instrument)
        : processor (true, instrument, false)
        , controller (processor)
    {
        view.controller = &controller;
        strip.setBounds (0, 0, 1088, 74);
    }

    juce::Image paint()
    {
        juce::Image image (juce::Image::ARGB, strip.getWidth(), strip.getHeight(), true);
        juce::Graphics g (image);
        strip.paintEntireComponent (g, false);
        return image;
    }

    /** Pixels of the row y between x0 and x1 whose colour is not the lane's. */
    static int marked (const juce::Image& image, int y, int x0, int x1)
    {
        int n = 0;
        for (int x = x0; x < x1; ++x)
            n += image.getPixelAt (x, y) != tier::palette::bg2;
        return n;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    tier::TierProcessor processor;
    tier::EditorController controller;
    tier::View view;
    tier::GuideStrip strip { view };
};

constexpr int laneX = 198, laneW = 884;

tier::TrackHit guideHit (double beat, int note)
{
    tier::TrackHit h;
    h.beat = beat;
    h.hitKind = 0;
    h.note = (std::uint8_t) note;
    h.strength = 1.0f;
    return h;
}
} // namespace

TEST (GuideStrip, NoteNames)
{
    const std::pair<int, const char*> cases[] = {
        { 60, "C3" }, { 24, "C0" }, { 0, "C-2" }, { 13, "C#-1" }, { 127, "G8" }, { 59, "B2" }, { -1, "-" },
    };
    for (const auto& [note, text] : cases)
        EXPECT_EQ (tier::GuideStrip::noteName (note), juce::String (text)) << note;
}

TEST (GuideStrip, OneCycleOfBeatLinesWithTheBarLinesBrighter)
{
    StripFixture f (false);
    EXPECT_EQ (tier::GuideStrip::laneBounds (1088, 74), juce::Rectangle<int> (198, 6, 884, 62));

    const juce::Colour bright (0xff585c63);
    EXPECT_EQ (tier::brightenedBy (tier::palette::line, 0.25f), bright);

    struct Case
    {
        int stepsPerBar, length;
        double cycle;
        std::vector<std::pair<int, bool>> lines; // x, brighter
    };
    const Case cases[] = {
        { 16, 16, 4.0, { { 198, true }, { 419, false }, { 640, false }, { 861, false }, { 1082, true } } },
        { 12,
          16,
          16.0 / 3.0,
          { { 198, true }, { 363, false }, { 529, false }, { 695, false }, { 861, true }, { 1026, false } } },
    };
    for (const auto& c : cases)
    {
        f.view.pattern.stepsPerBar = c.stepsPerBar;
        f.view.pattern.length = c.length;
        EXPECT_NEAR (tier::GuideStrip::cycleBeats (f.view.pattern), c.cycle, 1e-9);
        const auto image = f.paint();
        // Low in the lane, below the hint text.
        int count = 0;
        for (int x = laneX; x < laneX + laneW; ++x)
            count += image.getPixelAt (x, 60) != tier::palette::bg2;
        // A line on the cycle's end lies just right of the lane.
        EXPECT_EQ (count, (int) c.lines.size() - (c.lines.back().first == laneX + laneW ? 1 : 0)) << c.stepsPerBar;
        for (const auto& [x, isBright] : c.lines)
            EXPECT_EQ (image.getPixelAt (x, 60), isBright ? bright : tier::palette::line) << c.stepsPerBar << " " << x;
    }
}

TEST (GuideStrip, HeardHitsOfTheCurrentCycleOnlyAndTheHintOtherwise)
{
    StripFixture f (false);
    f.view.pattern = {}; // one bar of 16ths: 4 beats
    f.view.songBeat = 10.5; // the cycle from beat 8 to 12
    f.view.playing = true;

    // No hit, no clip: the hint fills the middle of the lane.
    auto image = f.paint();
    EXPECT_GT (f.marked (image, 37, 400, 900), 40);

    // A hit at beat 12 belongs to the next cycle, a tier's trigger is not a guide hit: still the hint.
    auto hit = guideHit (9.5, 64);
    auto trigger = hit;
    trigger.hitKind = 1;
    f.view.hits = { guideHit (12.0, 255), trigger };
    image = f.paint();
    EXPECT_GT (f.marked (image, 37, 400, 900), 40);
    const int hx = laneX + laneW * 3 / 8; // beat 9.5, between two beat lines
    EXPECT_EQ (image.getPixelAt (hx, 10), tier::palette::bg2);

    // A hit at beat 9.5: a triangle at its x, its note name after it, a faint line down the lane,
    // and no hint.
    f.view.hits = { hit, guideHit (12.0, 255) };
    image = f.paint();
    EXPECT_EQ (image.getPixelAt (hx, 9), tier::palette::text);
    EXPECT_GT (f.marked (image, 14, hx + 4, hx + 30), 0); // "E3"
    const auto faint = image.getPixelAt (hx, 50);
    EXPECT_GT (faint.getRed(), tier::palette::bg2.getRed());
    EXPECT_LT (faint.getRed(), tier::palette::text.getRed());
    EXPECT_EQ (f.marked (image, 37, 650, 850), 1); // the song position's line only
    // The song position at beat 10.5: 5/8 of the lane.
    EXPECT_EQ (image.getPixelAt ((int) (laneX + laneW * 0.625), 40), tier::palette::text);
}

TEST (GuideStrip, ClipNotesRepeatUnderTheCycleAndKeepAVisibleWidth)
{
    StripFixture f (false);
    f.view.pattern = {}; // 4 beats
    f.view.songBeat = 5.0; // the second bar of a two-bar clip
    auto& clip = f.view.guideClip;
    clip.lengthBeats = 8.0;
    const auto note = [] (double beat, double duration, int n)
    {
        tier::ClipNote c;
        c.beat = beat;
        c.duration = duration;
        c.note = n;
        c.velocity = 1.0f;
        return c;
    };
    // Two rows: 60 lowest, 62 highest, so the range is 58..64.
    clip.notes = { note (0.0, 1.0, 62), note (3.5, 1.0, 60), note (6.5, 0.001, 60) };
    const auto image = f.paint();

    // Row 60 lies (60 - 58) / 6 of the way up: top at 60 - 38 / 3 - 3.
    const int row60 = (int) (60.0 - 2.0 / 6.0 * 38.0 - 3.0) + 3;
    const int row62 = (int) (60.0 - 4.0 / 6.0 * 38.0 - 3.0) + 3;
    const juce::Colour lane = tier::palette::bg2;
    // The note started before the cycle is drawn from the lane's left edge to half a beat in.
    EXPECT_NE (image.getPixelAt (laneX + 20, row60), lane);
    EXPECT_EQ (image.getPixelAt (laneX + laneW / 8 + 10, row60), lane);
    // The note of the first bar does not show in the second.
    EXPECT_EQ (image.getPixelAt (laneX + 100, row62), lane);
    // The very short note at beat 6.5 is three pixels wide (four, partly, where it straddles).
    const int shortNote = f.marked (image, row60, laneX + laneW * 5 / 8 - 6, laneX + laneW * 5 / 8 + 8);
    EXPECT_GE (shortNote, 3);
    EXPECT_LE (shortNote, 4);
    // No hint while the clip has notes.
    EXPECT_EQ (f.marked (image, 37, 650, 850), 0);

    // Notes without a pitch all sit on row 60 of the range 57..63: the middle.
    clip.notes = { note (4.5, 1.0, 128), note (5.5, 1.0, 200) };
    const auto unpitched = f.paint();
    const int middle = (int) (60.0 - 3.0 / 6.0 * 38.0 - 3.0) + 3;
    EXPECT_NE (unpitched.getPixelAt (laneX + laneW / 8 + 20, middle), lane);
    EXPECT_NE (unpitched.getPixelAt (laneX + laneW * 3 / 8 + 20, middle), lane);
}

TEST (GuideStrip, TrackLevelInTheEffectOnlyAndTheHintNamesTheBuild)
{
    for (const bool instrument : { false, true })
    {
        StripFixture f (instrument);
        f.view.pattern = {};
        auto& level = f.processor.engine.telemetry().trackEnvelope;
        for (int cell = 13 * 48; cell < 14 * 48; ++cell) // beat 1 to 2 of the cycle before at full level
            level.cells[(size_t) cell].store (1.0f);
        level.newestStep.store (16.5 * 48.0);
        f.view.songBeat = 16.5; // beat 1.5 of the cycle is still to come: the one before shows
        auto image = f.paint();
        // The level column reaches 0.42 of the lane above and below the middle (y 37).
        const int x = laneX + laneW * 3 / 8;
        const bool drawn = image.getPixelAt (x, 37 - 24) != tier::palette::bg2;
        EXPECT_EQ (drawn, !instrument);
        EXPECT_EQ (image.getPixelAt (laneX + laneW * 5 / 8, 13), tier::palette::bg2); // silent beat 2.5
        EXPECT_TRUE (
            tier::GuideStrip::hintText (instrument)
                .startsWith (instrument ? "The tiers follow the MIDI notes" : "The tiers follow your track's"));
        level.clear();

        // A file dragged over the strip: an accent frame round it.
        f.view.dropTarget = -1;
        image = f.paint();
        EXPECT_EQ (image.getPixelAt (544, 1).getRed(), tier::palette::accent.getRed());
        f.view.dropTarget = 2;
        image = f.paint();
        EXPECT_EQ (image.getPixelAt (544, 1), tier::palette::bg1);
    }
}

TEST (HitPlacement, AHitAHairBeforeAViewBelongsToItAtItsLeftEdge)
{
    struct Case
    {
        double beat;
        std::optional<double> offset; // from the view's start, which is beat 8 for 4 beats
    };
    const Case cases[] = {
        { 8.0, 0.0 },
        { 8.0 - 0.004, 0.0 }, // 2 ms early at 120 BPM
        { 8.0 - tier::earlyHitBeats, 0.0 }, // the margin itself
        { 8.0 - 0.04, std::nullopt }, // a little more than a 128th early: the view before
        { 7.75, std::nullopt }, // a sixteenth's pickup
        { 9.5, 1.5 },
        { 11.96, 3.96 }, // a 128th before the next view and a little more
        { 12.0 - 0.004, std::nullopt }, // the next view's early downbeat
        { 12.0, std::nullopt },
    };
    for (const auto& c : cases)
    {
        const auto offset = tier::hitOffsetInView (c.beat, 8.0, 4.0);
        ASSERT_EQ (offset.has_value(), c.offset.has_value()) << c.beat;
        if (offset)
        {
            EXPECT_NEAR (*offset, *c.offset, 1.0e-12) << c.beat;
        }
    }
    EXPECT_FALSE (tier::hitOffsetInView (std::nan (""), 8.0, 4.0));
}

// A downbeat heard a hair early (the onset sits at the start of its rise, the drummer pushes) is
// the cycle's first hit, drawn at its left edge; one that early before the next cycle is not
// drawn at the right edge, and a pickup a sixteenth before the cycle stays out of it.
TEST (GuideStrip, AHitJustBeforeTheCycleStartsIsDrawnAsItsFirst)
{
    StripFixture f (false);
    f.view.pattern = {}; // one bar of 16ths: 4 beats
    f.view.songBeat = 10.5; // the cycle from beat 8 to 12
    f.view.playing = true;

    f.view.hits = { guideHit (8.0 - 0.004, 255) }; // 2 ms early at 120 BPM
    auto image = f.paint();
    EXPECT_EQ (image.getPixelAt (laneX + 1, 8), tier::palette::text); // the marker's top, beside the bar line
    EXPECT_EQ (f.marked (image, 37, 650, 850), 1); // no hint: the hit counts; the song position's line

    f.view.hits = { guideHit (12.0 - 0.004, 255), guideHit (8.0 - 0.25, 255) };
    image = f.paint();
    for (const int x : { laneX + 1, laneX + laneW - 2 })
        EXPECT_EQ (image.getPixelAt (x, 8), tier::palette::bg2) << x;
    EXPECT_GT (f.marked (image, 37, 400, 900), 40); // the hint: no hit of this cycle
}

TEST (GuideStrip, NamesOfHitsHeardTogetherStackInsteadOfOverwritingEachOther)
{
    StripFixture f (false);
    f.view.pattern = {};
    f.view.songBeat = 10.5;
    f.view.playing = true;
    const int hx = laneX + laneW * 3 / 8; // beat 9.5
    const auto secondLine = [&f, hx] (const juce::Image& image)
    {
        int n = 0;
        for (int y = 22; y < 31; ++y)
            n += f.marked (image, y, hx + 4, hx + 34);
        return n;
    };

    f.view.hits = { guideHit (9.5, 36) };
    EXPECT_EQ (secondLine (f.paint()), 0); // one name, one line

    // A kick and a hat on the same beat: "C1" on the first line, "F#1" on the next.
    f.view.hits = { guideHit (9.5, 36), guideHit (9.5, 42) };
    const auto image = f.paint();
    EXPECT_GT (f.marked (image, 14, hx + 4, hx + 34), 0);
    EXPECT_GT (secondLine (image), 0);
}

// Each pass of a host loop lists the loop's hits again, a sample or so from where the last pass
// heard them. The strip draws such a hit once: one name, and a line no brighter than a single
// hit's. Another note on the same beat, and the same note a 64th later, are hits of their own.
TEST (GuideStrip, AHitHeardAgainOnEveryLoopPassIsDrawnOnce)
{
    StripFixture f (false);
    f.view.pattern = {};
    f.view.songBeat = 10.5;
    f.view.playing = true;
    const int hx = laneX + laneW * 3 / 8; // beat 9.5
    const auto linesBelowTheFirst = [&f, hx] (const juce::Image& image)
    {
        int n = 0;
        for (int y = 22; y < 60; ++y)
            n += f.marked (image, y, hx + 4, hx + 34);
        return n;
    };
    const double sample = 1.0 / 24000.0;

    f.view.hits = { guideHit (9.5, 42) };
    const auto once = f.paint();
    ASSERT_GT (f.marked (once, 14, hx + 4, hx + 34), 0); // "F#1"
    ASSERT_EQ (linesBelowTheFirst (once), 0);

    f.view.hits
        = { guideHit (9.5, 42), guideHit (9.5 + sample, 42), guideHit (9.5 - 2.0 * sample, 42), guideHit (9.5, 42) };
    const auto fourPasses = f.paint();
    EXPECT_EQ (linesBelowTheFirst (fourPasses), 0);
    EXPECT_EQ (fourPasses.getPixelAt (hx, 50), once.getPixelAt (hx, 50)); // the faint line
    for (int y = 0; y < once.getHeight(); ++y)
        for (int x = hx - 8; x < hx + 40; ++x)
            ASSERT_EQ (fourPasses.getPixelAt (x, y), once.getPixelAt (x, y)) << x << ", " << y;

    // A kick on the same beat still takes the next line, heard on every pass as well.
    f.view.hits = { guideHit (9.5, 42), guideHit (9.5, 36), guideHit (9.5, 42), guideHit (9.5 + sample, 36) };
    auto image = f.paint();
    int second = 0, third = 0;
    for (int y = 22; y < 31; ++y)
        second += f.marked (image, y, hx + 4, hx + 34);
    for (int y = 34; y < 43; ++y)
        third += f.marked (image, y, hx + 4, hx + 34);
    EXPECT_GT (second, 0);
    EXPECT_EQ (third, 0);

    // The same note a 64th later (a flam's second stroke, 14 pixels on) keeps its own triangle.
    const int later = (int) (laneX + laneW * (1.5 + 1.0 / 16.0) / 4.0);
    f.view.hits = { guideHit (9.5, 42), guideHit (9.5 + 1.0 / 16.0, 42) };
    image = f.paint();
    EXPECT_EQ (image.getPixelAt (later, 9), tier::palette::text);
}

// An audio guide clip whose file was not found still leads with its notes, but is not heard: the
// lane names it in red as a tier row names its own missing sample. Nothing else is named missing.
TEST (GuideStrip, AnAudioGuideWhoseFileWasNotFoundIsNamedMissingInRed)
{
    StripFixture f (true);
    f.view.pattern = {};
    tier::ClipNote note;
    note.beat = 1.0;
    note.duration = 0.25;
    note.note = 128;
    f.view.guideClip.notes = { note };

    tier::TierSlot missing;
    missing.kind = 1;
    missing.name = "loop";
    missing.path = "/offline/drive/loop.wav";
    auto found = missing;
    found.sample = std::make_shared<tier::SampleData>();
    found.path = {};
    auto loading = missing;
    loading.loading = true;
    auto unnamed = missing;
    unnamed.path = {};

    struct Case
    {
        const char* name;
        tier::TierSlot guide;
        const char* text;
    };
    const Case cases[] = {
        { "missing", missing, "MISSING: loop.wav" },
        { "found", found, "" },
        { "loading again", loading, "" },
        { "no path kept", unnamed, "" },
        { "a MIDI clip", tier::TierSlot {}, "" },
    };
    const auto redPixels = [] (const juce::Image& image)
    {
        int n = 0;
        for (int y = 44; y < 68; ++y)
            for (int x = laneX; x < laneX + 300; ++x)
            {
                const auto p = image.getPixelAt (x, y);
                n += p.getRed() > 180 && p.getGreen() < 110 && p.getBlue() < 110;
            }
        return n;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        f.view.tiers[(size_t) tier::guideSlot] = c.guide;
        EXPECT_EQ (tier::GuideStrip::missingText (c.guide), juce::String (c.text));
        const int red = redPixels (f.paint());
        if (*c.text != 0)
            EXPECT_GT (red, 60);
        else
            EXPECT_EQ (red, 0);
    }
    // The same words a tier row uses for its own missing sample.
    EXPECT_EQ (tier::GuideStrip::missingText (missing), tier::TierRow::sourceText (missing));
}
