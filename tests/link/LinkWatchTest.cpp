#include "link/LinkWatch.h"

#include <gtest/gtest.h>

TEST(LinkWatch, FirstFrameIsOverdueAfterThreeSecondsWithoutOne)
{
    struct Case
    {
        bool seen;
        uint32_t now, connect;
        bool overdue;
    };
    const Case cases[] = {
        {false, 4000, 1000, false}, // exactly 3 s: not yet
        {false, 4001, 1000, true},
        {true, 9000, 1000, false},  // a frame came: the rule is done
        {false, 2999 - 1, 0xFFFFFFFFu - 1, false}, // across the wrap of the tick count
        {false, 3000, 0xFFFFFFFFu - 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsFirstFrameOverdue(c.seen, c.now, c.connect), c.overdue) << c.now << " " << c.connect;
}

TEST(LinkWatch, SilenceIsMoreThanFiveSeconds)
{
    EXPECT_FALSE(IsLinkSilent(1000, 1000));
    EXPECT_FALSE(IsLinkSilent(6000, 1000));
    EXPECT_TRUE(IsLinkSilent(6001, 1000));
    // Across the wrap of the tick count.
    EXPECT_FALSE(IsLinkSilent(5000 - 1 - 1000, 0xFFFFFFFFu - 1000));
    EXPECT_TRUE(IsLinkSilent(4000, 0xFFFFFFFFu - 1000));
}

TEST(LinkWatch, TheFirstFrameIsToldOnceAndAFreshConnectForgetsIt)
{
    CLinkWatch watch;
    watch.Start();
    EXPECT_FALSE(watch.DataSeen());
    EXPECT_EQ(watch.Judge(), LinkVerdict::Alive); // just connected: the first frame may still come
    EXPECT_TRUE(watch.NoteFrame());
    EXPECT_FALSE(watch.NoteFrame());
    EXPECT_TRUE(watch.DataSeen());
    EXPECT_EQ(watch.Judge(), LinkVerdict::Alive);
    watch.Start();
    EXPECT_FALSE(watch.DataSeen());
    EXPECT_TRUE(watch.NoteFrame());
}
