#include "presets/Favourites.h"

#include <gtest/gtest.h>

namespace
{
class FavouritesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("tier-favourites");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
    juce::File file() const { return folder.getChildFile ("Ostrivel Audio/Tier/favorites.txt"); }
};
} // namespace

TEST_F (FavouritesTest, ReadsKeysOnceUnpaddedAndTheSwitchOnAnyLine)
{
    ASSERT_TRUE (file().create().wasOk());
    // LF, CR LF and a lone CR as line ends; a comment, blank lines, a padded duplicate, and the
    // switch as the last line.
    file().replaceWithText ("# mine\n  factory:Deep Room  \r\nuser:Night\rfactory:Deep Room\n\n#onlyFavs=1");
    tier::Favourites favourites (file());
    EXPECT_TRUE (favourites.onlyFavourites());
    EXPECT_EQ (favourites.getKeys(), juce::StringArray ({ "factory:Deep Room", "user:Night" }));

    // Names are trimmed; kinds and case are told apart.
    EXPECT_TRUE (favourites.contains (" Deep Room ", false));
    EXPECT_FALSE (favourites.contains ("Deep Room", true));
    EXPECT_FALSE (favourites.contains ("deep room", false));
    EXPECT_TRUE (favourites.contains ("Night", true));
    EXPECT_FALSE (favourites.contains ("Night", false));
}

TEST_F (FavouritesTest, MissingFileIsEmptyAndTheFirstSaveCreatesItWithCrLf)
{
    tier::Favourites favourites (file());
    EXPECT_TRUE (favourites.getKeys().isEmpty());
    EXPECT_FALSE (favourites.onlyFavourites());
    EXPECT_FALSE (file().exists());

    EXPECT_TRUE (favourites.toggle ("Deep Room", false));
    EXPECT_TRUE (favourites.toggle ("Night", true));
    EXPECT_TRUE (favourites.toggleOnlyFavs());
    EXPECT_EQ (file().loadFileAsString(), "#onlyFavs=1\r\nfactory:Deep Room\r\nuser:Night\r\n");

    // A second toggle removes the key, and the file follows.
    EXPECT_TRUE (favourites.toggle ("Deep Room", false));
    EXPECT_EQ (file().loadFileAsString(), "#onlyFavs=1\r\nuser:Night\r\n");
}

TEST_F (FavouritesTest, SavingRewritesAnLfFileWithCrLf)
{
    ASSERT_TRUE (file().create().wasOk());
    file().replaceWithText ("factory:A\nfactory:B\n");
    tier::Favourites favourites (file());
    EXPECT_TRUE (favourites.save());
    EXPECT_EQ (file().loadFileAsString(), "factory:A\r\nfactory:B\r\n");
}

TEST_F (FavouritesTest, PicksUpWhatAnotherWriterDidAtTheNextUse)
{
    tier::Favourites mine (file());
    tier::Favourites theirs (file());
    ASSERT_TRUE (theirs.toggle ("Deep Room", false));
    // No pause between the writes: a change within the same second must still be seen.
    EXPECT_TRUE (mine.contains ("Deep Room", false));

    // The last writer wins: toggling here starts from what the other one wrote.
    ASSERT_TRUE (mine.toggle ("Night", true));
    EXPECT_TRUE (theirs.contains ("Night", true));
    EXPECT_TRUE (theirs.contains ("Deep Room", false));

    // Deleting the file takes every favourite away.
    ASSERT_TRUE (file().deleteFile());
    EXPECT_FALSE (mine.contains ("Deep Room", false));
    EXPECT_TRUE (mine.getKeys().isEmpty());
}

TEST_F (FavouritesTest, AFailedWriteSaysSoAndKeepsTheSetInMemory)
{
    // The favourites' folder cannot be made: a plain file stands where it should be.
    const auto blocker = folder.getChildFile ("Ostrivel Audio");
    ASSERT_TRUE (blocker.create().wasOk());
    tier::Favourites favourites (file());

    EXPECT_FALSE (favourites.toggle ("Deep Room", false));
    EXPECT_FALSE (favourites.toggleOnlyFavs());
    EXPECT_FALSE (file().exists());
    EXPECT_TRUE (favourites.contains ("Deep Room", false));
    EXPECT_TRUE (favourites.onlyFavourites());
}
