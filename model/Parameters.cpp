/*
 * Turns the declaration tables into JUCE parameters and moves values between their text, the host
 * and the parameter tree. makeLayout builds each parameter from its row, and the float ones keep a
 * TextFormat with which formatValue and parseValue write and read their text. Once a tree holds
 * that layout, cacheValues looks up the raw value pointers a single time, while parameterValue
 * looks up by ID on each call. setParameterGesture and applyStateValues write the other way, the
 * first as a user-like gesture and the second from the tree's state.
 */
#include "model/Parameters.h"

#include "model/NumberText.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tier
{
juce::String tierParamId (int tierIndex, const char* suffix)
{
    // Tiers count from 0 in code and from 1 in the ID. makeLayout and cacheValues both build their
    // IDs here, and stored states are matched by the same text, so a changed format would no
    // longer find saved values.
    return "t" + juce::String (tierIndex + 1) + suffix;
}

juce::String tierParamName (int tierIndex, const char* name)
{
    return "T" + juce::String (tierIndex + 1) + " " + name;
}
} // namespace tier

namespace tier::param
{
namespace
{
    /** Nearest integer, exact halves to the even neighbour (the default rounding mode). */
    int nearest (float x) { return (int) std::nearbyint (x); }

    /** Fixed notation with one digit after the point; a value that rounds to zero reads "0.0",
        never "-0.0". */
    juce::String oneDecimal (float v)
    {
        const auto text = fixedText ((double) v, 1);
        return text == "-0.0" ? juce::String ("0.0") : juce::String (text);
    }

    // Zero and negative numbers get no added sign: 3 gives "+3", 0 gives "0", -3 gives "-3".
    juce::String signedInteger (int n) { return (n > 0 ? "+" : "") + juce::String (n); }

    /** The number a typed text starts with, after skipping leading blanks and a "+". */
    float leadingNumber (const juce::String& text)
    {
        // The plus that formatValue writes has to go before the number is read, as in "+7 st".
        // Without the tier:: prefix the call would find this function itself.
        return (float) tier::leadingNumber (text.trim().trimCharactersAtStart ("+").toStdString());
    }
    // A side's tag ("l", "lp", ...) typed before or after the number: the rest, or nothing when the
    // text carries no such tag.
    juce::String withoutTag (const juce::String& lower, const char* tag)
    {
        // Expects lower-case text. A tag with nothing beside it also gives an empty result, so the
        // caller then goes on as if there were no tag.
        if (lower.startsWith (tag))
            return lower.substring ((int) std::strlen (tag)).trim();
        if (lower.endsWith (tag))
            return lower.dropLastCharacters ((int) std::strlen (tag)).trim();
        return {};
    }
} // namespace

juce::String formatValue (TextFormat format, float v)
{
    switch (format)
    {
        case TextFormat::percent:
            return juce::String (nearest (v * 100.0f)) + "%";

        case TextFormat::milliseconds:
            return (v < 10.0f ? oneDecimal (v) : juce::String (nearest (v))) + " ms";

        case TextFormat::semitones:
            return signedInteger (nearest (v)) + " st";

        case TextFormat::decibels:
            if (v <= -59.9f)
                return "-inf";
            return oneDecimal (v) + " dB";

        case TextFormat::swing:
            // The range 0 to 0.5 reads as 50% to 75%. An amount of 0.25 gives 62.5, an exact half,
            // which goes to the even 62.
            return juce::String (nearest (v * 50.0f + 50.0f)) + "%";

        case TextFormat::pan:
        {
            // Rounding comes before the test for the centre, so 0.004 reads "C" and not "0 R".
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
            const auto text = oneDecimal (v);
            // The rounded text decides on the plus: 0.04 reads "0.0 st", while 0.3 reads "+0.3
            // st". Negative values bring their own minus.
            return (v > 0.0f && text != "0.0" ? "+" : "") + text + " st";
        }

        case TextFormat::none:
            break;
    }
    return {};
}

// The way back is only as fine as the text shown: 0.456 reads "46%", which parses to 0.46.
float parseValue (TextFormat format, const juce::String& typed)
{
    const auto text = typed.trim();
    const auto lower = text.toLowerCase();

    switch (format)
    {
        case TextFormat::percent:
            return leadingNumber (text) / 100.0f;

        case TextFormat::swing:
            // Undoes the swing text's scale and offset: 62 gives (62 - 50) / 50 = 0.24.
            return (leadingNumber (text) - 50.0f) / 50.0f;

        case TextFormat::decibels:
            if (lower.startsWith ("-inf"))
                return -60.0f;
            return leadingNumber (text);

        case TextFormat::pan:
        {
            if (lower == "c" || lower == "centre" || lower == "center")
                return 0.0f;
            // The letter alone sets the side and a typed sign is dropped, so "25 L" and "-25 L"
            // both give -0.25.
            if (const auto left = withoutTag (lower, "l"); left.isNotEmpty())
                return -std::abs (leadingNumber (left)) / 100.0f;
            if (const auto right = withoutTag (lower, "r"); right.isNotEmpty())
                return std::abs (leadingNumber (right)) / 100.0f;
            return leadingNumber (text) / 100.0f; // a plain signed number, in percent of full pan
        }

        case TextFormat::tone:
        {
            if (lower == "flat")
                return 0.0f;
            if (const auto lowPass = withoutTag (lower, "lp"); lowPass.isNotEmpty())
                return -std::abs (leadingNumber (lowPass)) / 100.0f;
            if (const auto highPass = withoutTag (lower, "hp"); highPass.isNotEmpty())
                return std::abs (leadingNumber (highPass)) / 100.0f;
            return leadingNumber (text) / 100.0f;
        }

        case TextFormat::none:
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
namespace tier::param
{
namespace
{
// The default comes in separately because one per-tier row serves several parameters: "on" starts
// at 1 for tier 1 and at 0 for the others.
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const Declaration& decl, const juce::String& id,
                                                           const juce::String& name, float defaultValue)
{
    const juce::ParameterID parameterId { id, 1 };
    switch (decl.kind)
    {
    case Kind::choice:
        // The value is an index into this list, so reordering the names changes what a saved state
        // means. For "fillCycle" the default 3 picks "8 bars".
        return std::make_unique<juce::AudioParameterChoice> (
            parameterId, name, juce::StringArray::fromTokens (decl.choices, "|", ""), (int) defaultValue);
    case Kind::toggle:
        return std::make_unique<juce::AudioParameterBool> (parameterId, name, defaultValue > 0.5f);
    case Kind::integer:
        return std::make_unique<juce::AudioParameterInt> (parameterId, name, (int) decl.start, (int) decl.end,
                                                          (int) defaultValue);
    case Kind::floating:
        break;
    }

    // Copied so that the two lambdas, which live as long as the parameter, hold no reference to
    // decl.
    const auto format = decl.format;
    auto attributes
        = juce::AudioParameterFloatAttributes()
              .withStringFromValueFunction (
                  [format] (float v, int maxLength)
                  {
                      auto text = formatValue (format, v);
                      // A maxLength of zero or less means no limit.
                      return maxLength > 0 ? text.substring (0, maxLength) : text;
                  })
              .withValueFromStringFunction ([format] (const juce::String& text) { return parseValue (format, text); });
    // An interval of 0 leaves the value continuous. A skew below 1 gives the low end more of the
    // travel: halfway along, "attack" (0.5 to 500 ms, skew 0.35) is at about 69 ms.
    return std::make_unique<juce::AudioParameterFloat> (
        parameterId, name, juce::NormalisableRange<float> (decl.start, decl.end, decl.interval, decl.skew),
        defaultValue, attributes);
}
} // namespace

// The order here is not that of cachedSlot. With 23 globals in front, "t1level" is at position 24
// of the layout, counted from 0, but in cached slot 1.
juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& decl : globals)
        layout.add (makeParameter (decl, decl.id, decl.name, decl.defaultValue));
    for (int k = 0; k < numTiers; ++k)
        for (const auto& decl : perTier)
            layout.add (
                makeParameter (decl, tierParamId (k, decl.id), tierParamName (k, decl.name), decl.defaultFor (k)));
    return layout;
}

// The tree must already hold the parameters of makeLayout, since an ID it lacks leaves a null
// pointer in its slot. The pointers refer to the tree's own atomics and must not outlive it.
CachedValues cacheValues (juce::AudioProcessorValueTreeState& tree)
{
    CachedValues values {};
    for (int k = 0; k < numTiers; ++k)
        for (int s = 0; s < numTierSuffixes; ++s)
            values[(size_t) cachedSlot (k, (TierSuffix) s)]
                = tree.getRawParameterValue (tierParamId (k, perTier[(size_t) s].id));
    for (int g = 0; g < numGlobals; ++g)
        values[(size_t) cachedSlot ((Global) g)] = tree.getRawParameterValue (globals[(size_t) g].id);
    return values;
}
} // namespace tier::param

//==================================================================================================
namespace tier
{
float parameterValue (const juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    const auto* value = tree.getRawParameterValue (id);
    // Relaxed order is enough for one float read on its own; two calls give no consistent pair of
    // values.
    return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
}

void setParameterGesture (juce::AudioProcessorValueTreeState& tree, const juce::String& id, float value)
{
    auto* parameter = tree.getParameter (id);
    if (parameter == nullptr)
        return;

    const float normalised = parameter->convertTo0to1 (value);
    // The gesture must begin before the value changes: ParameterSteps flags it here, and the flag
    // waits until the tree records the value, which then opens a new undo step.
    parameter->beginChangeGesture();
    parameter->setValue (normalised);
    // setValue alone tells no listener, so without this call neither the host nor the tree's state
    // would learn of the change.
    parameter->sendValueChangedMessageToListeners (normalised);
    parameter->endChangeGesture();
}

void applyStateValues (juce::AudioProcessorValueTreeState& tree)
{
    // Walks the parameters and not the state's children, so that a parameter the state does not
    // mention is reset too.
    for (auto* parameter : tree.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        // Stays in force when no child has this ID, since an invalid tree yields no property
        // pointer, and when the stored value is rejected below.
        float normalised = ranged->getDefaultValue();
        const auto child = tree.state.getChildWithProperty ("id", ranged->getParameterID());
        if (const auto* stored = child.getPropertyPointer ("value"))
        {
            // Numbers, and the text of one as an XML-born tree holds it; nothing else is a value.
            const bool usable
                = stored->isDouble() || stored->isInt() || stored->isInt64() || stored->isBool() || stored->isString();
            // NaN sends a value of any other type, such as binary data, into the same rejection as
            // a number that is not finite.
            const auto value = usable ? (double) *stored : std::numeric_limits<double>::quiet_NaN();
            if (std::isfinite (value))
                normalised = ranged->convertTo0to1 ((float) value);
        }

        // Compared as the host reads it: a switch at 0.746 and a stored 1 differ.
        if (!(ranged->getValue() == normalised))
            ranged->setValueNotifyingHost (normalised);
    }
}
} // namespace tier
