#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tiertest
{
/** Gives each test its own empty user configuration folder (so no default state file of the real
    user, or of an earlier test, is read) and a running message manager. Restores the previous
    XDG_CONFIG_HOME afterwards. */
class ProcessorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* previous = std::getenv ("XDG_CONFIG_HOME"))
        {
            hadPrevious = true;
            previousConfig = previous;
        }
        configDir = juce::File::createTempFile ("tier-config");
        ASSERT_TRUE (configDir.createDirectory().wasOk());
        ::setenv ("XDG_CONFIG_HOME", configDir.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        configDir.deleteRecursively();
        if (hadPrevious)
            ::setenv ("XDG_CONFIG_HOME", previousConfig.c_str(), 1);
        else
            ::unsetenv ("XDG_CONFIG_HOME");
    }

    /** Runs the message loop for the given time, so that timers fire. */
    static void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File configDir;

private:
    bool hadPrevious = false;
    std::string previousConfig;
};
} // namespace tiertest
