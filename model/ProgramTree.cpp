#include "model/ProgramTree.h"

#include "analysis/MidiClip.h"
#include "model/NumberText.h"
#include "model/SampleCache.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

// A tree read back may come from outside (a host project or a preset file), so every number is
// checked: a value that is missing or not finite takes the default, and every range is clamped
// before it is used.

namespace tier
{
namespace
{
//--------------------------------------------------------------------------------------------------
// Reading numbers from outside input.

/** The property as a finite double, or false when it is missing or not finite. Text converts as
    juce::var converts it. */
bool readFinite (const juce::ValueTree& tree, const juce::Identifier& id, double& out)
{
    const auto* value = tree.getPropertyPointer (id);
    if (value == nullptr || value->isVoid() || value->isUndefined())
        return false;
    const double d = (double) *value;
    if (! std::isfinite (d))
        return false;
    out = d;
    return true;
}

double readNumber (const juce::ValueTree& tree, const juce::Identifier& id, double fallback)
{
    double d = 0.0;
    return readFinite (tree, id, d) ? d : fallback;
}

/** A double brought into the int range, then truncated as juce::var truncates a double. */
std::int32_t toInt (double d)
{
    return (std::int32_t) std::clamp (d, (double) INT_MIN, (double) INT_MAX);
}

std::int32_t readInt (const juce::ValueTree& tree, const juce::Identifier& id, std::int32_t fallback)
{
    double d = 0.0;
    return readFinite (tree, id, d) ? toInt (d) : fallback;
}

bool readFlag (const juce::ValueTree& tree, const juce::Identifier& id)
{
    const auto* value = tree.getPropertyPointer (id);
    if (value == nullptr || value->isVoid() || value->isUndefined())
        return false;
    if (value->isString() || value->isBool())
        return (bool) *value;
    double d = 0.0;
    return readFinite (tree, id, d) && d != 0.0;
}

/** A frame position scaled by ratio and rounded to the nearest frame, inside the int range. */
std::int32_t scaleFrames (double frames, double ratio)
{
    const double scaled = frames * ratio;
    if (! std::isfinite (scaled))
        return 0;
    return toInt (std::round (scaled));
}

/** Leading integer of a text (optional blanks and sign, then digits), saturating far outside any
    field's range so that huge numbers clamp instead of overflowing; 0 when there is none. */
std::int64_t leadingInteger (juce::String::CharPointerType p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    std::int64_t value = 0;
    while (*p >= '0' && *p <= '9')
    {
        value = std::min<std::int64_t> (value * 10 + (*p - '0'), 1000000000);
        ++p;
    }
    return negative ? -value : value;
}

//--------------------------------------------------------------------------------------------------
// Writing.

juce::String formatSlices (const std::vector<std::int32_t>& slices)
{
    juce::String text;
    text.preallocateBytes (slices.size() * 8);
    for (size_t i = 0; i < slices.size(); ++i)
    {
        if (i > 0)
            text << ",";
        text << juce::String (slices[i]);
    }
    return text;
}

/** Three decimals with a point in every locale. */
juce::String formatVelocity (float velocity)
{
    const double v = std::isfinite (velocity) ? (double) velocity : 0.0;
    return roundedText (std::clamp (v, -1.0e6, 1.0e6), 3);
}

juce::ValueTree writeTier (const TierSlot& t, bool includeAudio)
{
    juce::ValueTree tree ("TIER");
    tree.setProperty ("source", t.kind, nullptr);
    tree.setProperty ("builtin", t.builtin, nullptr);
    tree.setProperty ("name", t.name, nullptr);
    if (t.sample != nullptr)
    {
        tree.setProperty ("hash", t.sample->hash, nullptr);
        tree.setProperty ("path", t.sample->path, nullptr);
        if (includeAudio && ! t.sample->builtIn && t.sample->flacData.getSize() > 0)
        {
            tree.setProperty ("audio", juce::var (t.sample->flacData), nullptr);
            // Only a copy scaled down carries its gain, so other trees stay as they always were.
            if (t.sample->flacGain != 1.0f)
                tree.setProperty ("audioGain", (double) t.sample->flacGain, nullptr);
        }
    }
    else if (t.path.isNotEmpty())
    {
        tree.setProperty ("path", t.path, nullptr);
    }
    tree.setProperty ("start", t.start, nullptr);
    tree.setProperty ("end", t.end, nullptr);
    tree.setProperty ("bars", t.bars, nullptr);
    tree.setProperty ("root", t.root, nullptr);
    tree.setProperty ("sliceMode", t.sliceMode, nullptr);
    tree.setProperty ("sliceSense", (double) t.sliceSense, nullptr);
    tree.setProperty ("slices", formatSlices (t.slices), nullptr);
    tree.setProperty ("steps", formatStepList (t.steps), nullptr);
    return tree;
}

//--------------------------------------------------------------------------------------------------
// Reading.

void readFill (const juce::ValueTree& fill, FillProgram& out)
{
    out = FillProgram {};
    out.count = std::clamp (readInt (fill, "count", 1), 1, maxFillSegments);
    int index = 0;
    for (const auto& seg : fill)
    {
        if (index >= maxFillSegments)
            break;
        auto& s = out.segments[(size_t) index++];
        s.op = (std::uint8_t) std::clamp (readInt (seg, "op", 0), 0, 11);
        s.a = (float) readNumber (seg, "a", 0.0);
        s.b = (float) readNumber (seg, "b", 0.0);
    }
}

void readRecipe (const juce::ValueTree& recipeTree, Recipe& out)
{
    for (const auto& rule : recipeTree)
    {
        if (out.count >= maxRecipeRules)
            break;
        auto& r = out.rules[(size_t) out.count++];
        r.semis = readInt (rule, "semis", 0);
        r.select = readInt (rule, "select", 0);
        r.trigger = readInt (rule, "trigger", 0);
        r.rat = readInt (rule, "rat", 0);
        r.prob = (float) readNumber (rule, "prob", 0.0);
        r.level = (float) readNumber (rule, "level", 0.0);
        r.tone = (float) readNumber (rule, "tone", 0.0);
        r.decay = (float) readNumber (rule, "decay", 0.0);
        r.pan = (float) readNumber (rule, "pan", 0.0);
        r.reverse = readFlag (rule, "reverse");
        r.tape = readFlag (rule, "tape");
    }
}

void readClip (const juce::ValueTree& clipTree, MidiClip& out)
{
    out = MidiClip {};
    out.lengthBeats = std::clamp (readNumber (clipTree, "length", 4.0), 0.25, 4096.0);
    out.name = clipTree["name"].toString();
    for (const auto& note : clipTree)
    {
        if ((int) out.notes.size() >= ClipEventTable::maxNotes)
            break;
        double beat = 0.0, duration = 0.0;
        if (! readFinite (note, "beat", beat) || ! readFinite (note, "duration", duration) || duration <= 0.0)
            continue;
        ClipNote n;
        n.beat = beat;
        n.duration = duration;
        n.note = std::clamp (readInt (note, "pitch", 0), 0, 128);
        n.velocity = (float) std::clamp (readNumber (note, "velocity", 0.0), 0.01, 1.0);
        n.gain = 1.0f;
        n.channel = 1;
        n.index = 0;
        out.notes.push_back (n);
    }
}

TierSlot readTier (const juce::ValueTree& tree, double ratio, const ProgramReading& how, SampleResolver& samples)
{
    TierSlot t;
    t.kind = std::clamp (readInt (tree, "source", 0), 0, 2);
    t.builtin = readInt (tree, "builtin", -1);
    t.name = tree["name"].toString();
    t.bars = readNumber (tree, "bars", 0.0);
    t.root = readInt (tree, "root", -1);
    t.sliceMode = std::clamp (readInt (tree, "sliceMode", 0), 0, 6);
    t.sliceSense = (float) std::clamp (readNumber (tree, "sliceSense", (double) defaultSliceSense), 0.0, 1.0);
    parseStepList (tree["steps"].toString(), t.steps.data());

    if (t.kind == 2 && how.instrument)
        t.kind = 0;

    SamplePtr sample;
    if (t.kind == 1)
    {
        const auto hash = tree["hash"].toString();
        const auto path = tree["path"].toString();

        if (t.builtin >= 0)
        {
            sample = samples.builtin (t.builtin);
            if (sample == nullptr)
                t.kind = 0;
        }
        else
        {
            sample = samples.cached (hash);

            if (sample == nullptr)
                if (const auto* audio = tree["audio"].getBinaryData())
                    sample = samples.decodeStored (*audio, readNumber (tree, "audioGain", 1.0), t.name, hash, path);

            // A path from a saved state is outside input: only an existing regular file with an
            // audio extension is opened (no folders, devices or pipes).
            if (sample == nullptr && (path.startsWithChar ('/') || path.startsWithChar ('~')))
            {
                const juce::File file (path);
                if (isAcceptedSampleFile (file))
                    sample = samples.loadFile (file);
            }

            if (sample == nullptr)
                t.path = path.isNotEmpty() ? path : t.name; // a missing tier
        }
    }

    const double storedStart = readNumber (tree, "start", 0.0);
    const double storedEnd = readNumber (tree, "end", 0.0);
    const auto slicesText = tree["slices"].toString();

    if (sample != nullptr)
    {
        const std::int32_t n = sample->numFrames;
        t.sample = sample;
        t.start = std::clamp (scaleFrames (storedStart, ratio), 0, std::max (n - 1, 0));
        t.end = std::clamp (scaleFrames (storedEnd, ratio), 0, std::max (n, 0));
        // An end of 0 after a start is the model's "to the end of the sample" (as a rate change
        // keeps such a region): its length is what remains of the sample.
        const std::int64_t end = t.end == 0 && t.start > 0 ? (std::int64_t) n : (std::int64_t) t.end;
        if (!how.regionsAsWritten && end <= (std::int64_t) t.start + 8)
        {
            t.start = 0;
            t.end = n;
        }
    }
    else
    {
        // No sample to clamp against (a missing source, the track itself, an empty slot): the
        // stored region is kept as it was, so that saving while a drive is offline loses nothing.
        t.start = scaleFrames (storedStart, ratio);
        t.end = scaleFrames (storedEnd, ratio);
    }

    for (const auto& token : juce::StringArray::fromTokens (slicesText, ",", ""))
    {
        if (token.trim().isEmpty())
            continue;
        const double value = leadingNumber (token.toStdString());
        if (!std::isfinite (value))
            continue;
        const auto point = scaleFrames (value, ratio);
        t.slices.push_back (sample != nullptr ? std::clamp (point, 0, std::max (sample->numFrames - 1, 0)) : point);
    }

    return t;
}
} // namespace

//==================================================================================================
juce::String formatStepList (const StepArray& steps)
{
    juce::String text;
    text.preallocateBytes (64 * 14);
    for (size_t k = 0; k < steps.size(); ++k)
    {
        const auto& s = steps[k];
        if (k > 0)
            text << ",";
        text << (s.on != 0 ? "1" : "0") << ":" << juce::String ((int) s.length) << ":"
             << juce::String ((int) s.ratchets) << ":" << formatVelocity (s.velocity) << ":"
             << juce::String ((int) s.semitones);
    }
    return text;
}

void parseStepList (const juce::String& text, Step* steps)
{
    for (int k = 0; k < maxSteps; ++k)
        steps[k] = Step {};

    if (text.isEmpty())
        return;

    // Walk the items in place: a hostile text with millions of items costs no more than 64 do.
    auto p = text.getCharPointer();
    for (int k = 0; k < maxSteps; ++k)
    {
        // The item's five fields (a missing field is empty text).
        juce::String::CharPointerType fields[5] = { p, p, p, p, p };
        bool present[5] = { true, false, false, false, false };
        int field = 0;
        auto q = p;
        while (! q.isEmpty() && *q != ',')
        {
            if (*q == ':' && field < 4)
            {
                ++field;
                fields[field] = q + 1;
                present[field] = true;
            }
            ++q;
        }

        auto& s = steps[k];
        const auto fieldInt = [&] (int i) { return present[i] ? leadingInteger (fields[i]) : (std::int64_t) 0; };
        s.on = fieldInt (0) != 0 ? 1 : 0;
        s.length = (std::uint8_t) std::clamp<std::int64_t> (fieldInt (1), 1, 16);
        s.ratchets = (std::uint8_t) std::clamp<std::int64_t> (fieldInt (2), 1, 4);
        double velocity = 0.0;
        if (present[3])
        {
            // The field ends at the next ':' or ','; readDoubleValue stops at the first character
            // that is not part of a number, and reads a point whatever the C locale says.
            auto v = fields[3];
            velocity = juce::CharacterFunctions::readDoubleValue (v);
            if (! std::isfinite (velocity))
                velocity = 0.0;
        }
        s.velocity = (float) std::clamp (velocity, 0.05, 1.0);
        s.semitones = (std::int8_t) std::clamp<std::int64_t> (fieldInt (4), -24, 24);

        if (q.isEmpty())
            return;
        p = q + 1;
    }
}

juce::ValueTree writeProgramTree (const Model& model, double rate, bool includeAudio)
{
    juce::ValueTree program ("PROGRAM");
    program.setProperty ("stepsPerBar", model.pattern.stepsPerBar, nullptr);
    program.setProperty ("length", model.pattern.length, nullptr);
    program.setProperty ("rate", rate, nullptr);

    for (const auto& t : model.tiers)
        program.appendChild (writeTier (t, includeAudio), nullptr);

    const auto& fillProgram = model.fillProgram;
    juce::ValueTree fill ("FILL");
    const int segmentCount = std::clamp (fillProgram.count, 1, maxFillSegments);
    fill.setProperty ("count", fillProgram.count, nullptr);
    for (int i = 0; i < segmentCount; ++i)
    {
        const auto& s = fillProgram.segments[(size_t) i];
        juce::ValueTree seg ("SEG");
        seg.setProperty ("op", (int) s.op, nullptr);
        seg.setProperty ("a", (double) s.a, nullptr);
        seg.setProperty ("b", (double) s.b, nullptr);
        fill.appendChild (seg, nullptr);
    }
    program.appendChild (fill, nullptr);

    const auto& recipe = model.recipe;
    juce::ValueTree recipeTree ("RECIPE");
    const int ruleCount = std::clamp (recipe.count, 0, maxRecipeRules);
    recipeTree.setProperty ("count", recipe.count, nullptr);
    for (int i = 0; i < ruleCount; ++i)
    {
        const auto& r = recipe.rules[(size_t) i];
        juce::ValueTree rule ("RULE");
        rule.setProperty ("semis", r.semis, nullptr);
        rule.setProperty ("select", r.select, nullptr);
        rule.setProperty ("trigger", r.trigger, nullptr);
        rule.setProperty ("rat", r.rat, nullptr);
        rule.setProperty ("prob", (double) r.prob, nullptr);
        rule.setProperty ("level", (double) r.level, nullptr);
        rule.setProperty ("tone", (double) r.tone, nullptr);
        rule.setProperty ("decay", (double) r.decay, nullptr);
        rule.setProperty ("pan", (double) r.pan, nullptr);
        rule.setProperty ("reverse", r.reverse, nullptr);
        rule.setProperty ("tape", r.tape, nullptr);
        recipeTree.appendChild (rule, nullptr);
    }
    program.appendChild (recipeTree, nullptr);

    const auto& guideClip = model.guideClip;
    juce::ValueTree clip ("CLIP");
    clip.setProperty ("length", guideClip.lengthBeats, nullptr);
    clip.setProperty ("name", guideClip.name, nullptr);
    for (const auto& n : guideClip.notes)
    {
        juce::ValueTree note ("NOTE");
        note.setProperty ("beat", n.beat, nullptr);
        note.setProperty ("duration", n.duration, nullptr);
        note.setProperty ("pitch", n.note, nullptr);
        note.setProperty ("velocity", (double) n.velocity, nullptr);
        clip.appendChild (note, nullptr);
    }
    program.appendChild (clip, nullptr);

    return program;
}

Model readProgramTree (const juce::ValueTree& program, const ProgramReading& how, SampleResolver& samples)
{
    Model result;

    // Positions saved at another rate are scaled to the current one.
    const double rate = how.rate;
    result.pattern.stepsPerBar = std::clamp (readInt (program, "stepsPerBar", 16), 4, 32);
    result.pattern.length = std::clamp (readInt (program, "length", 16), 1, maxSteps);
    const double storedRate = readNumber (program, "rate", rate);
    const double ratio = storedRate > 1000.0 ? rate / storedRate : 1.0;

    // Children in order, with one slot counter shared by "TIER" and the older "LANE".
    int slot = 0;
    for (const auto& child : program)
    {
        if (child.hasType ("TIER") && slot < slotCount)
        {
            if (!(how.skipGuide && slot == guideSlot))
                result.tiers[(size_t) slot] = readTier (child, ratio, how, samples);
            ++slot;
        }
        else if (child.hasType ("LANE") && slot < numUserTiers)
        {
            parseStepList (child["steps"].toString(), result.tiers[(size_t) slot].steps.data());
            ++slot;
        }
        else if (child.hasType ("FILL"))
        {
            readFill (child, result.fillProgram);
        }
        else if (child.hasType ("RECIPE"))
        {
            readRecipe (child, result.recipe);
        }
        else if (child.hasType ("CLIP") && !how.skipGuide)
        {
            readClip (child, result.guideClip);
        }
    }
    return result;
}
} // namespace tier
