// The synchronisation another instance drives, as the player's messages
// reach the macro module.

#include "mns/Mns.h"

#include <gtest/gtest.h>

namespace {

TEST(Mns, FollowsOnlyASyncThatTargetsThisInstanceAndOnlyItsSourceEndsIt)
{
    mnsResetForTest();
    ASSERT_EQ(mnsInit("Pie64", nullptr), 0);
    EXPECT_FALSE(mnsIsPlaybackActive());

    mnsOnSyncStart("Rvc64", "Nougat64, Rvc64_1"); // not a target
    EXPECT_FALSE(mnsGetSyncState().synced);
    mnsOnSyncPauseResume(); // nothing to pause
    EXPECT_FALSE(mnsGetSyncState().paused);

    mnsOnSyncStart("Rvc64", "Nougat64, Pie64");
    EXPECT_TRUE(mnsIsPlaybackActive());
    EXPECT_EQ(mnsGetSyncState().source, "Rvc64");
    mnsOnSyncPauseResume();
    EXPECT_TRUE(mnsGetSyncState().paused);
    mnsOnSyncPauseResume();
    EXPECT_FALSE(mnsGetSyncState().paused);

    mnsOnSyncStop("Nougat64"); // another source
    EXPECT_TRUE(mnsIsPlaybackActive());
    mnsOnSyncStop("Rvc64");
    EXPECT_FALSE(mnsIsPlaybackActive());
}

} // namespace
