#include "engine/SongGridScheduler.h"
#include "processor/AudioCallback.h"
#include "processor/TierProcessor.h"

#include <algorithm>
#include <cmath>

namespace tier
{
namespace
{
float raw (const param::CachedValues& cached, int slot, LastGoodValues& lastGood) noexcept
{
    const auto* p = cached[(size_t) slot];
    const float value = p != nullptr ? p->load (std::memory_order_relaxed) : 0.0f;
    if (!std::isfinite (value))
        return lastGood[(size_t) slot];
    lastGood[(size_t) slot] = value;
    return value;
}

std::int32_t toInt (float v) noexcept
{
    // Truncation toward zero; a value outside the int32 range (only a broken host sends one) is held at it.
    if (!std::isfinite (v))
        return 0;
    return (std::int32_t) std::clamp (v, -2147483520.0f, 2147483520.0f);
}

bool toBool (float v) noexcept
{
    return v > 0.5f;
}

float powersOfTwoFromChoice (float index) noexcept
{
    static constexpr float values[] = { 1.0f, 2.0f, 4.0f, 8.0f, 16.0f };
    return values[std::clamp (toInt (index), 0, 4)];
}

/** "Fill length": 1 or 2 quarter notes, or 1, 2 or 4 of the host's bars, which the song grid
    counts in the host's meter. */
void readFillLength (float index, BlockParams& p) noexcept
{
    const int choice = std::clamp (toInt (index), 0, 4);
    p.fillBeats = choice < 2 ? (float) (choice + 1) : 0.0f;
    p.fillLengthBars = choice < 2 ? 0 : 1 << (choice - 2);
}
} // namespace

float levelToGain (float dB) noexcept
{
    if (!(dB > -59.9f))
        return 0.0f;
    return (float) std::pow (10.0, dB / 20.0);
}

LastGoodValues defaultParameterValues() noexcept
{
    using namespace param;
    LastGoodValues values {};
    for (int k = 0; k < numTiers; ++k)
        for (int s = 0; s < numTierSuffixes; ++s)
            values[(size_t) cachedSlot (k, (TierSuffix) s)] = perTier[(size_t) s].defaultFor (k);
    for (int g = 0; g < numGlobals; ++g)
        values[(size_t) cachedSlot ((Global) g)] = globals[(size_t) g].defaultValue;
    return values;
}

BlockParams readBlockParams (const param::CachedValues& cached, bool instrument) noexcept
{
    auto defaults = defaultParameterValues();
    return readBlockParams (cached, instrument, defaults);
}

BlockParams readBlockParams (const param::CachedValues& cached, bool instrument, LastGoodValues& lastGood) noexcept
{
    using namespace param;
    const auto g = [&cached, &lastGood] (Global id) { return raw (cached, cachedSlot (id), lastGood); };

    BlockParams p;
    p.mode = toInt (g (mode));
    p.mix = g (mix);
    p.dry = instrument ? 1.0f : g (dry);
    p.outputDb = g (output);
    p.sense = g (sense);
    p.swing = g (swing);
    p.width = g (width);
    p.guide = toInt (g (guide));
    p.guideHear = toBool (g (guideHear));
    p.keyRoot = toInt (g (keyRoot)) - 1;
    p.scale = toInt (g (scale));

    for (int k = 0; k < numTiers; ++k)
    {
        const auto t = [&cached, &lastGood, k] (TierSuffix s) { return raw (cached, cachedSlot (k, s), lastGood); };
        auto& s = p.slots[(size_t) k];
        s.on = toBool (t (on));
        s.notes = toBool (t (notes));
        s.fold = toBool (t (fold));
        s.reverse = toBool (t (reverse));
        s.keyMatch = toBool (t (key));
        s.trig = toInt (t (trig));
        s.play = toInt (t (play));
        s.warp = toInt (t (warp));
        s.order = toInt (t (order));
        s.band = toInt (t (band));
        s.gain = levelToGain (t (level));
        s.pan = t (pan);
        s.pitch = t (pitch) + t (fine) * 0.01f;
        s.attack = t (attack) * 0.001f;
        s.release = t (release) * 0.001f;
        s.length = t (length);
        s.tone = t (tone);
        s.start = t (start);
        s.tune = t (tune);
        s.formant = t (formant);
        s.glide = t (glide) * 0.001f;
    }

    // The guide-clip row is fixed but for whether it sounds and how loud.
    auto& clip = p.slots[(size_t) tier::guideSlot];
    clip = SlotParams {};
    clip.on = p.guideHear;
    clip.gain = levelToGain (g (guideLevel));
    clip.trig = 0;
    clip.play = 1;
    clip.fold = true;
    clip.length = 1.0f;
    clip.tune = 0.5f;
    clip.attack = 0.002f;
    clip.release = 0.02f;

    p.roll = g (roll);
    p.rollTone = g (rollTone);
    p.rollPitch = g (rollPitch);
    p.rollDecay = g (rollDecay);
    p.humanize = g (humanize);
    p.rollStyle = toInt (g (rollStyle));
    p.fillAmount = g (fillAmount);
    readFillLength (g (fillLength), p);
    p.fillBars = (std::int32_t) powersOfTwoFromChoice (g (fillCycle));
    p.fillAll = toBool (g (fillAll));
    p.seed = toInt (g (seed));
    return p;
}

BlockTransport readHostTransport (juce::AudioPlayHead* playHead, double& freePosition, int numSamples,
                                  double sampleRate) noexcept
{
    BlockTransport t; // 120 BPM, 4/4, position 0, not playing
    bool hostPosition = false;

    if (playHead != nullptr)
    {
        if (const auto pos = playHead->getPosition())
        {
            // Any tempo the host runs at: its position moves at it from block to block, so the
            // position inside a block has to as well. Only what is no tempo at all is left out.
            if (const auto bpm = pos->getBpm())
                if (std::isfinite (*bpm) && *bpm > 0.0)
                    t.bpm = songTempoOf (*bpm);
            if (const auto sig = pos->getTimeSignature())
                if (sig->numerator > 0 && sig->denominator > 0)
                {
                    t.numerator = sig->numerator;
                    t.denominator = sig->denominator;
                }
            t.playing = pos->getIsPlaying();
            if (const auto ppq = pos->getPpqPosition())
                if (std::isfinite (*ppq))
                {
                    t.ppq = *ppq;
                    hostPosition = true;
                }
            // After a meter change the host's bars no longer start on multiples of the bar from
            // position 0; the fills follow the bars the host shows.
            if (const auto barStart = pos->getPpqPositionOfLastBarStart())
                t.barPhase = barPhaseOf (*barStart, t.numerator * 4.0 / t.denominator);
            // The loop tells a block the host carried past the loop's end from a jump.
            if (const auto loop = pos->getLoopPoints())
                if (std::isfinite (loop->ppqStart) && std::isfinite (loop->ppqEnd) && loop->ppqEnd > loop->ppqStart)
                {
                    t.loopKnown = true;
                    t.looping = pos->getIsLooping();
                    t.loopStart = loop->ppqStart;
                    t.loopEnd = loop->ppqEnd;
                }
        }
    }

    if (!hostPosition)
    {
        t.ppq = freePosition;
        t.barPhase = 0.0; // the free-running position counts its bars from 0
        t.playing = true;
        freePosition += numSamples * t.bpm / (sampleRate * 60.0);
    }
    t.valid = true;
    return t;
}

int collectHostMidi (const juce::MidiBuffer& midi, HostMidiEvent* events, int capacity) noexcept
{
    int count = 0;
    for (const auto metadata : midi)
    {
        if (count >= capacity)
            break;
        if (metadata.numBytes < 3)
            continue;
        const auto* bytes = metadata.data;
        const int status = bytes[0] & 0xf0;
        // All notes off (123) ends every held note; all sound off (120), a panic, silences
        // everything that sounds as well. They are the only controllers the tiers listen to.
        const int controller = bytes[1] & 0x7f;
        if (status == 0xb0 && (controller == 123 || controller == 120))
        {
            events[count++]
                = HostMidiEvent { metadata.samplePosition, controller == 120 ? allSoundOff : allNotesOff, 0.0f, false };
            continue;
        }
        if (status != 0x90 && status != 0x80)
            continue;
        const int velocity = bytes[2] & 0x7f;
        auto& e = events[count++];
        e.sample = metadata.samplePosition;
        e.note = bytes[1] & 0x7f;
        e.noteOn = status == 0x90 && velocity > 0;
        e.velocity = e.noteOn ? (float) velocity / 127.0f : 0.0f;
    }
    return count;
}
} // namespace tier

//==================================================================================================
namespace tier
{
// The audio callback. Runs on the host's audio thread: no locks, no allocation, no freeing.
void TierProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
    {
        midi.clear();
        return;
    }

    renderHandover.acceptPublished();

    const int bufferChannels = buffer.getNumChannels();
    const int mainChannels = std::min (instrument ? bufferChannels : getMainBusNumInputChannels(), bufferChannels);
    if (mainChannels <= 0)
    {
        midi.clear();
        return;
    }

    float* left = buffer.getWritePointer (0);
    float* right = mainChannels >= 2 ? buffer.getWritePointer (1) : nullptr;
    const float* inL = instrument ? nullptr : left;
    const float* inR = instrument ? nullptr : right;

    const float* sideL = nullptr;
    const float* sideR = nullptr;
    if (!instrument && getBusCount (true) >= 2)
    {
        const auto* side = getBus (true, 1);
        const int sideChannels = side != nullptr && side->isEnabled() ? side->getNumberOfChannels() : 0;
        const int first = getMainBusNumInputChannels();
        if (sideChannels >= 1 && first < bufferChannels)
        {
            sideL = buffer.getReadPointer (first);
            if (sideChannels >= 2 && first + 1 < bufferChannels)
                sideR = buffer.getReadPointer (first + 1);
        }
    }

    const auto transport
        = readHostTransport (getPlayHead(), freePosition, numSamples, sampleRate.load (std::memory_order_relaxed));
    const int midiCount = collectHostMidi (midi, hostMidi.data(), (int) hostMidi.size());
    midi.clear();
    const auto params = readBlockParams (cachedParams, instrument, lastGoodParams);

    engine.process (inL, inR, sideL, sideR, left, right, numSamples, transport, hostMidi.data(), midiCount, params,
                    renderHandover.current(), renderHandover.currentTable());

    for (int ch = 2; ch < bufferChannels; ++ch)
        if (ch >= mainChannels)
            buffer.clear (ch, 0, numSamples);

    renderHandover.retireParked (engine.telemetry().staleVoiceCount.load (std::memory_order_acquire));
}

// Bypass in the effect. The host still compensates the 80 ms look-ahead, so the bypassed track must
// come out as late as the processed one. The engine runs as usual (its delay line, clock, analysis
// and voices stay where they would be, so releasing bypass carries on seamlessly and no hits pile
// up) and its output is replaced by the delayed track read from the same line, untouched by any
// level. Audio thread: nothing allocated or locked beyond what processBlock does.
void TierProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (instrument)
    {
        // The engine does not run while bypassed, so nothing else would tell the window that
        // nothing sounds and the song it shows has stopped moving.
        engine.telemetry().showIdle();
        juce::AudioProcessor::processBlockBypassed (buffer, midi);
        return;
    }

    const int numSamples = buffer.getNumSamples();
    const std::int64_t start = engine.clock();
    processBlock (buffer, midi);

    // No delay line (nothing could be allocated) leaves the engine's silence.
    if (engine.clock() != start + numSamples)
        return;

    const auto& track = engine.track();
    const int channels = std::min ({ getMainBusNumOutputChannels(), buffer.getNumChannels(), 2 });
    const std::int64_t first = start - engine.lookahead();
    for (int ch = 0; ch < channels; ++ch)
    {
        float* out = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            out[i] = ch == 0 ? track.left (first + i) : track.right (first + i);
    }
}
} // namespace tier
