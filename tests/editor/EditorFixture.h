#pragma once

#include "WidgetHarness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "editor/TierEditor.h"
#include "processor/TierProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace tier::test
{
/** A MIDI file of `notes` kicks (note 36), one every `spacing` quarter notes, each a sixteenth long. */
inline juce::File writeMidiClip (const juce::File& file, int notes, double spacing)
{
    juce::MidiMessageSequence track;
    for (int i = 0; i < notes; ++i)
    {
        track.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 480.0 * spacing * i);
        track.addEvent (juce::MidiMessage::noteOff (1, 36), 480.0 * spacing * i + 120.0);
    }
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);
    juce::FileOutputStream out (file);
    out.setPosition (0);
    out.truncate();
    midi.writeTo (out);
    return file;
}

/** A processor at 48 kHz with its window on the virtual desktop, an empty user configuration and
    an empty undo history, for tests that work the window with the mouse. */
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        configDir = juce::File::createTempFile ("tier-editor-config");
        ASSERT_TRUE (configDir.createDirectory().wasOk());
        ::setenv ("XDG_CONFIG_HOME", configDir.getFullPathName().toRawUTF8(), 1);
        open (false);
    }
    void TearDown() override
    {
        close();
        configDir.deleteRecursively();
    }

    void open (bool instrument)
    {
        close();
        processor = std::make_unique<TierProcessor> (true, instrument, false);
        TierProcessor::setEditorFactory (&createTierEditor);
        processor->prepareToPlay (48000.0, 512);
        editor.reset (dynamic_cast<TierEditor*> (processor->createEditorIfNeeded()));
        editor->addToDesktop (0);
        editor->setVisible (true);
        mouse = std::make_unique<Mouse> (*editor);
        tick();
        processor->store.clearUndoHistory();
    }
    void close()
    {
        mouse.reset();
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
        processor.reset();
        TierProcessor::setEditorFactory (nullptr);
        juce::ModifierKeys::currentModifiers = {};
    }

    /** At least two refreshes of the window. */
    void tick() { pumpUntilRefreshed (editor.get(), 80); }

    juce::UndoManager& undo() { return processor->store.undoManager(); }
    TierSlot tier (int i) const { return processor->getTier (i); }
    float param (int i, const char* suffix) const { return processor->getParameterValue (tierParamId (i, suffix)); }
    void setParam (int i, const char* suffix, float v) { processor->setParameterValue (tierParamId (i, suffix), v); }

    /** The window as painted, cut to a child's bounds. */
    juce::Image shot (juce::Component& c)
    {
        return editor->createComponentSnapshot (c.getBoundsInParent(), true, 1.0f);
    }

    /** A sine tone in a 16-bit WAV file in the test's folder. Each file gets a pitch of its own:
        files of the same content would be one sample to the processor's cache, under the first
        one's name. */
    juce::File writeWav (const juce::String& name, double seconds, int channels = 1)
    {
        auto file = configDir.getChildFile (name);
        const float step = 0.0575f + 0.003f * (float) wavFiles++;
        juce::AudioBuffer<float> audio (channels, (int) (seconds * 48000.0));
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (ch, i, 0.5f * std::sin ((float) i * step) * ((i % 12000) < 3000 ? 1.0f : 0.2f));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, (unsigned int) channels, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }

    /** Runs the message loop until no load is pending, at most a few seconds. */
    void waitForLoads()
    {
        for (int i = 0; i < 200 && processor->isLoadPending (0); ++i)
            pump (25);
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 200 && processor->isLoadPending (k); ++k)
                pump (25);
        tick();
    }

    int wavFiles = 0;
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::File configDir;
    std::unique_ptr<TierProcessor> processor;
    std::unique_ptr<TierEditor> editor;
    std::unique_ptr<Mouse> mouse;
};

/** Pixels of an area that are within `tolerance` of a colour on every channel. */
inline int countColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 12)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (std::abs (p.getRed() - colour.getRed()) <= tolerance
                && std::abs (p.getGreen() - colour.getGreen()) <= tolerance
                && std::abs (p.getBlue() - colour.getBlue()) <= tolerance)
                ++n;
        }
    return n;
}
} // namespace tier::test
