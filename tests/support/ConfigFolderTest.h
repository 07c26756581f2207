#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>

namespace tier::test
{
/** A test with its own empty user configuration folder: presets, favourites and default states it
    writes never reach the user's own, and none of theirs (or of an earlier test) is read. */
class ConfigFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        configDir = juce::File::createTempFile ("tier-test-config");
        ASSERT_TRUE (configDir.createDirectory().wasOk());
        ::setenv ("XDG_CONFIG_HOME", configDir.getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override { configDir.deleteRecursively(); }

    juce::File configDir;
};
} // namespace tier::test
