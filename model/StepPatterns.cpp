/*
 * Converts step texts to step arrays and back, and lays library rhythms over a pattern. Both
 * directions share the table in glyphFor: parseSteps looks each character up in it, and
 * formatSteps searches it for the closest match. A '-' has no step data of its own and lives on as
 * extra length on an earlier on-step. writeRhythm parses a rhythm into a scratch array, grows the
 * pattern if one pass does not fit, then copies the on-steps across the ratio of the two grids.
 */
#include "model/StepPatterns.h"

#include <algorithm>
#include <cmath>

namespace tier
{
namespace
{
    /** What one character writes; `on` false for rests and for the characters handled apart. */
    struct StepGlyph
    {
        bool on = false;
        float velocity = 0.8f;
        std::uint8_t ratchets = 1;
        std::int8_t semitones = 0;
    };

    // A character added here is understood by parseSteps at once, but formatSteps can only write
    // it if it is also added to onGlyphs.
    StepGlyph glyphFor (char c) noexcept
    {
        switch (c)
        {
            case 'X': return { true, 1.0f, 1, 0 };
            case 'x': return { true, 0.8f, 1, 0 };
            case 'o': return { true, 0.5f, 1, 0 };
            case '2': return { true, 0.8f, 2, 0 };
            case '3': return { true, 0.8f, 3, 0 };
            case '4': return { true, 0.8f, 4, 0 };
            case 'd': return { true, 0.8f, 1, -12 };
            case 'm': return { true, 0.8f, 1, 3 };
            case 'q': return { true, 0.8f, 1, 5 };
            case 'f': return { true, 0.8f, 1, 7 };
            case 's': return { true, 0.8f, 1, 10 };
            case 'u': return { true, 0.8f, 1, 12 };
            default: return {};
        }
    }

    // Counted in steps. writeRhythm applies the same upper limit, as a literal, after scaling.
    constexpr int maxStepLength = 16;
} // namespace

int parseSteps (const char* text, StepArray& out) noexcept
{
    out.fill (Step {});
    if (text == nullptr)
        return 0;

    int position = 0;
    // Stays -1 until the first on-step, so a leading '-' is a plain rest. Rests do not clear it:
    // in "x.-" the '-' still lengthens step 0.
    int lastOn = -1;
    for (const char* p = text; *p != '\0' && position < maxSteps; ++p)
    {
        const char c = *p;
        if (c == ' ')
            continue;

        if (c == '-')
        {
            // At the length limit the '-' still uses up its position below, so the steps after a
            // very long hold keep their places.
            if (lastOn >= 0 && out[(size_t) lastOn].length < maxStepLength)
                ++out[(size_t) lastOn].length;
            ++position;
            continue;
        }

        const auto glyph = glyphFor (c);
        if (glyph.on)
        {
            auto& step = out[(size_t) position];
            step.on = 1;
            step.velocity = glyph.velocity;
            step.ratchets = glyph.ratchets;
            step.semitones = glyph.semitones;
            lastOn = position;
        }
        ++position;
    }
    return position;
}

std::string formatSteps (const StepArray& steps, int count)
{
    // The order settles ties, because only a strictly lower cost replaces the best so far. A plain
    // step at +4 semitones is equally far from 'm' (+3) and 'q' (+5) and becomes 'm'.
    static constexpr char onGlyphs[] = "Xxo234dmqfsu";
    count = std::clamp (count, 0, maxSteps);
    std::string text ((size_t) count, '.');
    int heldUntil = -1; // the last position the most recent on-step still covers
    for (int i = 0; i < count; ++i)
    {
        const auto& step = steps[(size_t) i];
        if (step.on == 0)
        {
            if (i <= heldUntil)
                text[(size_t) i] = '-';
            continue;
        }
        char best = 'x';
        double bestCost = 1.0e9;
        for (const char* g = onGlyphs; *g != '\0'; ++g)
        {
            const auto glyph = glyphFor (*g);
            // The weights rank the three differences. For +12 semitones with 2 ratchets at
            // velocity 0.8, 'u' costs 10 and '2' costs 1200, so the pitch is kept and the ratchet
            // is lost.
            const double cost = 100.0 * std::abs (glyph.semitones - step.semitones)
                + 10.0 * std::abs (glyph.ratchets - step.ratchets)
                + std::abs ((double) glyph.velocity - (double) step.velocity);
            if (cost < bestCost)
            {
                bestCost = cost;
                best = *g;
            }
        }
        text[(size_t) i] = best;
        // An on-step at 4 with length 3 covers up to 4 + 3 - 1 = 6, so off steps 5 and 6 become
        // '-'. A length of 0 counts as 1. A new on-step replaces the range of the one before it,
        // even if that one was longer.
        heldUntil = i + std::max<int> (step.length, 1) - 1;
    }
    return text;
}

const std::vector<RhythmEntry>& rhythmLibrary()
{
    // The text's length, not stepsPerBar, decides how long one pass is: "Hypnotic 2 bars" has 32
    // characters on a grid of 16. Rows are addressed by position, so inserting one shifts the rows
    // after it.
    static const std::vector<RhythmEntry> library {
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
    return library;
}

const RhythmEntry* rhythmAt (int row)
{
    const auto& library = rhythmLibrary();
    if (row < 0 || row >= (int) library.size())
        return nullptr;
    // The pointer stays valid because the vector is static and const.
    return &library[(size_t) row];
}

void writeRhythm (Pattern& pattern, StepArray& steps, const RhythmEntry& rhythm) noexcept
{
    StepArray rhythmSteps;
    // An empty text counts as one rest, so the steps end up cleared and the pass is still at least
    // one step long.
    const int n = std::max (parseSteps (rhythm.pattern, rhythmSteps), 1);

    steps.fill (Step {});

    const int patternGrid = pattern.stepsPerBar > 0 ? pattern.stepsPerBar : 16;
    const int rhythmGrid = rhythm.stepsPerBar > 0 ? rhythm.stepsPerBar : 16;
    const double ratio = (double) patternGrid / (double) rhythmGrid; // pattern steps per rhythm step

    // Pattern steps covered by one pass of the rhythm.
    const int pass = (int) std::max (std::lround (n * ratio), 1L);

    if (pattern.length < pass)
    {
        // Rounds up to whole bars: a pass of 32 on a grid of 16 gives (32 + 15) / 16 = 2 bars, so
        // the length becomes 32.
        const int bars = (pass + patternGrid - 1) / patternGrid;
        pattern.length = std::min (bars * patternGrid, maxSteps);
    }

    const int length = std::clamp (pattern.length, 1, maxSteps);
    for (int i = 0; i < length; ++i)
    {
        // Maps the pattern step back to the rhythm's grid. With 12 steps written onto 16 the ratio
        // is 4/3: step 4 gives 3 and is written, step 1 gives 0.75 and is skipped.
        const double h = (double) (i % pass) / ratio;
        const double j = std::round (h);
        if (std::abs (h - j) > 1.0e-6 || j >= n)
            continue;

        const auto& source = rhythmSteps[(size_t) j];
        if (source.on == 0)
            continue;

        auto& target = steps[(size_t) i];
        target.on = source.on;
        target.ratchets = source.ratchets;
        target.velocity = source.velocity;
        target.semitones = source.semitones;
        // Holds are scaled with the grid: a length of 3 at ratio 0.75 is 2.25 and becomes 2. The
        // lower limit keeps a short step from rounding to 0.
        target.length = (std::uint8_t) std::clamp<long> (std::lround (source.length * ratio), 1L, 16L);
    }
}

bool writeRhythm (Pattern& pattern, StepArray& steps, int row)
{
    // Looked up before anything is written, so a bad row leaves both pattern and steps as they
    // were.
    const auto* rhythm = rhythmAt (row);
    if (rhythm == nullptr)
        return false;
    writeRhythm (pattern, steps, *rhythm);
    return true;
}
} // namespace tier
