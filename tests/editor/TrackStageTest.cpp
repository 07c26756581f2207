#include "WidgetHarness.h"
#include "support/ConfigFolderTest.h"

#include "editor/TierEditor.h"
#include "editor/stage/FillChoices.h"
#include "editor/stage/TrackStage.h"
#include "processor/TierProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <tuple>

using tier::test::menuItems;
using tier::test::Mouse;
using tier::test::openMenu;
using tier::test::pump;

namespace
{
constexpr int stageW = 1088, stageH = 400; // the stage's size in the window

/** A host transport at a fixed position, meter and play state. */
class FixedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { numerator, denominator });
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        return info;
    }

    double ppq = 0.0;
    int numerator = 4, denominator = 4;
    bool playing = true;
};

/** One effect processor with its window on the virtual desktop, on the page given. */
class StageFixture
{
public:
    explicit StageFixture (int page)
        : processor (true, false, false)
        , editor (open (processor, page, head))
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
        tick();
    }
    static tier::TierEditor* open (tier::TierProcessor& p, int page, juce::AudioPlayHead& head)
    {
        tier::TierProcessor::setEditorFactory (&tier::createTierEditor);
        p.prepareToPlay (48000.0, 512);
        p.setParameterValue ("mode", (float) page);
        p.setPlayHead (&head);
        return dynamic_cast<tier::TierEditor*> (p.createEditorIfNeeded());
    }
    ~StageFixture()
    {
        processor.setPlayHead (nullptr);
        if (editor != nullptr)
        {
            editor->removeFromDesktop();
            processor.editorBeingDeleted (editor.get());
        }
        editor.reset();
        tier::TierProcessor::setEditorFactory (nullptr);
    }

    /** At least two refreshes of the window. */
    void tick() { tier::test::pumpUntilRefreshed (editor.get(), 80); }

    /** One silent block at song position ppq in the meter given, then the window's refresh. */
    void playAt (double ppq, int numerator = 4, int denominator = 4, bool playing = true)
    {
        head.ppq = ppq;
        head.numerator = numerator;
        head.denominator = denominator;
        head.playing = playing;
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        processor.serviceNonRealtime();
        tick();
    }

    /** Plays from song beat `from` to `to` in 4/4 at 120 BPM, each block's track at the level
        `levelAt` gives for the beat it starts on, then refreshes the window. */
    template <typename LevelAt> void playThrough (double from, double to, LevelAt levelAt)
    {
        head.numerator = head.denominator = 4;
        head.playing = true;
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (head.ppq = from; head.ppq < to; head.ppq += 512.0 / 24000.0)
        {
            const float level = levelAt (head.ppq);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), level, 512);
            processor.processBlock (buffer, midi);
            processor.serviceNonRealtime();
        }
        tick();
    }

    void setProgram (const tier::FillProgram& program)
    {
        processor.editPattern ([program] (tier::Pattern&, auto&, tier::FillProgram& f) { f = program; }, false);
        tick();
    }

    juce::Image snapshot() { return stage().createComponentSnapshot (stage().getLocalBounds(), true, 1.0f); }
    tier::TrackStage& stage() { return editor->stage; }
    tier::FillProgram modelFill()
    {
        return processor.store.read ([] (const tier::Model& m) { return m.fillProgram; });
    }
    juce::UndoManager& undo() { return processor.store.undoManager(); }

    juce::ScopedJuceInitialiser_GUI juce;
    FixedPlayHead head;
    tier::TierProcessor processor;
    std::unique_ptr<tier::TierEditor> editor;
    Mouse mouse { *editor };
};

class TrackStageTest : public tier::test::ConfigFolderTest
{
protected:
    /** The titles of the ticked items. A long menu is laid out in columns, and its accessibility
        children come in screen order, so items are found by their titles. */
    static juce::StringArray tickedTitles (const std::vector<juce::AccessibilityHandler*>& items)
    {
        juce::StringArray titles;
        for (auto* item : items)
            if (item->getCurrentState().isChecked())
                titles.add (item->getTitle());
        return titles;
    }

    static bool choose (const std::vector<juce::AccessibilityHandler*>& items, const juce::String& title)
    {
        for (auto* item : items)
            if (item->getTitle() == title)
                return item->getActions().invoke (juce::AccessibilityActionType::press);
        return false;
    }
};

tier::FillProgram programOf (std::initializer_list<tier::FillSegment> segments)
{
    tier::FillProgram p;
    p.count = (std::int32_t) segments.size();
    int i = 0;
    for (const auto& s : segments)
        p.segments[(size_t) i++] = s;
    return p;
}

/** Accent over the stage's dark greys reads blue; the faint grey and the cells do not. */
bool accentAt (const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt (x, y);
    return (int) c.getBlue() - (int) c.getRed() > 50;
}

/** The song beat under stage x in a FILL picture. */
double beatAtX (const tier::TrackStage::FillPicture& pic, double x)
{
    const auto frame = tier::TrackStage::Frame::of (stageW, stageH);
    return pic.cycleStart + (x - 14.0) / frame.ww * pic.cycleBeats;
}
} // namespace

//==================================================================================================
TEST (FillChoices, EveryRowIsADistinctEngineEffectAndLookupsToleratePrintedValues)
{
    std::set<std::tuple<int, float, float>> seen;
    int separators = 0;
    const auto& rows = tier::fillChoices();
    for (size_t i = 0; i < rows.size(); ++i)
    {
        EXPECT_LE (rows[i].op, 11) << rows[i].name;
        EXPECT_TRUE (seen.insert ({ rows[i].op, rows[i].a, rows[i].b }).second) << rows[i].name;
        EXPECT_EQ (tier::fillChoiceIdOf ({ rows[i].op, rows[i].a, rows[i].b }), (int) i + 1) << rows[i].name;
        separators += i > 0 && rows[i - 1].op != rows[i].op ? 1 : 0;
    }
    EXPECT_EQ (separators, 11); // twelve groups, one per effect

    struct Case
    {
        tier::FillSegment segment;
        const char* text;
    };
    const Case cases[] = {
        { { 1, 1.0004f, -0.9995f }, "Stutter 1/16 falling" }, // within 0.001 of the row
        { { 1, 1.002f, 0.0f }, "STUTTER" }, // no row: the effect's short name
        { { 9, 300.0f, 0.5f }, "FILTER" },
        { { 10, 0.0f, 0.0f }, "Half time" },
        { { 12, 0.0f, 0.0f }, "?" },
        { { 255, 1.0f, 1.0f }, "?" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tier::fillSegmentText (c.segment), juce::String::fromUTF8 (c.text)) << c.text;
}

//==================================================================================================
// The FILL page counts the host's bars as the fill scheduling does: each fill cell, read back as a
// song position, is the segment the engine plays there, and left of the fill the engine is dry.
TEST (TrackStageFill, CycleAndFillFollowTheHostBarAsTheSchedulingDoes)
{
    struct Case
    {
        const char* meter;
        double beatsPerBar;
        int bars;
        float fillBeats;
        int fillLengthBars; // 0: the fill is fillBeats quarter notes
        double beat;
        double cycleStart, cycleBeats;
        double fillFraction; // where in the cycle the fill starts
        double barPhase = 0.0; // where the host's bars fall (after a meter change in the song)
    };
    const Case cases[] = {
        { "4/4", 4.0, 1, 1.0f, 0, 5.3, 4.0, 4.0, 3.0 / 4.0 },
        { "3/4", 3.0, 1, 1.0f, 0, 5.3, 3.0, 3.0, 2.0 / 3.0 },
        { "3/4", 3.0, 2, 2.0f, 0, 13.0, 12.0, 6.0, 4.0 / 6.0 },
        { "6/8", 3.0, 2, 2.0f, 0, 7.0, 6.0, 6.0, 4.0 / 6.0 },
        { "7/8", 3.5, 2, 0.0f, 1, 7.2, 7.0, 7.0, 0.5 },
        { "7/8", 3.5, 1, 0.0f, 4, 1.0, 0.0, 3.5, 0.0 },
        { "3/4", 3.0, 4, 0.0f, 2, 13.0, 12.0, 12.0, 0.5 },
        { "4/4", 4.0, 4, 0.0f, 1, 17.0, 16.0, 16.0, 0.75 },
        // Four bars of 4/4, then the host's bars from beat 16.
        { "3/4 from 16", 3.0, 1, 1.0f, 0, 20.5, 19.0, 3.0, 2.0 / 3.0, 1.0 },
        { "7/8 from 16", 3.5, 2, 0.0f, 1, 20.5, 16.0, 7.0, 0.5, 2.0 },
        { "5/4 from 16", 5.0, 1, 2.0f, 0, 20.5, 16.0, 5.0, 3.0 / 5.0, 1.0 },
    };
    const auto frame = tier::TrackStage::Frame::of (stageW, stageH);
    const auto program = programOf ({ { 1, 1.0f, 0.0f }, { 0, 0.0f, 0.0f }, { 7, 0.0f, 0.0f } });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.meter << ", " << c.bars << " bars, fill " << c.fillBeats << " beats "
                                         << c.fillLengthBars << " bars");
        tier::BlockParams params;
        params.fillBars = c.bars;
        params.fillBeats = c.fillBeats;
        params.fillLengthBars = c.fillLengthBars;
        params.fillAmount = 1.0f;
        const auto pic
            = tier::TrackStage::fillPicture (frame, c.beat, true, c.beatsPerBar, params, program, c.barPhase);

        EXPECT_DOUBLE_EQ (pic.cycleStart, c.cycleStart);
        EXPECT_DOUBLE_EQ (pic.cycleBeats, c.cycleBeats);
        ASSERT_EQ (pic.bars.size(), (size_t) c.bars);
        EXPECT_NEAR (pic.bars.back().area.getRight(), 14.0f + 1060.0f - 2.0f, 0.01f);
        ASSERT_EQ (pic.fills.size(), 3u);
        EXPECT_NEAR (pic.fills[0].area.getX(), 14.0 + c.fillFraction * 1060.0 + 1.0, 0.01);
        EXPECT_NEAR (pic.fills.back().area.getRight(), 14.0f + 1060.0f - 1.0f, 0.01f);
        EXPECT_NEAR (pic.playheadX, std::floor (14.0 + (c.beat - c.cycleStart) / c.cycleBeats * 1060.0), 0.01);

        for (const auto& cell : pic.fills)
        {
            const auto at = tier::fillPositionAt (beatAtX (pic, cell.area.getCentreX()), c.beatsPerBar, params, program,
                                                  c.barPhase);
            EXPECT_EQ (at.index, cell.index);
            EXPECT_EQ (cell.lit, at.segment.op != 0) << cell.index;
        }
        if (c.fillFraction > 0.0)
        {
            EXPECT_EQ (tier::fillPositionAt (beatAtX (pic, pic.fills[0].area.getX() - 4.0), c.beatsPerBar, params,
                                             program, c.barPhase)
                           .index,
                       -1);
        }
    }

    // Stopped: no playhead; a count below one shows one segment.
    tier::BlockParams params;
    auto empty = program;
    empty.count = 0;
    const auto stopped = tier::TrackStage::fillPicture (frame, 2.0, false, 4.0, params, empty);
    EXPECT_LT (stopped.playheadX, 0.0f);
    EXPECT_EQ (stopped.fills.size(), 1u);
    EXPECT_EQ (stopped.program.size(), 1u);
}

TEST (TrackStageFill, WholeLoopMarksTheBeatsTheSchedulingFills)
{
    const auto frame = tier::TrackStage::Frame::of (stageW, stageH);
    const auto program = programOf ({ { 1, 1.0f, 0.0f }, { 7, 0.0f, 0.0f } });
    tier::BlockParams params;
    params.fillAll = true;
    params.fillBars = 2;

    const auto litBeats = [&] (double beat, double beatsPerBar)
    {
        const auto pic = tier::TrackStage::fillPicture (frame, beat, true, beatsPerBar, params, program);
        std::vector<bool> lit;
        for (const auto& cell : pic.fills)
        {
            // Asked of the engine at the beat's start, not where the picture asked.
            const double start = pic.cycleStart + cell.index;
            EXPECT_EQ (cell.lit, tier::fillPositionAt (start + 0.01, beatsPerBar, params, program).index >= 0);
            lit.push_back (cell.lit);
        }
        return lit;
    };

    params.fillAmount = 0.0f;
    for (bool lit : litBeats (0.0, 4.0))
        EXPECT_FALSE (lit);
    params.fillAmount = 1.0f;
    for (bool lit : litBeats (0.0, 4.0))
        EXPECT_TRUE (lit);

    params.fillAmount = 0.5f;
    const auto first = litBeats (1.0, 4.0);
    EXPECT_EQ (first.size(), 8u);
    EXPECT_NE (first, litBeats (9.0, 4.0)); // the next cycle
    params.seed = 7;
    EXPECT_NE (first, litBeats (1.0, 4.0));

    // Two bars of 7/8 are seven whole beats; the last beat of a one-bar cycle is half a beat wide.
    EXPECT_EQ (litBeats (0.0, 3.5).size(), 7u);
    params.fillBars = 1;
    const auto pic = tier::TrackStage::fillPicture (frame, 0.0, true, 3.5, params, program);
    ASSERT_EQ (pic.fills.size(), 4u);
    EXPECT_NEAR (pic.fills[3].area.getWidth(), 0.5f * 1060.0f / 3.5f - 3.0f, 0.01f);
}

TEST (TrackStageFill, ProgramStripHitsItsCellsOnly)
{
    // The standard stage: the strip is 54 high at y 334, its cells from x 88 to 1074.
    struct Case
    {
        int x, y, count, index;
    };
    const Case cases[] = {
        { 88, 340, 4, 0 },       { 87, 340, 4, -1 }, // the PROGRAM label
        { 88 + 246, 340, 4, 0 }, { 88 + 247, 340, 4, 1 }, { 1073, 387, 4, 3 }, // right of the last cell
        { 1074, 360, 4, -1 },    { 500, 333, 4, -1 },     { 500, 388, 4, -1 },
        { 500, 360, 0, 0 },      { 1000, 360, 16, 14 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tier::TrackStage::programCellAt ({ c.x, c.y }, stageW, stageH, c.count), c.index)
            << c.x << "," << c.y << " of " << c.count;
}

//==================================================================================================
TEST_F (TrackStageTest, StageShowsOnRollAndFillOnlyAtItsPlace)
{
    StageFixture w (0);
    EXPECT_FALSE (w.stage().isVisible());
    w.processor.setParameterValue ("mode", 1.0f);
    w.tick();
    EXPECT_TRUE (w.stage().isShowing());
    EXPECT_EQ (w.stage().page, 1);
    EXPECT_EQ (w.stage().getBounds(), juce::Rectangle<int> (16, 92, 1088, 400));
    w.processor.setParameterValue ("mode", 2.0f);
    w.tick();
    EXPECT_EQ (w.stage().page, 2);
    w.editor->settingsButton.onClick();
    EXPECT_FALSE (w.stage().isVisible());
    w.editor->settingsButton.onClick();
    EXPECT_TRUE (w.stage().isVisible());
}

TEST_F (TrackStageTest, FillMenuWritesTheChosenEffectIntoTheClickedSegmentAsOneUndoStep)
{
    StageFixture w (2);
    const auto before = programOf ({ { 1, 4.0f, 0.0f }, { 0, 0.0f, 0.0f }, { 3, 0.0f, 12.0f }, { 8, 1.5f, 0.0f } });
    w.setProgram (before);
    w.undo().clearUndoHistory();

    // A click on the third cell of the program strip (cells are 246.5 wide from x 88).
    w.mouse.click (w.stage(), { 88 + 2 * 246 + 100, 360 });
    pump (20);
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    auto items = menuItems (*menu);
    ASSERT_EQ (items.size(), 41u);
    juce::StringArray titles;
    for (auto* item : items)
        titles.add (item->getTitle());
    for (const auto& row : tier::fillChoices())
        EXPECT_TRUE (titles.contains (juce::String::fromUTF8 (row.name))) << row.name;
    EXPECT_EQ (tickedTitles (items), juce::StringArray ("Pitch rise +12"));
    ASSERT_TRUE (choose (items, "Tape stop"));
    pump (50);
    EXPECT_EQ (openMenu(), nullptr);

    auto fill = w.modelFill();
    EXPECT_EQ (fill.count, 4);
    EXPECT_EQ (fill.segments[2].op, 7);
    EXPECT_EQ (fill.segments[0].op, 1);
    EXPECT_EQ (fill.segments[3].op, 8);
    EXPECT_EQ (w.undo().getUndoDescriptions().joinIntoString ("|"), "Edit pattern");
    w.tick();
    EXPECT_EQ (w.editor->currentView().fill.segments[2].op, 7);

    // Right of the last cell within the strip: the last segment, whose values no row has, so nothing ticks.
    w.mouse.wait (1000);
    w.mouse.click (w.stage(), { 1073, 387 });
    pump (20);
    menu = openMenu();
    ASSERT_NE (menu, nullptr);
    items = menuItems (*menu);
    EXPECT_TRUE (tickedTitles (items).isEmpty());
    ASSERT_TRUE (choose (items, "Glitch"));
    pump (50);
    fill = w.modelFill();
    EXPECT_EQ (fill.segments[3].op, 11);
    EXPECT_EQ (w.undo().getUndoDescriptions().joinIntoString ("|"), "Edit pattern|Edit pattern");

    // Dismissed: nothing changes.
    w.mouse.wait (1000);
    w.mouse.click (w.stage(), { 200, 360 });
    pump (20);
    ASSERT_NE (openMenu(), nullptr);
    juce::PopupMenu::dismissAllActiveMenus();
    pump (50);
    EXPECT_EQ (w.modelFill().segments[0].op, 1);
    EXPECT_EQ (w.undo().getUndoDescriptions().joinIntoString ("|"), "Edit pattern|Edit pattern");

    w.undo().undo();
    w.undo().undo();
    fill = w.modelFill();
    EXPECT_EQ (fill.segments[2].op, 3);
    EXPECT_EQ (fill.segments[3].op, 8);
    EXPECT_FLOAT_EQ (fill.segments[3].a, 1.5f);
}

TEST_F (TrackStageTest, ClicksOffTheStripOrOnTheRollPageOpenNoMenu)
{
    StageFixture w (2);
    for (auto at : { juce::Point<int> (40, 360), juce::Point<int> (500, 200), juce::Point<int> (500, 50),
                     juce::Point<int> (1080, 360) })
    {
        w.mouse.wait (1000);
        w.mouse.click (w.stage(), at);
        pump (20);
        EXPECT_EQ (openMenu(), nullptr) << at.toString();
    }
    w.processor.setParameterValue ("mode", 1.0f);
    w.tick();
    w.mouse.wait (1000);
    w.mouse.click (w.stage(), { 200, 360 });
    pump (20);
    EXPECT_EQ (openMenu(), nullptr);
}

TEST_F (TrackStageTest, AChoiceMadeAfterTheWindowClosedChangesNothing)
{
    StageFixture w (2);
    w.setProgram (programOf ({ { 1, 4.0f, 0.0f }, { 0, 0.0f, 0.0f } }));
    w.mouse.click (w.stage(), { 200, 360 });
    pump (20);
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    auto items = menuItems (*menu);
    ASSERT_EQ (items.size(), 41u);

    w.editor->removeFromDesktop();
    w.processor.editorBeingDeleted (w.editor.get());
    w.editor.reset();
    auto* still = openMenu();
    ASSERT_NE (still, nullptr);
    ASSERT_TRUE (choose (menuItems (*still), "Tape stop"));
    pump (50);
    EXPECT_EQ (w.modelFill().segments[0].op, 1);
    juce::PopupMenu::dismissAllActiveMenus();
    pump (20);
}

//==================================================================================================
// What the FILL page paints where, in the host's meter: the fill segments start where the engine's
// fill starts, and the cells left of it are the bar's plain grey.
TEST_F (TrackStageTest, FillPagePaintsTheFillAtTheEndOfTheHostBar)
{
    struct Case
    {
        int numerator, denominator;
        double ppq;
        double fillFraction; // of the 1-bar cycle, with a fill of 1 beat
    };
    const Case cases[] = {
        { 4, 4, 4.5, 3.0 / 4.0 },
        { 3, 4, 4.5, 2.0 / 3.0 },
        { 6, 8, 4.5, 2.0 / 3.0 },
        { 7, 8, 4.5, 2.5 / 3.5 },
    };
    StageFixture w (2);
    w.setProgram (programOf ({ { 1, 1.0f, 0.0f } }));
    w.processor.setParameterValue ("fillCycle", 0.0f); // 1 bar
    w.processor.setParameterValue ("fillLength", 0.0f); // 1 beat
    w.processor.setParameterValue ("fillAll", 0.0f);

    const int y = 134 + 184 - 10; // low in the segment cells, below their labels
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.numerator << "/" << c.denominator);
        w.playAt (c.ppq, c.numerator, c.denominator);
        EXPECT_DOUBLE_EQ (w.editor->currentView().beatsPerBar, c.numerator * 4.0 / c.denominator);
        const auto image = w.snapshot();
        const int x0 = (int) std::round (14.0 + c.fillFraction * 1060.0);
        EXPECT_TRUE (accentAt (image, x0 + 6, y));
        EXPECT_TRUE (accentAt (image, 1060, y));
        EXPECT_FALSE (accentAt (image, x0 - 6, y));
        EXPECT_FALSE (accentAt (image, 60, y));

        // The track view's lines: the bar line at the cycle's start is brighter than the line of
        // the first quarter note within the cycle, which is brighter than the empty track.
        const double cycleStart
            = std::floor (c.ppq / (c.numerator * 4.0 / c.denominator)) * c.numerator * 4.0 / c.denominator;
        const int beatX
            = (int) (14.0
                     + (std::floor (cycleStart) + 1.0 - cycleStart) / (c.numerator * 4.0 / c.denominator) * 1060.0);
        const float bar = image.getPixelAt (14, 40).getBrightness();
        const float beat = image.getPixelAt (beatX, 40).getBrightness();
        const float empty = image.getPixelAt (beatX + 20, 40).getBrightness();
        EXPECT_GT (bar, beat);
        EXPECT_GT (beat, empty);
    }

    // A fill of one bar in a cycle of two starts on the second bar's downbeat, halfway, in every
    // meter.
    w.processor.setParameterValue ("fillCycle", 1.0f); // 2 bars
    w.processor.setParameterValue ("fillLength", 2.0f); // 1 bar
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "1 bar of 2, " << c.numerator << "/" << c.denominator);
        w.playAt (c.ppq, c.numerator, c.denominator);
        const auto image = w.snapshot();
        EXPECT_TRUE (accentAt (image, 14 + 530 + 6, y));
        EXPECT_FALSE (accentAt (image, 14 + 530 - 6, y));
    }
}

// An 8-bar cycle is 32 beats: each bar of it shows its own audio, and a bar the song has not
// reached yet this time round shows what it held a cycle ago.
TEST_F (TrackStageTest, FillPageShowsEachBarOfALongCycleWithItsOwnAudio)
{
    StageFixture w (2);
    w.processor.setParameterValue ("fillCycle", 3.0f); // 8 bars
    w.processor.setParameterValue ("t1on", 0.0f); // only the track sounds
    // Bar 2 of each cycle is loud, every other bar silent; the song stops in the middle of bar 2
    // of the second cycle (beat 38).
    w.playThrough (0.0, 38.0,
                   [] (double beat) { return std::floor (std::fmod (beat, 32.0) / 4.0) == 1.0 ? 0.5f : 0.0f; });
    const auto image = w.snapshot();
    const auto drawnAt = [&image] (double beat)
    {
        const int x = (int) (14.0 + (beat - 32.0) / 32.0 * 1060.0);
        return image.getPixelAt (x, 12 + 45 - 15) != tier::palette::bg2;
    };
    for (double beat : { 36.5, 37.5 }) // played this time round
        EXPECT_TRUE (drawnAt (beat)) << beat;
    for (double beat : { 38.5, 39.5 }) // not yet: the previous cycle's bar 2
        EXPECT_TRUE (drawnAt (beat)) << beat;
    for (double beat : { 32.5, 35.5, 44.5, 52.5, 53.5, 55.5, 60.5 }) // bars 1, 4, 6 and 8
        EXPECT_FALSE (drawnAt (beat)) << beat;
}

TEST_F (TrackStageTest, RollPageLightsTheStepsTheEngineWouldPlay)
{
    StageFixture w (1);
    const auto cells = tier::TrackStage::rollCells (tier::TrackStage::Frame::of (stageW, stageH));
    const auto barTop = [&] (int s) { return (int) cells[(size_t) s].getBottom() - 4; };
    const auto middle = [&] (int s) { return (int) cells[(size_t) s].getCentreX(); };

    // Swing with ROLL at 0: only the one step of weight 1 (the last) is lit.
    w.processor.setParameterValue ("rollStyle", 1.0f);
    w.processor.setParameterValue ("roll", 0.0f);
    w.playAt (2.1);
    auto image = w.snapshot();
    EXPECT_TRUE (accentAt (image, middle (15), barTop (15)));
    for (int s : { 0, 1, 3, 14 })
        EXPECT_FALSE (accentAt (image, middle (s), barTop (s))) << s;

    // ROLL at 1: every step of weight above 0; the weight-0 steps keep a short unlit bar.
    w.processor.setParameterValue ("roll", 1.0f);
    w.playAt (2.1);
    image = w.snapshot();
    for (int s = 0; s < 16; ++s)
        EXPECT_EQ (accentAt (image, middle (s), barTop (s)), s % 4 != 0) << s;
    const auto weightZeroBar = image.getPixelAt (middle (4), (int) cells[4].getBottom() - 2);
    const auto emptyCell = image.getPixelAt (middle (4), (int) cells[4].getBottom() - 40);
    EXPECT_NE (weightZeroBar, emptyCell);

    // The current step (beat 2.1 of the bar: step 8) is lighter while playing, not when stopped.
    const auto cellTop = [&] (int s) { return (int) cells[(size_t) s].getY() + 30; };
    const float playingStep = image.getPixelAt (middle (8), cellTop (8)).getBrightness();
    const float otherStep = image.getPixelAt (middle (12), cellTop (12)).getBrightness();
    EXPECT_GT (playingStep, otherStep);
    w.playAt (2.1, 4, 4, false);
    image = w.snapshot();
    EXPECT_FLOAT_EQ (image.getPixelAt (middle (8), cellTop (8)).getBrightness(),
                     image.getPixelAt (middle (12), cellTop (12)).getBrightness());
}
