/*
 * Checks the text form of step rows in both directions, the built-in rhythm table, and the writer
 * that lays a rhythm over a pattern. Expected rows are listed sparsely as on-steps and expanded to
 * full arrays, so a comparison also proves that the remaining steps are at their defaults. The
 * parser links the parts: the formatter is tested by reading its library texts back, and the table
 * is checked for whole bars by parsing it. The writer cases name rhythms by row number and
 * therefore depend on the table's order.
 */
#include "model/StepPatterns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using tier::Step;
using tier::StepArray;

/** An on-step as a test expects it. */
struct OnStep
{
    // The fields are filled by position, and the defaults are those of a plain "x". Velocity comes
    // second here but fourth in the braces of Step, so values cannot be copied from one to the
    // other.
    int index;
    float velocity = 0.8f;
    int ratchets = 1;
    int semitones = 0;
    int length = 1;
};

// Starts from default steps and changes only the listed ones, so leftovers in a step that should
// be off make the comparison fail.
StepArray expectedSteps (const std::vector<OnStep>& on)
{
    StepArray steps {};
    for (const auto& o : on)
    {
        auto& s = steps[(size_t) o.index];
        s.on = 1;
        s.velocity = o.velocity;
        s.ratchets = (std::uint8_t) o.ratchets;
        // Semitones are signed because offsets go down as well as up; "d" is -12.
        s.semitones = (std::int8_t) o.semitones;
        s.length = (std::uint8_t) o.length;
    }
    return steps;
}

// Lists the steps that differ with the values found, not the ones wanted, to keep a failure
// readable instead of printing whole arrays. Equal rows give an empty text.
std::string describeDifference (const StepArray& got, const StepArray& want)
{
    std::string text;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            text += " step " + std::to_string (i) + ": on " + std::to_string (got[i].on) + " len "
                    + std::to_string (got[i].length) + " rat " + std::to_string (got[i].ratchets) + " vel "
                    + std::to_string (got[i].velocity) + " semi " + std::to_string (got[i].semitones) + ";";
    return text;
}

std::vector<OnStep> everyStep (int count)
{
    std::vector<OnStep> on;
    // The remaining fields take their defaults, so this is the row that a run of "x" should give.
    for (int i = 0; i < count; ++i)
        on.push_back ({ i });
    return on;
}

// positions is the number of steps the text takes up, rests and dashes included, which the parser
// returns; on lists only the steps that sound.
struct ParseCase
{
    const char* label;
    std::string text;
    int positions;
    std::vector<OnStep> on;
};

TEST (StepPatterns, ParsesTheStepAlphabet)
{
    // "X" is velocity 1.0, "x" 0.8 and "o" 0.5; m, f, u, d, q and s shift by 3, 7, 12, -12, 5 and
    // 10 semitones. The digits 2 to 4 set ratchets, while 5, 1 and 9 are rests. A dash takes a
    // position and adds one to the last on-step, even across a rest, so "x.-" has length 2.
    // Unknown bytes count one by one: the two-byte letter after "?x" makes 4 positions.
    const std::vector<ParseCase> cases {
        { "accents on the beat", "X...X...X...X...", 16, { { 0, 1.0f }, { 4, 1.0f }, { 8, 1.0f }, { 12, 1.0f } } },
        { "dashes lengthen", "x-------x-------", 16, { { 0, 0.8f, 1, 0, 8 }, { 8, 0.8f, 1, 0, 8 } } },
        { "ratchet digits", "............2.34", 16, { { 12, 0.8f, 2 }, { 14, 0.8f, 3 }, { 15, 0.8f, 4 } } },
        { "melodic offsets",
          "xmfumfumxmfumfum",
          16,
          { { 0, 0.8f, 1, 0 }, { 1, 0.8f, 1, 3 }, { 2, 0.8f, 1, 7 }, { 3, 0.8f, 1, 12 }, { 4, 0.8f, 1, 3 },
            { 5, 0.8f, 1, 7 }, { 6, 0.8f, 1, 12 }, { 7, 0.8f, 1, 3 }, { 8, 0.8f, 1, 0 }, { 9, 0.8f, 1, 3 },
            { 10, 0.8f, 1, 7 }, { 11, 0.8f, 1, 12 }, { 12, 0.8f, 1, 3 }, { 13, 0.8f, 1, 7 }, { 14, 0.8f, 1, 12 },
            { 15, 0.8f, 1, 3 } } },
        { "ghost, down and other intervals",
          "odqs519",
          7,
          { { 0, 0.5f }, { 1, 0.8f, 1, -12 }, { 2, 0.8f, 1, 5 }, { 3, 0.8f, 1, 10 } } },
        { "blanks take no position", "x x", 2, { { 0 }, { 1 } } },
        { "leading dash lengthens nothing", "-x", 2, { { 1 } } },
        { "dash after a rest lengthens the last on-step", "x.-", 3, { { 0, 0.8f, 1, 0, 2 } } },
        { "length stops at 16", "x-----------------", 18, { { 0, 0.8f, 1, 0, 16 } } },
        { "70 steps are cut at 64", std::string (70, 'x'), 64, everyStep (64) },
        { "nothing is read after 64 positions", std::string (64, 'x') + "-", 64, everyStep (64) },
        { "trailing blanks", "X  ", 1, { { 0, 1.0f } } },
        { "empty text", "", 0, {} },
        { "unknown characters are rests", "?x\xc3\xa9", 4, { { 1 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        StepArray out;
        for (auto& s : out) // stale content must not survive
            s = Step { 1, 9, 3, 0.3f, 5 };

        EXPECT_EQ (tier::parseSteps (c.text.c_str(), out), c.positions);
        const auto want = expectedSteps (c.on);
        // Compared as a whole array, with the differing steps given only as the failure text.
        EXPECT_TRUE (out == want) << describeDifference (out, want);
    }
}

TEST (StepPatterns, NullTextResetsAndReadsNothing)
{
    // One step is switched on beforehand to show that a null text still clears the row, rather
    // than returning early with the old steps in place.
    StepArray out;
    out[3].on = 1;
    EXPECT_EQ (tier::parseSteps (nullptr, out), 0);
    EXPECT_TRUE (out == StepArray {});
}

TEST (StepPatterns, FormatsStepsAsTextThatReadsBack)
{
    // Every rhythm of the library comes back as its own text.
    for (const auto& rhythm : tier::rhythmLibrary())
    {
        StepArray steps;
        // The count must be passed on, because trailing rests cannot be told from unused steps in
        // the array. For the texts to match, a library pattern may hold no blanks or unknown
        // characters, since those are lost in parsing.
        const int n = tier::parseSteps (rhythm.pattern, steps);
        EXPECT_EQ (tier::formatSteps (steps, n), std::string (rhythm.pattern)) << rhythm.name;
    }

    // Steps the alphabet cannot say exactly take their nearest character; a later on-step ends
    // the dashes of a long one; the count is clamped.
    StepArray steps {};
    // Length comes before ratchets here, the reverse of OnStep.
    auto on = [&steps] (int i, float velocity, int semitones, int length = 1, int ratchets = 1)
    {
        auto& s = steps[(size_t) i];
        s.on = 1;
        s.velocity = velocity;
        s.semitones = (std::int8_t) semitones;
        s.length = (std::uint8_t) length;
        s.ratchets = (std::uint8_t) ratchets;
    };
    on (0, 0.94f, 0);
    on (1, 0.46f, 0);
    on (2, 0.7f, 24);
    on (3, 1.0f, -24, 4);
    on (5, 0.8f, 0, 1, 3);
    on (8, 0.8f, 6);
    on (63, 0.8f, 0);
    // Velocities 0.94 and 0.46 become "X" and "o". An offset of 24 becomes "u" and -24 becomes
    // "d", the letter taking the place of the velocity. The step of length 4 at index 3 gets a
    // single dash, as index 5 starts a new one. Six semitones lie midway between q and f, and the
    // lower is taken.
    EXPECT_EQ (tier::formatSteps (steps, 10), "Xoud-3..q.");
    EXPECT_EQ (tier::formatSteps (steps, 0), "");
    // A count of 99 is cut to 64, and the last character is the on-step set at index 63.
    EXPECT_EQ (tier::formatSteps (steps, 99).size(), 64u);
    EXPECT_EQ (tier::formatSteps (steps, 99).back(), 'x');
}

// One row of the expected table. stepsPerBar is the grid the pattern is written on, 12 for
// triplets and 16 otherwise.
struct LibraryRow
{
    const char* name;
    const char* category;
    int stepsPerBar;
    const char* pattern;
};

TEST (RhythmLibrary, HoldsTheFortyRhythmsInMenuOrder)
{
    // The position in this list is the row number that rhythmAt and writeRhythm take. Inserting a
    // rhythm anywhere but at the end shifts the later ones, and with them the rows used by the
    // writer cases.
    const std::vector<LibraryRow> expected {
        { "Four on the floor", "CLASSIC", 16, "X...X...X...X..." },
        { "Offbeat 8ths", "CLASSIC", 16, "..x...x...x...x." },
        { "Backbeat 2 & 4", "CLASSIC", 16, "....X.......X..." },
        { "Straight 8ths", "CLASSIC", 16, "X.x.X.x.X.x.X.x." },
        { "Straight 16ths", "CLASSIC", 16, "XoxoXoxoXoxoXoxo" },
        { "Gallop", "CLASSIC", 16, "X.xxX.xxX.xxX.xx" },
        { "Reverse gallop", "CLASSIC", 16, "Xx.xXx.xXx.xXx.x" },
        { "Dotted 8ths", "CLASSIC", 16, "X..x..x..x..x..x" },
        { "Charleston", "CLASSIC", 16, "X..x....X..x...." },
        { "Syncopated stab", "CLASSIC", 16, "..x..x....x..x.." },
        { "Tresillo 3-3-2", "LATIN / AFRO", 16, "X..x..x.X..x..x." },
        { "Cinquillo", "LATIN / AFRO", 16, "X.xx.xx.X.xx.xx." },
        { "Son clave 3-2", "LATIN / AFRO", 16, "X..x..x...x.x..." },
        { "Son clave 2-3", "LATIN / AFRO", 16, "..x.x...X..x..x." },
        { "Rumba clave", "LATIN / AFRO", 16, "X..x...x..x.x..." },
        { "Bossa nova", "LATIN / AFRO", 16, "X..x..x...x..x.." },
        { "Dembow", "LATIN / AFRO", 16, "...x..x....x..x." },
        { "Cascara", "LATIN / AFRO", 16, "X.x.xx.x.xx.x.xx" },
        { "Afro bell 12/8", "LATIN / AFRO", 12, "X.x.xx.x.x.x" },
        { "Shuffle (add swing)", "HOUSE / TECHNO", 16, ".x.x.x.x.x.x.x.x" },
        { "2-step", "HOUSE / TECHNO", 16, "X.........x....." },
        { "Rolling ghosts", "HOUSE / TECHNO", 16, ".xx..xx..xx..xx." },
        { "Half-time", "HOUSE / TECHNO", 16, "X.......x......." },
        { "Tech stab answer", "HOUSE / TECHNO", 16, "...x..x....x..x." },
        { "Hypnotic 2 bars", "HOUSE / TECHNO", 16, "x..x..x.........x..x..x...x.x.x." },
        { "Trance gate", "GATES", 16, "xxxxxxxxxxxxxxxx" },
        { "Broken gate", "GATES", 16, "xx.xx.x.xx.x.xx." },
        { "Offbeat pump (long)", "GATES", 16, "..x-..x-..x-..x-" },
        { "3-3-2 long", "GATES", 16, "x--x--x-x--x--x-" },
        { "Dotted long", "GATES", 16, "x-.x-.x-.x-.x-.x" },
        { "Swell 1/2", "GATES", 16, "x-------x-------" },
        { "Triplet 8ths", "TRIPLETS", 12, "X.x.x.X.x.x." },
        { "Triplet shuffle", "TRIPLETS", 12, "X..x.xX..x.x" },
        { "Triplet gate", "TRIPLETS", 12, "xxxxxxxxxxxx" },
        { "Ratchet end", "FILLS", 16, "............2.34" },
        { "Roll up", "FILLS", 16, "x...x...x.x.2234" },
        { "Octave bounce", "MELODIC", 16, "x.u.x.u.x.u.x.u." },
        { "Minor arp up", "MELODIC", 16, "x.m.f.u.x.m.f.u." },
        { "Fifth answer", "MELODIC", 16, "x..f..x.x..f..u." },
        { "Run", "MELODIC", 16, "xmfumfumxmfumfum" },
    };

    const auto& library = tier::rhythmLibrary();
    // Fatal on a mismatch, because the loop below indexes both tables by the same number.
    ASSERT_EQ (library.size(), expected.size());
    ASSERT_EQ ((int) library.size(), tier::rhythmCount);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE ("row " + std::to_string (i));
        // Names and patterns are C strings, so their characters are compared rather than their
        // addresses.
        EXPECT_STREQ (library[i].name, expected[i].name);
        EXPECT_STREQ (library[i].category, expected[i].category);
        EXPECT_EQ (library[i].stepsPerBar, expected[i].stepsPerBar);
        EXPECT_STREQ (library[i].pattern, expected[i].pattern);

        // Every rhythm covers whole bars of its own grid.
        StepArray steps;
        const int n = tier::parseSteps (library[i].pattern, steps);
        EXPECT_GT (n, 0);
        // A pattern may span several bars: row 24 has 32 steps on a grid of 16, which is two.
        EXPECT_EQ (n % library[i].stepsPerBar, 0);
    }

    // Addresses are compared, so rhythmAt has to point into the library itself and not to a copy.
    // Row 40 is the first one past the end.
    EXPECT_EQ (tier::rhythmAt (0), &library[0]);
    EXPECT_EQ (tier::rhythmAt (39), &library[39]);
    EXPECT_EQ (tier::rhythmAt (-1), nullptr);
    EXPECT_EQ (tier::rhythmAt (40), nullptr);
}

// stepsPerBar and length describe the pattern before writing; expectedLength is what the writer
// leaves, since it may lengthen a pattern that is too short for one pass.
struct RhythmCase
{
    const char* label;
    int stepsPerBar;
    int length;
    int row;
    int expectedLength;
    std::vector<OnStep> on;
};

TEST (RhythmWriter, ScalesAndRepeatsTheRhythmOverThePattern)
{
    // Positions are scaled by the pattern's grid over the rhythm's, and a step that misses the
    // grid is dropped: of the triplet gate on 16, steps 0, 3, 6 and 9 land on 0, 4, 8 and 12,
    // while step 1 would be 1.33. Lengths scale too but never go below 1, so 1 becomes 1.5 and
    // rounds to 2 on a 24 grid. A pattern shorter than one pass grows to it, as 16 becomes 24
    // there; a longer one keeps its length and the rhythm repeats until cut off.
    const std::vector<RhythmCase> cases {
        { "four on the floor", 16, 16, 0, 16, { { 0, 1.0f }, { 4, 1.0f }, { 8, 1.0f }, { 12, 1.0f } } },
        { "repeats over a long pattern",
          16,
          64,
          0,
          64,
          { { 0, 1.0f }, { 4, 1.0f }, { 8, 1.0f }, { 12, 1.0f }, { 16, 1.0f }, { 20, 1.0f }, { 24, 1.0f }, { 28, 1.0f },
            { 32, 1.0f }, { 36, 1.0f }, { 40, 1.0f }, { 44, 1.0f }, { 48, 1.0f }, { 52, 1.0f }, { 56, 1.0f },
            { 60, 1.0f } } },
        { "a length that is not a multiple is cut mid-pass",
          16,
          20,
          0,
          20,
          { { 0, 1.0f }, { 4, 1.0f }, { 8, 1.0f }, { 12, 1.0f }, { 16, 1.0f } } },
        { "two-bar rhythm lengthens a one-bar pattern",
          16,
          16,
          24,
          32,
          { { 0 }, { 3 }, { 6 }, { 16 }, { 19 }, { 22 }, { 26 }, { 28 }, { 30 } } },
        { "two-bar rhythm on a three-bar pattern", 16, 48, 24, 48,
          { { 0 }, { 3 }, { 6 }, { 16 }, { 19 }, { 22 }, { 26 }, { 28 }, { 30 }, { 32 }, { 35 }, { 38 } } },
        { "swell lengths", 16, 16, 30, 16, { { 0, 0.8f, 1, 0, 8 }, { 8, 0.8f, 1, 0, 8 } } },
        { "ratchets carried", 16, 16, 34, 16, { { 12, 0.8f, 2 }, { 14, 0.8f, 3 }, { 15, 0.8f, 4 } } },
        { "semitones carried",
          16,
          16,
          36,
          16,
          { { 0 }, { 2, 0.8f, 1, 12 }, { 4 }, { 6, 0.8f, 1, 12 }, { 8 }, { 10, 0.8f, 1, 12 }, { 12 }, { 14, 0.8f, 1, 12 } } },
        { "triplet gate on sixteenths keeps the common steps", 16, 16, 33, 16, { { 0 }, { 4 }, { 8 }, { 12 } } },
        { "triplet eighths on sixteenths", 16, 16, 31, 16, { { 0, 1.0f }, { 8, 1.0f } } },
        { "triplet rhythm on its own grid", 12, 12, 32, 12, { { 0, 1.0f }, { 3 }, { 5 }, { 6, 1.0f }, { 9 }, { 11 } } },
        { "sixteenths on a 32 grid double positions and lengths",
          32,
          16,
          0,
          32,
          { { 0, 1.0f, 1, 0, 2 }, { 8, 1.0f, 1, 0, 2 }, { 16, 1.0f, 1, 0, 2 }, { 24, 1.0f, 1, 0, 2 } } },
        { "swell on a 32 grid reaches length 16", 32, 32, 30, 32, { { 0, 0.8f, 1, 0, 16 }, { 16, 0.8f, 1, 0, 16 } } },
        { "triplet bell on a 24 grid",
          24,
          16,
          18,
          24,
          { { 0, 1.0f, 1, 0, 2 }, { 4, 0.8f, 1, 0, 2 }, { 8, 0.8f, 1, 0, 2 }, { 10, 0.8f, 1, 0, 2 },
            { 14, 0.8f, 1, 0, 2 }, { 18, 0.8f, 1, 0, 2 }, { 22, 0.8f, 1, 0, 2 } } },
        { "sixteenths on a 24 grid grow to a whole bar",
          24,
          16,
          0,
          24,
          { { 0, 1.0f, 1, 0, 2 }, { 6, 1.0f, 1, 0, 2 }, { 12, 1.0f, 1, 0, 2 }, { 18, 1.0f, 1, 0, 2 } } },
        { "sixteenths on an eighth grid", 8, 8, 0, 8, { { 0, 1.0f }, { 2, 1.0f }, { 4, 1.0f }, { 6, 1.0f } } },
        { "sixteenths on a 12 grid",
          12,
          16,
          0,
          16,
          { { 0, 1.0f }, { 3, 1.0f }, { 6, 1.0f }, { 9, 1.0f }, { 12, 1.0f }, { 15, 1.0f } } },
        { "two-bar rhythm on a 32 grid is capped at 64 steps",
          32,
          16,
          24,
          64,
          { { 0, 0.8f, 1, 0, 2 }, { 6, 0.8f, 1, 0, 2 }, { 12, 0.8f, 1, 0, 2 }, { 32, 0.8f, 1, 0, 2 },
            { 38, 0.8f, 1, 0, 2 }, { 44, 0.8f, 1, 0, 2 }, { 52, 0.8f, 1, 0, 2 }, { 56, 0.8f, 1, 0, 2 },
            { 60, 0.8f, 1, 0, 2 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        tier::Pattern pattern;
        // Set before the call because the writer reads both: the grid decides the scaling and the
        // length how often the rhythm repeats.
        pattern.stepsPerBar = c.stepsPerBar;
        pattern.length = c.length;
        StepArray steps;
        for (auto& s : steps) // the tier's old row is replaced entirely
            s = Step { 1, 4, 2, 0.3f, -5 };

        // Fatal on failure, since a refused row would leave the old steps and make the checks
        // below meaningless.
        ASSERT_TRUE (tier::writeRhythm (pattern, steps, c.row));
        EXPECT_EQ (pattern.length, c.expectedLength);
        // The writer adapts the rhythm to the pattern's grid and must not change the grid, even
        // for a triplet rhythm on sixteenths.
        EXPECT_EQ (pattern.stepsPerBar, c.stepsPerBar);
        const auto want = expectedSteps (c.on);
        EXPECT_TRUE (steps == want) << describeDifference (steps, want);
    }
}

TEST (RhythmWriter, IgnoresRowsOutsideTheLibrary)
{
    // One below the first row, the first past the last, and one far outside.
    for (int row : { -1, 40, 1000 })
    {
        tier::Pattern pattern;
        // A length of 5 would grow if any rhythm were written, as one pass needs more steps, so an
        // unchanged 5 shows that nothing was touched.
        pattern.length = 5;
        StepArray steps {};
        steps[2].on = 1;
        // Copied with one step on, so that clearing the row before refusing it would also be
        // noticed.
        const auto before = steps;
        EXPECT_FALSE (tier::writeRhythm (pattern, steps, row));
        EXPECT_EQ (pattern.length, 5);
        EXPECT_TRUE (steps == before);
    }
}
} // namespace
