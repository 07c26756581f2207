/*
 * Pins down what a host sees of the plug-in's parameters: their order, ranges and defaults, the
 * texts they show and accept, and the notifications a change sends. Two hand-written tables, one
 * for the globals and one for a single tier, are expanded into the full list of 111 rows, which
 * the layout and cache tests walk by index. The text tests go from a value in the parameter's own
 * range to the host's 0 to 1 and on to text, or back again. The last tests write through the
 * processor and read the result from its getters and from listeners.
 */
#include "processor/ProcessorFixture.h"

#include "model/NumberText.h"
#include "model/Parameters.h"
#include "processor/TierProcessor.h"
#include "support/GermanLocale.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
using tier::param::Kind;
using tier::param::TextFormat;

/** One row of the expected parameter table: what a host must see, written out independently of
    the parameter table the layout is made from, so that a wrong row there shows here. */
struct Expected
{
    const char* id;       // global ID, or the per-tier suffix
    const char* name;
    Kind kind;
    // Left at zero for choices and switches, whose ranges are not compared. An interval of 0 means
    // continuous and a skew of 1 means linear.
    float start, end, interval, skew; // float and int ranges
    float defaultValue;               // own range: an index for a choice, 0/1 for a switch
    // The position in this list is the parameter's value, so the order counts as much as the
    // words: 3 for fillCycle is "8 bars".
    std::vector<const char*> choices;
};

// The row order is part of the expectation, since the layout is compared index by index. There are
// 23 rows, a number the cache test relies on for its slot arithmetic; a row added or removed here
// shifts every tier parameter.
const std::vector<Expected>& globals()
{
    static const std::vector<Expected> rows {
        { "mode", "Page", Kind::choice, 0, 0, 0, 0, 0, { "TIERS", "ROLL", "FILL" } },
        { "mix", "Tiers", Kind::floating, 0, 1, 0, 1, 1, {} },
        { "dry", "Track", Kind::floating, 0, 1, 0, 1, 1, {} },
        { "output", "Output", Kind::floating, -24, 6, 0.1f, 1, 0, {} },
        { "sense", "Hit sensitivity", Kind::floating, 0, 1, 0, 1, 0.6f, {} },
        { "swing", "Swing", Kind::floating, 0, 0.5f, 0, 1, 0, {} },
        { "width", "Width", Kind::floating, 0, 1, 0, 1, 0.6f, {} },
        { "guide", "Guide", Kind::choice, 0, 0, 0, 0, 0, { "Auto", "Track", "MIDI in", "Clip", "Sidechain" } },
        { "guideHear", "Hear guide clip", Kind::toggle, 0, 0, 0, 0, 1, {} },
        { "guideLevel", "Guide clip level", Kind::floating, -36, 6, 0.1f, 1, -6, {} },
        { "keyRoot",
          "Key",
          Kind::choice,
          0,
          0,
          0,
          0,
          0,
          { "Auto", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
        { "scale",
          "Scale",
          Kind::choice,
          0,
          0,
          0,
          0,
          0,
          { "Auto", "Minor", "Major", "Dorian", "Phrygian", "Harm. minor", "Penta minor" } },
        { "roll", "Roll", Kind::floating, 0, 1, 0, 1, 0.5f, {} },
        { "rollStyle", "Roll style", Kind::choice, 0, 0, 0, 0, 0, { "Tight", "Swing", "Hypnotic" } },
        { "rollTone", "Ghost tone", Kind::floating, 0, 1, 0, 1, 0.45f, {} },
        { "rollPitch", "Ghost pitch", Kind::floating, -12, 12, 1, 1, 0, {} },
        { "rollDecay", "Ghost decay", Kind::floating, 0, 1, 0, 1, 0.5f, {} },
        { "humanize", "Humanize", Kind::floating, 0, 1, 0, 1, 0.3f, {} },
        { "fillAmount", "Fill amount", Kind::floating, 0, 1, 0, 1, 1, {} },
        { "fillCycle", "Every", Kind::choice, 0, 0, 0, 0, 3, { "1 bar", "2 bars", "4 bars", "8 bars", "16 bars" } },
        { "fillLength",
          "Fill length",
          Kind::choice,
          0,
          0,
          0,
          0,
          2,
          { "1 beat", "2 beats", "1 bar", "2 bars", "4 bars" } },
        { "fillAll", "Whole loop", Kind::toggle, 0, 0, 0, 0, 0, {} },
        { "seed", "Variation", Kind::integer, 1, 999, 1, 1, 1, {} },
    };
    return rows;
}

// 22 rows that hold for all four tiers, with the ID suffix and the name still without a tier
// number. Only the default of "on" differs between tiers, and it is set while the rows are
// expanded.
const std::vector<Expected>& perTier()
{
    static const std::vector<Expected> rows {
        { "on", "On", Kind::toggle, 0, 0, 0, 0, 0, {} }, // tier 1 defaults to on, see below
        { "level", "Level", Kind::floating, -60, 12, 0.1f, 2.2f, -6, {} },
        { "pan", "Pan", Kind::floating, -1, 1, 0.01f, 1, 0, {} },
        { "pitch", "Pitch", Kind::floating, -24, 24, 1, 1, 0, {} },
        { "fine", "Fine", Kind::floating, -100, 100, 1, 1, 0, {} },
        { "attack", "Attack", Kind::floating, 0.5f, 500, 0.1f, 0.35f, 2, {} },
        { "release", "Release", Kind::floating, 2, 2000, 1, 0.35f, 40, {} },
        { "length", "Length", Kind::floating, 0.05f, 1, 0, 1, 1, {} },
        { "tone", "Tone", Kind::floating, -1, 1, 0.01f, 1, 0, {} },
        { "start", "Start", Kind::floating, 0, 1, 0, 1, 0, {} },
        { "tune", "Tune", Kind::floating, 0, 1, 0, 1, 0.5f, {} },
        { "formant", "Formant", Kind::floating, -12, 12, 0.1f, 1, 0, {} },
        { "glide", "Glide", Kind::floating, 0, 500, 0.1f, 0.4f, 0, {} },
        { "trig",
          "Rhythm from",
          Kind::choice,
          0,
          0,
          0,
          0,
          1,
          { "Free", "Guide", "Pattern", "Pattern on hits", "Pattern in gaps" } },
        { "notes", "Follow notes", Kind::toggle, 0, 0, 0, 0, 0, {} },
        { "play", "Play", Kind::choice, 0, 0, 0, 0, 0, { "Auto", "Gate", "Chop", "Hit" } },
        { "warp", "Warp", Kind::choice, 0, 0, 0, 0, 0, { "Auto", "Repitch", "Beats", "Tones", "Complex", "Slice" } },
        { "order", "Chop order", Kind::choice, 0, 0, 0, 0, 0, { "In order", "Song position", "By note", "Random" } },
        { "band", "Hits", Kind::choice, 0, 0, 0, 0, 0, { "Any", "Low (kick)", "Mid (snare)", "High (hat)" } },
        { "fold", "Nearest octave", Kind::toggle, 0, 0, 0, 0, 0, {} },
        { "reverse", "Reverse", Kind::toggle, 0, 0, 0, 0, 0, {} },
        { "key", "Key match", Kind::toggle, 0, 0, 0, 0, 0, {} },
    };
    return rows;
}

// The id and name here are the full ones a host sees, while want keeps the table's row, where a
// tier parameter still has its bare suffix.
struct Row
{
    juce::String id, name;
    Expected want;
};

/** The whole layout as a host must see it: the globals, then tiers 1 to 4. */
std::vector<Row> expectedLayout()
{
    std::vector<Row> rows;
    for (const auto& g : globals())
        rows.push_back ({ g.id, g.name, g });
    // Each row is taken by value because its default may be changed below; a reference could not
    // be, as the table is const and shared by all tiers.
    for (int k = 0; k < 4; ++k)
        for (auto t : perTier())
        {
            if (juce::String (t.id) == "on")
                t.defaultValue = k == 0 ? 1.0f : 0.0f;
            // Tiers count from 0 in the code and from 1 in what the host sees: k = 1 with "level"
            // gives "t2level" and "T2 Level".
            rows.push_back ({ "t" + juce::String (k + 1) + t.id, "T" + juce::String (k + 1) + " " + t.name, t });
        }
    return rows;
}

// Adds nothing to the shared fixture; it gives these tests their own suite name.
class ParametersTest : public tiertest::ProcessorFixture
{
};
} // namespace

// Hosts store automation by parameter, so an ID, a range or a choice order that changes here would
// alter how existing projects play.
TEST_F (ParametersTest, LayoutMatchesTheTableInOrderWithRangesDefaultsAndChoices)
{
    tier::TierProcessor processor (false, false);
    const auto expected = expectedLayout();
    const auto& params = processor.getParameters();
    // 23 globals and four tiers of 22 make 111. Both sizes are asserted first because the loop
    // indexes expected without a bounds check.
    ASSERT_EQ (params.size(), 111);
    ASSERT_EQ ((int) expected.size(), 111);

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& e = expected[(size_t) i];
        SCOPED_TRACE (e.id.toStdString());
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), e.id);
        // The argument is the longest name the caller accepts; 100 is more than any name in the
        // tables needs, so none is cut.
        EXPECT_EQ (p->getName (100), e.name);
        // The label stays empty because the unit is already in the value text, as in "-6.0 dB".
        EXPECT_EQ (p->getLabel(), juce::String());
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ (p->getVersionHint(), 1);

        // The default arrives as 0 to 1 and is converted back through the range, skew included,
        // hence a small tolerance instead of equality.
        const auto& range = p->getNormalisableRange();
        // The default as the host sees it, back in the parameter's own range.
        EXPECT_NEAR (range.convertFrom0to1 (p->getDefaultValue()), e.want.defaultValue, 1e-4f);

        // The cast in each case checks the parameter's class as well, because a choice or a switch
        // could otherwise pass as a number with the same default.
        switch (e.want.kind)
        {
            case Kind::floating:
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                EXPECT_FLOAT_EQ (range.start, e.want.start);
                EXPECT_FLOAT_EQ (range.end, e.want.end);
                EXPECT_FLOAT_EQ (range.interval, e.want.interval);
                EXPECT_FLOAT_EQ (range.skew, e.want.skew);
                EXPECT_FALSE (range.symmetricSkew);
                break;
            // The interval and skew in the integer row are not compared, only its ends.
            case Kind::integer:
                ASSERT_NE (dynamic_cast<juce::AudioParameterInt*> (p), nullptr);
                EXPECT_FLOAT_EQ (range.start, e.want.start);
                EXPECT_FLOAT_EQ (range.end, e.want.end);
                break;
            case Kind::toggle:
                ASSERT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr);
                break;
            case Kind::choice:
            {
                auto* c = dynamic_cast<juce::AudioParameterChoice*> (p);
                ASSERT_NE (c, nullptr);
                // The count must match before the texts are compared, since the loop indexes the
                // expected list by the parameter's own count.
                ASSERT_EQ (c->choices.size(), (int) e.want.choices.size());
                for (int j = 0; j < c->choices.size(); ++j)
                    EXPECT_EQ (c->choices[j], juce::String (e.want.choices[(size_t) j]));
                break;
            }
        }
    }
}

// The cache is an array of raw value pointers read by position, so a wrong slot would silently
// hand one parameter's value to another. Comparing the pointers themselves catches a swap even
// where two parameters have equal values.
TEST_F (ParametersTest, CachedPointersPutTheTiersFirstAndTheGlobalsAfterThem)
{
    tier::TierProcessor processor (false, false);
    const auto expected = expectedLayout();

    // Globals first in the layout, but last in the cache: the cache puts the tiers first.
    for (int i = 0; i < 111; ++i)
    {
        const auto& id = expected[(size_t) i].id;
        // Layout index 0, "mode", belongs in slot 88 and index 22, "seed", in slot 110. Index 23,
        // "t1on", belongs in slot 0 and index 110, "t4key", in slot 87.
        const int slot = i < 23 ? 88 + i : i - 23;
        SCOPED_TRACE (id.toStdString());
        ASSERT_NE (processor.cachedParams[(size_t) slot], nullptr);
        EXPECT_EQ (processor.cachedParams[(size_t) slot], processor.parameters.getRawParameterValue (id));
    }
}

// The helpers take a tier index from 0 and write a number from 1, so index 3 gives "t4".
TEST_F (ParametersTest, IdsAndNamesOfTierParameters)
{
    EXPECT_EQ (tier::tierParamId (0, "on"), "t1on");
    EXPECT_EQ (tier::tierParamId (3, "key"), "t4key");
    EXPECT_EQ (tier::tierParamName (2, "Chop order"), "T3 Chop order");
    EXPECT_EQ (tier::tierParamName (0, "Level"), "T1 Level");
}

// Goes through the parameters themselves, so that it also shows each one is wired to the right
// format. The rounding is covered on its own in the next test.
TEST_F (ParametersTest, ValueTextsThroughTheHostFacingParameters)
{
    tier::TierProcessor processor (false, false);
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // The cases sit at the edges where a text changes form. A level of -59.9 still reads "-inf",
    // times lose their decimal from 10 ms up, and a pan that rounds to 0 reads "C". Swing runs
    // from 50% to 75% over its range of 0 to 0.5, so 0.25 is 62.5%, shown as 62%.
    const Case cases[] = {
        { "t1level", -60.0f, "-inf" }, { "t1level", -59.9f, "-inf" }, { "t1level", -6.0f, "-6.0 dB" },
        { "t1level", 12.0f, "12.0 dB" }, { "output", 0.0f, "0.0 dB" }, { "output", -0.1f, "-0.1 dB" },
        { "guideLevel", -36.0f, "-36.0 dB" },
        { "t2pan", -0.25f, "25 L" }, { "t2pan", 0.004f, "C" }, { "t2pan", 1.0f, "100 R" },
        { "t3tone", -0.3f, "LP 30" }, { "t3tone", 0.0f, "flat" }, { "t3tone", 0.5f, "HP 50" },
        { "swing", 0.0f, "50%" }, { "swing", 0.25f, "62%" }, { "swing", 0.5f, "75%" },
        { "t1attack", 2.0f, "2.0 ms" }, { "t1attack", 9.5f, "9.5 ms" }, { "t1attack", 10.0f, "10 ms" },
        { "t1attack", 500.0f, "500 ms" }, { "t4release", 40.0f, "40 ms" }, { "t1glide", 0.0f, "0.0 ms" },
        { "t1fine", 5.0f, "+5 ct" }, { "t1fine", 0.0f, "0 ct" }, { "t1fine", -5.0f, "-5 ct" },
        { "t1pitch", 12.0f, "+12 st" }, { "t1pitch", -7.0f, "-7 st" }, { "rollPitch", 0.0f, "0 st" },
        { "t1formant", 0.0f, "0.0 st" }, { "t1formant", 1.5f, "+1.5 st" }, { "t1formant", -2.3f, "-2.3 st" },
        { "mix", 0.125f, "12%" }, { "mix", 1.0f, "100%" }, { "t1length", 0.05f, "5%" }, { "t1tune", 0.5f, "50%" },
        { "mode", 1.0f, "ROLL" }, { "t1trig", 4.0f, "Pattern in gaps" }, { "keyRoot", 2.0f, "C#" },
        { "seed", 999.0f, "999" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " = " + std::to_string (c.value));
        auto* p = processor.parameters.getParameter (c.id);
        ASSERT_NE (p, nullptr);
        // getText expects the host's 0 to 1, so the value in the parameter's own range is
        // converted first.
        EXPECT_EQ (p->getText (p->convertTo0to1 (c.value), 0), juce::String (c.text));
    }

    // Switches read as the framework's own texts.
    auto* on = processor.parameters.getParameter ("t1on");
    // Only the difference is required, not the words, which are the framework's to choose.
    EXPECT_NE (on->getText (1.0f, 0), on->getText (0.0f, 0));
}

// This differs from tier::roundedText, which takes halves away from zero: 2.5 is "+2 st" here but
// "3" there. The two can't be exchanged without changing the texts a host shows.
TEST_F (ParametersTest, FormatsRoundExactHalvesToEven)
{
    struct Case
    {
        TextFormat format;
        float value;
        const char* text;
    };
    // With halves going to the even neighbour, 12.5% becomes 12% and 37.5% becomes 38%. The sign
    // is chosen after rounding, so -0.5 semitones reads "0 st" and -0.01 dB reads "0.0 dB". A
    // level of -59.89 lies just above the "-inf" limit and rounds to "-59.9 dB".
    const Case cases[] = {
        { TextFormat::percent, 0.125f, "12%" }, { TextFormat::percent, 0.375f, "38%" },
        { TextFormat::percent, 0.005f, "0%" }, { TextFormat::swing, 0.25f, "62%" },
        { TextFormat::swing, 0.27f, "64%" }, { TextFormat::milliseconds, 10.5f, "10 ms" },
        { TextFormat::milliseconds, 11.5f, "12 ms" }, { TextFormat::semitones, 2.5f, "+2 st" },
        { TextFormat::semitones, -0.5f, "0 st" }, { TextFormat::cents, 3.5f, "+4 ct" },
        { TextFormat::cents, -2.5f, "-2 ct" }, { TextFormat::pan, 0.005f, "C" },
        { TextFormat::pan, -0.015f, "2 L" }, { TextFormat::tone, 0.125f, "HP 12" },
        { TextFormat::decibels, -59.89f, "-59.9 dB" }, { TextFormat::decibels, -0.01f, "0.0 dB" },
        { TextFormat::formant, 0.01f, "0.0 st" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // The formatter is called directly because a parameter would snap the value first: the
        // pitch range has steps of 1, so 2.5 semitones could not reach the text.
        EXPECT_EQ (tier::param::formatValue (c.format, c.value), juce::String (c.text));
    }
}

// Reading has to undo the display scaling: percentages are divided by 100, and the tag on a pan or
// tone supplies the sign.
TEST_F (ParametersTest, TypedTextsReadBackIntoTheParameterRange)
{
    tier::TierProcessor processor (false, false);
    struct Case
    {
        const char* id;
        const char* text;
        float value;
    };
    // A text gives back the value it states, not the one it was made from: "62%" swing is (62 -
    // 50) / 50 = 0.24, although 0.25 is also shown as 62%. The percent sign may be missing, so
    // "12" for mix is 0.12, and "-inf" is the bottom of the level range, -60.
    const Case cases[] = {
        { "mix", "40%", 0.4f },
        { "mix", "12", 0.12f },
        { "swing", "62%", 0.24f },
        { "t1pan", "25 L", -0.25f },
        { "t1pan", "30 R", 0.3f },
        { "t1pan", "C", 0.0f },
        { "t1tone", "LP 30", -0.3f },
        { "t1tone", "HP 50", 0.5f },
        { "t1tone", "flat", 0.0f },
        // The side's tag may come first or last, with or without a space.
        { "t1pan", "R 20", 0.2f },
        { "t1pan", "L50", -0.5f },
        { "t1pan", "40r", 0.4f },
        { "t1tone", "50 LP", -0.5f },
        { "t1tone", "hp20", 0.2f },
        { "t1tone", "30 HP", 0.3f },
        { "t1level", "-inf", -60.0f },
        { "t1level", "-6.0 dB", -6.0f },
        { "output", "+3 dB", 3.0f },
        { "t1attack", "9.5 ms", 9.5f },
        { "t1fine", "+5 ct", 5.0f },
        { "t1pitch", "-7 st", -7.0f },
        { "t1formant", "+1.5 st", 1.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " <- " + c.text);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.parameters.getParameter (c.id));
        ASSERT_NE (p, nullptr);
        // getValueForText returns 0 to 1, so the result is converted back before comparing. The
        // tolerance covers the float error of that round trip on skewed ranges such as the attack.
        EXPECT_NEAR (p->convertFrom0to1 (p->getValueForText (c.text)), c.value, 1e-3f);
    }
}

// The readings are taken once before and once during the German locale on the same processor, so
// the locale is the only thing that differs between them.
TEST_F (ParametersTest, ValueTextsAndTheirReadingAreTheSameUnderAGermanLocale)
{
    tier::TierProcessor processor (false, false);
    const auto& params = processor.getParameters();

    // Every parameter at the ends of its range and at steps across it, plus exact binary halves
    // where one digit after the point has to round.
    std::vector<float> positions { 0.0f, 1.0f };
    for (int i = 1; i < 40; ++i)
        positions.push_back ((float) i / 40.0f + 0.0013f * (float) i);

    struct Reading
    {
        juce::String text;
        float readBack = 0.0f;
    };
    // Both runs visit parameters and positions in the same order, which lets the results be paired
    // by index afterwards: 111 parameters at 41 positions each. Each text is also read back at
    // once, so writing and reading happen under the same locale.
    const auto readAll = [&]
    {
        std::vector<Reading> out;
        for (auto* parameter : params)
            for (float v : positions)
            {
                const auto text = parameter->getText (v, 0);
                out.push_back ({ text, parameter->getValueForText (text) });
            }
        return out;
    };

    // Has to come before the German locale is set, as it is the reference.
    const auto inC = readAll();
    std::vector<Reading> inGerman;
    {
        TIER_REQUIRE_GERMAN_LOCALE (german);
        inGerman = readAll();

        // A typed number with a point means the same whatever the locale says.
        auto* level = processor.parameters.getParameter ("t1level");
        EXPECT_EQ (level->getText (level->convertTo0to1 (-12.5f), 0), "-12.5 dB");
        EXPECT_NEAR (
            dynamic_cast<juce::RangedAudioParameter*> (level)->convertFrom0to1 (level->getValueForText ("-12.5 dB")),
            -12.5f, 1e-4f);
    }

    // Guards the loop below, which indexes both lists by the length of the first.
    ASSERT_EQ (inC.size(), inGerman.size());
    for (size_t i = 0; i < inC.size(); ++i)
    {
        SCOPED_TRACE (inC[i].text.toStdString());
        EXPECT_EQ (inGerman[i].text, inC[i].text);
        // Equal texts must be read as exactly equal numbers, so no tolerance is given.
        EXPECT_EQ (inGerman[i].readBack, inC[i].readBack);
        // Without this, both runs could agree on a comma and still pass. Checking one list is
        // enough, since the texts were just compared with each other.
        EXPECT_FALSE (inC[i].text.containsChar (','));
    }
}

namespace
{
/** Records what a parameter tells its listeners, in order. */
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    // The value is the host's 0 to 1, not the parameter's own range: 24 semitones in a range of
    // -24 to 24 is logged as "value 1.0000".
    void parameterValueChanged (int, float newValue) override { events.push_back ("value " + juce::String (newValue, 4)); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }
    std::vector<juce::String> events;
};
} // namespace

// A host records automation between the begin and end of a gesture, so a write must send both
// around its value. The value is given in the parameter's own range and is limited to it: 30
// semitones become 24.
TEST_F (ParametersTest, SetParameterValueIsOneClampedSnappedGesture)
{
    tier::TierProcessor processor (false, false);
    auto* pitch = processor.parameters.getParameter ("t1pitch");
    GestureLog log;
    pitch->addListener (&log);

    processor.setParameterValue ("t1pitch", 30.0f);
    EXPECT_FLOAT_EQ (processor.getParameterValue ("t1pitch"), 24.0f);
    ASSERT_GE (log.events.size(), 3u);
    EXPECT_EQ (log.events.front(), "begin");
    EXPECT_EQ (log.events.back(), "end");
    // The number of value events is left open, but each one must already carry the limited value,
    // so that the host never sees 30.
    for (size_t i = 1; i + 1 < log.events.size(); ++i)
        EXPECT_EQ (log.events[i], "value 1.0000");

    // Snapped to the interval, in the parameter's own range.
    processor.setParameterValue ("t1pitch", 3.4f);
    // The pitch range has steps of 1, so 3.4 goes to 3.
    EXPECT_FLOAT_EQ (processor.getParameterValue ("t1pitch"), 3.0f);
    processor.setParameterValue ("fillCycle", 1.0f);
    // For a choice the value is the index, here "2 bars", and for the switch below it is 0 or 1.
    EXPECT_FLOAT_EQ (processor.getParameterValue ("fillCycle"), 1.0f);
    processor.setParameterValue ("t2on", 1.0f);
    EXPECT_FLOAT_EQ (processor.getParameterValue ("t2on"), 1.0f);
    // The log is declared after the processor and so is destroyed before it; the parameter must
    // not keep a pointer to it.
    pitch->removeListener (&log);
}

// An ID that no parameter has is neither an error nor a match for something similar: "t5level"
// names a fifth tier and "Level" is a display name without its tier.
TEST_F (ParametersTest, UnknownIdsReadZeroAndWriteNothing)
{
    tier::TierProcessor processor (false, false);
    EXPECT_EQ (processor.getParameterValue ("t5level"), 0.0f);
    EXPECT_EQ (processor.getParameterValue (""), 0.0f);

    // Sized in full before any listener is added, because the parameters keep the addresses of the
    // logs and a growing vector would move them.
    std::vector<GestureLog> logs (111);
    const auto& params = processor.getParameters();
    std::vector<float> before;
    for (int i = 0; i < params.size(); ++i)
    {
        params[i]->addListener (&logs[(size_t) i]);
        before.push_back (params[i]->getValue());
    }

    processor.setParameterValue ("t5level", 3.0f);
    processor.setParameterValue ("Level", 3.0f);

    for (int i = 0; i < params.size(); ++i)
    {
        // Events and values are both checked: a write that skips the listeners shows in the value,
        // and a notification that repeats the old value shows in the log.
        EXPECT_TRUE (logs[(size_t) i].events.empty());
        EXPECT_EQ (params[i]->getValue(), before[(size_t) i]);
        params[i]->removeListener (&logs[(size_t) i]);
    }
}

// The values expected here equal the layout's defaults, so the preset may not move them: tier 1
// alone is on, a fill comes every 8 bars and lasts 1 bar, and each tier takes its rhythm from the
// guide.
TEST_F (ParametersTest, FreshProcessorDefaults)
{
    // With the build's default preset applied, as a host creates it.
    tier::TierProcessor processor (true, false);
    EXPECT_EQ (processor.getParameterValue ("t1on"), 1.0f);
    for (int k = 1; k < 4; ++k)
        EXPECT_EQ (processor.getParameterValue (tier::tierParamId (k, "on")), 0.0f);
    EXPECT_EQ (processor.getParameterValue ("fillCycle"), 3.0f);
    EXPECT_EQ (processor.getParameterValue ("fillLength"), 2.0f);
    // Index 1 is "Guide" in the list of rhythm sources, and it holds for the tiers that are
    // switched off as well.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (processor.getParameterValue (tier::tierParamId (k, "trig")), 1.0f);
}
