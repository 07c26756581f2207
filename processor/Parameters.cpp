/*
 * Defines the host-facing parameters: their IDs, ranges and defaults, and the conversion between
 * values and displayed text. parameterLayout() adds the globals first and then one block per tier
 * through small factory helpers. Each float parameter carries a TextFormat that sends its display
 * through formatValue() and typed input through parseValue(), both working in the parameter's own
 * units and not in the host's 0..1. At run time, values are read through the atomics in
 * parameterMap and written through JUCE's gesture and notification calls.
 */
#include "processor/Parameters.h"
#include "processor/TierProcessor.h"

#include <cmath>
#include <cstdio>

juce::String tierParamId (int tierIndex, const char* suffix)
{
    return "t" + juce::String (tierIndex + 1) + suffix;
}

juce::String tierParamName (int tierIndex, const char* name)
{
    return "T" + juce::String (tierIndex + 1) + " " + name;
}

namespace tier::param
{
// Indexed by the Global enum, so both lists must change together. The fixed array size rejects
// surplus entries at compile time, but a forgotten one would leave a null pointer at the end.
const std::array<const char*, numGlobals> globalIds {
    "mode", "mix", "dry", "output", "sense", "swing", "width", "guide", "guideHear", "guideLevel",
    "keyRoot", "scale", "roll", "rollStyle", "rollTone", "rollPitch", "rollDecay", "humanize",
    "fillAmount", "fillCycle", "fillLength", "fillAll", "seed"
};

// Must stay in TierSuffix order. For example "trig" is entry 13, so the third tier's "t3trig"
// belongs to cached slot 2 * 22 + 13 = 57.
const std::array<const char*, numTierSuffixes> tierSuffixes {
    "on", "level", "pan", "pitch", "fine", "attack", "release", "length", "tone", "start", "tune",
    "formant", "glide", "trig", "notes", "play", "warp", "order", "band", "fold", "reverse", "key"
};

namespace
{
    /** Nearest integer, exact halves to the even neighbour (the default rounding mode). */
    int nearest (float x) { return (int) std::nearbyint (x); }

    /** Fixed notation with one digit after the point; a value that rounds to zero reads "0.0",
        never "-0.0". */
    juce::String oneDecimal (float v)
    {
        // Large enough for any finite float: the biggest has 39 digits before the point, plus
        // sign, point, decimal and terminator.
        char text[64];
        std::snprintf (text, sizeof (text), "%.1f", (double) v);
        if (std::strcmp (text, "-0.0") == 0)
            return "0.0";
        return text;
    }

    juce::String signedInteger (int n) { return (n > 0 ? "+" : "") + juce::String (n); }

    /** The number a typed text starts with, after skipping leading blanks and a "+". */
    float leadingNumber (const juce::String& text)
    {
        // Text without a number yields 0, which each caller then converts like a typed 0.
        return text.trim().trimCharactersAtStart ("+").getFloatValue();
    }
} // namespace

// Rounds for display only, so parsing the text back recovers the value to the shown precision and
// not exactly.
juce::String formatValue (TextFormat format, float v)
{
    switch (format)
    {
        case TextFormat::percent:
            // Halves go to the even neighbour, so 0.125 reads "12%" and 0.375 reads "38%".
            return juce::String (nearest (v * 100.0f)) + "%";

        case TextFormat::milliseconds:
            // The choice is made before rounding, so 9.96 reads "10.0 ms" while 10 reads "10 ms".
            return (v < 10.0f ? oneDecimal (v) : juce::String (nearest (v))) + " ms";

        case TextFormat::semitones:
            return signedInteger (nearest (v)) + " st";

        case TextFormat::decibels:
            // The bottom of the tier level range, -60 dB, is shown as silence, as is anything up
            // to -59.9.
            if (v <= -59.9f)
                return "-inf";
            return oneDecimal (v) + " dB";

        case TextFormat::swing:
            // Swing 0..0.5 is displayed as 50%..75%, with 50% meaning straight; 0.2 reads "60%".
            return juce::String (nearest (v * 50.0f + 50.0f)) + "%";

        case TextFormat::pan:
        {
            // The side is chosen from the rounded number, so a tiny offset such as -0.004 reads
            // "C" and never "0 L".
            const int n = nearest (v * 100.0f);
            if (n == 0)
                return "C";
            return juce::String (std::abs (n)) + (n < 0 ? " L" : " R");
        }

        case TextFormat::cents:
            return signedInteger (nearest (v)) + " ct";

        case TextFormat::tone:
        {
            const int n = nearest (v * 100.0f);
            if (n == 0)
                return "flat";
            return n < 0 ? "LP " + juce::String (-n) : "HP " + juce::String (n);
        }

        case TextFormat::formant:
        {
            // The rounded text is tested as well as the sign, since 0.04 formats as "0.0" and must
            // not become "+0.0".
            const auto text = oneDecimal (v);
            return (v > 0.0f && text != "0.0" ? "+" : "") + text + " st";
        }
    }
    return {};
}

// Returns the value unclamped; limiting it to the parameter's range is left to JUCE's conversion
// to 0..1. Matching of words and suffixes ignores case.
float parseValue (TextFormat format, const juce::String& typed)
{
    const auto text = typed.trim();
    const auto lower = text.toLowerCase();

    switch (format)
    {
        case TextFormat::percent:
            return leadingNumber (text) / 100.0f;

        case TextFormat::swing:
            // Undoes the 50% offset of the display: "60%" gives (60 - 50) / 50 = 0.2. A typed 0
            // gives -1, below the parameter's range.
            return (leadingNumber (text) - 50.0f) / 50.0f;

        case TextFormat::decibels:
            // Must be caught before the number is read. The result is the bottom of the tier level
            // range; a parameter with a higher minimum ends up at that minimum.
            if (lower.startsWith ("-inf"))
                return -60.0f;
            return leadingNumber (text);

        case TextFormat::pan:
        {
            if (lower == "c" || lower == "centre" || lower == "center")
                return 0.0f;
            const float amount = leadingNumber (text) / 100.0f;
            // The letter decides the side and overrides a typed sign, so "25 L" and "-25 L" both
            // give -0.25.
            if (lower.endsWith ("l"))
                return -std::abs (amount);
            if (lower.endsWith ("r"))
                return std::abs (amount);
            return amount; // a plain signed number, in percent of full pan
        }

        case TextFormat::tone:
        {
            if (lower == "flat")
                return 0.0f;
            // The prefix has to be cut off first, because the leading number of "LP 40" would read
            // as 0. With it removed the result is -0.4.
            if (lower.startsWith ("lp"))
                return -std::abs (leadingNumber (text.substring (2))) / 100.0f;
            if (lower.startsWith ("hp"))
                return std::abs (leadingNumber (text.substring (2))) / 100.0f;
            return leadingNumber (text) / 100.0f;
        }

        case TextFormat::milliseconds:
        case TextFormat::semitones:
        case TextFormat::cents:
        case TextFormat::formant:
            return leadingNumber (text);
    }
    return 0.0f;
}
} // namespace tier::param

//==================================================================================================
namespace
{
using tier::param::TextFormat;

// Builds a continuous parameter when interval is 0 and a stepped one otherwise. A skew below 1
// gives the low end of the range more of the control's travel, a skew above 1 the high end.
std::unique_ptr<juce::RangedAudioParameter> makeFloat (const juce::String& id, const juce::String& name,
                                                       float start, float end, float interval, float skew,
                                                       float defaultValue, TextFormat format)
{
    // The lambdas outlive this call inside the parameter, so they capture format by value. Using
    // one format for both keeps display and typed input consistent.
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withStringFromValueFunction ([format] (float v, int maxLength) {
                              auto text = tier::param::formatValue (format, v);
                              // A maxLength of 0 or less means no limit, not an empty text.
                              return maxLength > 0 ? text.substring (0, maxLength) : text;
                          })
                          .withValueFromStringFunction ([format] (const juce::String& text) {
                              return tier::param::parseValue (format, text);
                          });
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                        juce::NormalisableRange<float> (start, end, interval, skew),
                                                        defaultValue, attributes);
}

// The parameter's own value is the index into choices, so inserting or reordering entries changes
// what existing index values mean.
std::unique_ptr<juce::RangedAudioParameter> makeChoice (const juce::String& id, const juce::String& name,
                                                        const juce::StringArray& choices, int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex);
}

std::unique_ptr<juce::RangedAudioParameter> makeBool (const juce::String& id, const juce::String& name, bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue);
}
} // namespace

// The order of the calls follows the Global enum and then, inside the loop, the TierSuffix enum.
// IDs here must match globalIds and tierSuffixes exactly, since nothing in the compiler ties the
// strings together.
juce::AudioProcessorValueTreeState::ParameterLayout TierProcessor::parameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (makeChoice ("mode", "Page", { "TIERS", "ROLL", "FILL" }, 0));
    layout.add (makeFloat ("mix", "Tiers", 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, TextFormat::percent));
    layout.add (makeFloat ("dry", "Track", 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, TextFormat::percent));
    // With the 0.1 dB step, the default of 0 dB sits at (0 + 24) / 30 = 0.8 of the host's range.
    layout.add (makeFloat ("output", "Output", -24.0f, 6.0f, 0.1f, 1.0f, 0.0f, TextFormat::decibels));
    layout.add (makeFloat ("sense", "Hit sensitivity", 0.0f, 1.0f, 0.0f, 1.0f, 0.6f, TextFormat::percent));
    layout.add (makeFloat ("swing", "Swing", 0.0f, 0.5f, 0.0f, 1.0f, 0.0f, TextFormat::swing));
    layout.add (makeFloat ("width", "Width", 0.0f, 1.0f, 0.0f, 1.0f, 0.6f, TextFormat::percent));
    layout.add (makeChoice ("guide", "Guide", { "Auto", "Track", "MIDI in", "Clip", "Sidechain" }, 0));
    layout.add (makeBool ("guideHear", "Hear guide clip", true));
    layout.add (makeFloat ("guideLevel", "Guide clip level", -36.0f, 6.0f, 0.1f, 1.0f, -6.0f, TextFormat::decibels));
    layout.add (makeChoice ("keyRoot", "Key",
                            { "Auto", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 0));
    layout.add (makeChoice ("scale", "Scale",
                            { "Auto", "Minor", "Major", "Dorian", "Phrygian", "Harm. minor", "Penta minor" }, 0));
    layout.add (makeFloat ("roll", "Roll", 0.0f, 1.0f, 0.0f, 1.0f, 0.5f, TextFormat::percent));
    layout.add (makeChoice ("rollStyle", "Roll style", { "Tight", "Swing", "Hypnotic" }, 0));
    layout.add (makeFloat ("rollTone", "Ghost tone", 0.0f, 1.0f, 0.0f, 1.0f, 0.45f, TextFormat::percent));
    layout.add (makeFloat ("rollPitch", "Ghost pitch", -12.0f, 12.0f, 1.0f, 1.0f, 0.0f, TextFormat::semitones));
    layout.add (makeFloat ("rollDecay", "Ghost decay", 0.0f, 1.0f, 0.0f, 1.0f, 0.5f, TextFormat::percent));
    layout.add (makeFloat ("humanize", "Humanize", 0.0f, 1.0f, 0.0f, 1.0f, 0.3f, TextFormat::percent));
    layout.add (makeFloat ("fillAmount", "Fill amount", 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, TextFormat::percent));
    // The default is an index: 3 selects "8 bars", and the 2 of the fill length below selects "1
    // bar".
    layout.add (makeChoice ("fillCycle", "Every", { "1 bar", "2 bars", "4 bars", "8 bars", "16 bars" }, 3));
    layout.add (makeChoice ("fillLength", "Fill length", { "1 beat", "2 beats", "1 bar", "2 bars", "4 bars" }, 2));
    layout.add (makeBool ("fillAll", "Whole loop", false));
    // An integer parameter, which needs no TextFormat because JUCE's own integer text serves.
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "seed", 1 }, "Variation", 1, 999, 1));

    // Each pass adds the same 22 parameters with a different prefix, so k = 0 yields "t1on",
    // "t1level" and so on. Only the first tier is on by default.
    for (int k = 0; k < tier::param::numTiers; ++k)
    {
        const auto id = [k] (const char* suffix) { return tierParamId (k, suffix); };
        const auto name = [k] (const char* n) { return tierParamName (k, n); };

        layout.add (makeBool (id ("on"), name ("On"), k == 0));
        // The skew of 2.2 favours the loud end: the middle of the control's travel is about -7.5
        // dB and not the arithmetic middle of -24 dB.
        layout.add (makeFloat (id ("level"), name ("Level"), -60.0f, 12.0f, 0.1f, 2.2f, -6.0f, TextFormat::decibels));
        layout.add (makeFloat (id ("pan"), name ("Pan"), -1.0f, 1.0f, 0.01f, 1.0f, 0.0f, TextFormat::pan));
        layout.add (makeFloat (id ("pitch"), name ("Pitch"), -24.0f, 24.0f, 1.0f, 1.0f, 0.0f, TextFormat::semitones));
        layout.add (makeFloat (id ("fine"), name ("Fine"), -100.0f, 100.0f, 1.0f, 1.0f, 0.0f, TextFormat::cents));
        // The skew of 0.35 spreads out short times: the middle of the control's travel is about 69
        // ms in a range that reaches 500 ms.
        layout.add (makeFloat (id ("attack"), name ("Attack"), 0.5f, 500.0f, 0.1f, 0.35f, 2.0f, TextFormat::milliseconds));
        layout.add (makeFloat (id ("release"), name ("Release"), 2.0f, 2000.0f, 1.0f, 0.35f, 40.0f, TextFormat::milliseconds));
        layout.add (makeFloat (id ("length"), name ("Length"), 0.05f, 1.0f, 0.0f, 1.0f, 1.0f, TextFormat::percent));
        layout.add (makeFloat (id ("tone"), name ("Tone"), -1.0f, 1.0f, 0.01f, 1.0f, 0.0f, TextFormat::tone));
        layout.add (makeFloat (id ("start"), name ("Start"), 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, TextFormat::percent));
        layout.add (makeFloat (id ("tune"), name ("Tune"), 0.0f, 1.0f, 0.0f, 1.0f, 0.5f, TextFormat::percent));
        layout.add (makeFloat (id ("formant"), name ("Formant"), -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, TextFormat::formant));
        layout.add (makeFloat (id ("glide"), name ("Glide"), 0.0f, 500.0f, 0.1f, 0.4f, 0.0f, TextFormat::milliseconds));
        layout.add (makeChoice (id ("trig"), name ("Rhythm from"),
                                { "Free", "Guide", "Pattern", "Pattern on hits", "Pattern in gaps" }, 1));
        layout.add (makeBool (id ("notes"), name ("Follow notes"), false));
        layout.add (makeChoice (id ("play"), name ("Play"), { "Auto", "Gate", "Chop", "Hit" }, 0));
        layout.add (makeChoice (id ("warp"), name ("Warp"), { "Auto", "Repitch", "Beats", "Tones", "Complex", "Slice" }, 0));
        layout.add (makeChoice (id ("order"), name ("Chop order"), { "In order", "Song position", "By note", "Random" }, 0));
        layout.add (makeChoice (id ("band"), name ("Hits"), { "Any", "Low (kick)", "Mid (snare)", "High (hat)" }, 0));
        layout.add (makeBool (id ("fold"), name ("Nearest octave"), false));
        layout.add (makeBool (id ("reverse"), name ("Reverse"), false));
        layout.add (makeBool (id ("key"), name ("Key match"), false));
    }
    return layout;
}

// An unknown ID, or one mapped to a null pointer, reads as 0, which the caller cannot tell from a
// real 0.
float TierProcessor::getParameterValue (const juce::String& id) const
{
    const auto found = parameterMap.find (id);
    if (found == parameterMap.end() || found->second == nullptr)
        return 0.0f;
    // Relaxed order makes the single load atomic but orders no other memory, so two reads in a row
    // need not belong to the same moment.
    return found->second->load (std::memory_order_relaxed);
}

// Takes the value in the parameter's own units, such as dB or a choice index. An unknown ID is
// ignored.
void TierProcessor::setParameterValue (const juce::String& id, float value)
{
    auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr)
        return;

    // The conversion also snaps to the interval and limits to the range, so 0.04 dB for "output"
    // becomes 0 dB and 100 dB becomes 6 dB.
    const float normalised = parameter->convertTo0to1 (value);
    // The begin and end calls must stay paired around the change, so that a host recording
    // automation sees one complete edit.
    parameter->beginChangeGesture();
    parameter->setValue (normalised);
    // setValue() alone does not tell listeners. This call informs the host and the value tree
    // state, whose raw parameter values would otherwise stay at the old setting.
    parameter->sendValueChangedMessageToListeners (normalised);
    parameter->endChangeGesture();
}
