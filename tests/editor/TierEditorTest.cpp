/*
 * Opens the plug-in window on a live processor, once per value of the instrument flag, and checks
 * its size, its response to a program change and its rendering. The fixture first points the
 * configuration path at a temporary folder and registers the editor factory, which the processor
 * needs in order to create this window.
 */
#include "WidgetHarness.h"

#include "editor/TierEditor.h"
#include "processor/TierProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
class TierEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        configDir = juce::File::createTempFile ("tier-editor-config");
        // createTempFile only picks an unused name, so the folder still has to be made.
        ASSERT_TRUE (configDir.createDirectory().wasOk());
        ::setenv ("XDG_CONFIG_HOME", configDir.getFullPathName().toRawUTF8(), 1);
        tier::TierProcessor::setEditorFactory (&tier::createTierEditor);
    }
    void TearDown() override
    {
        // The factory is static and would otherwise carry over into later tests in the same
        // process.
        tier::TierProcessor::setEditorFactory (nullptr);
        configDir.deleteRecursively();
    }

    static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    // As a member it outlives the test body, so JUCE's message manager exists for as long as any
    // window does.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::File configDir;
};
} // namespace

TEST_F (TierEditorTest, FixedSizeWindowThatServicesAndPollsItsProcessor)
{
    for (bool instrument : { false, true })
    {
        tier::TierProcessor processor (true, instrument);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto* tierEditor = dynamic_cast<tier::TierEditor*> (editor.get());
        ASSERT_NE (tierEditor, nullptr);
        EXPECT_EQ (editor->getWidth(), 1120);
        EXPECT_EQ (editor->getHeight(), 720);
        EXPECT_FALSE (editor->isResizable());

        // A host program change is applied within a refresh and the window sees the new count.
        processor.setCurrentProgram (3);
        tier::test::pumpUntilRefreshed (tierEditor, 200);
        EXPECT_EQ (processor.store.getFactoryIndex(), 3);
        EXPECT_EQ (tierEditor->shownChange(), processor.store.changeCount());

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        EXPECT_EQ (image.getWidth(), 1120);

        // The editor must be gone before its processor is destroyed at the end of this pass.
        editor.reset();
    }
}
