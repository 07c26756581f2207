/*
 * Checks that the queue hands events out by time, first in first out among equal times, and keeps
 * that order when full, after its ring wraps and after a selective removal.
 */
#include "engine/EventQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
tier::EngineEvent at (std::int64_t time, std::int32_t id)
{
    tier::EngineEvent e;
    e.time = time;
    e.id = id;
    return e;
}
} // namespace

TEST (EventQueue, KeepsTimeOrderAndInsertionOrderAmongEqualTimes)
{
    tier::EventQueue q;
    const std::int64_t times[] = { 50, 10, 50, 30, 10, 70, 50, -5 };
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (q.insert (at (times[i], i)));
    // Ids are insertion indices, so the three events at time 50 must leave as 0, 2, 6.
    const std::int32_t expectedIds[] = { 7, 1, 4, 3, 0, 2, 6, 5 };
    for (std::int32_t id : expectedIds)
        EXPECT_EQ (q.popFront().id, id);
    EXPECT_TRUE (q.empty());
}

TEST (EventQueue, DropsThe769thEventAndStaysSortedAcrossTheRingWrap)
{
    tier::EventQueue q;
    // Move the ring's head so that the entries wrap around its storage.
    for (int i = 0; i < 900; ++i)
    {
        ASSERT_TRUE (q.insert (at (i, i)));
        q.popFront();
    }
    // 7919 shares no factor with 1000, so these 768 times are all different and arrive out of
    // order (0, 919, 838), forcing inserts between queued entries.
    for (int i = 0; i < tier::EventQueue::capacity; ++i)
        ASSERT_TRUE (q.insert (at ((i * 7919) % 1000, i)));
    EXPECT_TRUE (q.full());
    // Time -1 would sort ahead of everything queued, so the front's id shows whether the refused
    // event got in.
    EXPECT_FALSE (q.insert (at (-1, -1)));
    EXPECT_EQ (q.size(), 768);
    for (int i = 1; i < q.size(); ++i)
        ASSERT_LE (q[i - 1].time, q[i].time);
    EXPECT_NE (q.front().id, -1);
}

TEST (EventQueue, RemoveIfKeepsTheOrderOfTheRest)
{
    tier::EventQueue q;
    for (int i = 0; i < 10; ++i)
        q.insert (at (i / 2, i));
    // Removes both ends (0 and 9) and two from the middle; 4 and 5 share time 2, so their tie
    // order is tested too.
    q.removeIf ([] (const tier::EngineEvent& e) { return e.id % 3 == 0; });
    std::vector<int> ids;
    while (!q.empty())
        ids.push_back (q.popFront().id);
    EXPECT_EQ (ids, (std::vector<int> { 1, 2, 4, 5, 7, 8 }));
}
