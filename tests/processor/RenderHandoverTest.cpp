// The rules of the snapshot and clip-table hand-over, step by step on one thread: which object the
// audio thread renders from, when a replaced one is parked, returned or freed, and who frees it.
#include "dsp/LockFree.h"
#include "processor/RenderHandover.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace
{
int live = 0;

struct Snap
{
    explicit Snap (int i)
        : id (i)
    {
        ++live;
    }
    ~Snap() { --live; }
    int id;
};

struct Table
{
    explicit Table (int i)
        : id (i)
    {
        ++live;
    }
    ~Table() { --live; }
    int id;
};

using Handover = tier::RenderHandover<Snap, Table>;

class RenderHandoverTest : public ::testing::Test
{
protected:
    void SetUp() override { live = 0; }
    void TearDown() override
    {
        handover.reset();
        EXPECT_EQ (live, 0) << "an object was leaked or freed twice";
    }

    Handover& h() { return *handover; }
    static std::unique_ptr<Snap> snap (int id) { return std::make_unique<Snap> (id); }
    static std::unique_ptr<Table> table (int id) { return std::make_unique<Table> (id); }
    int currentId() { return h().current() != nullptr ? h().current()->id : -1; }
    int parkedId() { return h().parked() != nullptr ? h().parked()->id : -1; }

    std::unique_ptr<Handover> handover = std::make_unique<Handover>();
};

TEST_F (RenderHandoverTest, firstPublicationBecomesCurrentWithNothingParked)
{
    h().acceptPublished();
    EXPECT_EQ (h().current(), nullptr);

    h().publishSnapshot (snap (1));
    EXPECT_EQ (h().current(), nullptr) << "taken only at the start of a block";
    h().acceptPublished();
    EXPECT_EQ (currentId(), 1);
    EXPECT_EQ (h().parked(), nullptr);
}

TEST_F (RenderHandoverTest, aPublicationReplacingAnUnseenOneFreesItAtOnce)
{
    h().publishSnapshot (snap (1));
    h().publishSnapshot (snap (2));
    EXPECT_EQ (live, 1) << "snapshot 1 was never seen by the audio thread and is freed by the publisher";
    h().acceptPublished();
    EXPECT_EQ (currentId(), 2);
}

TEST_F (RenderHandoverTest, replacedSnapshotStaysParkedWhileVoicesNeedItAndHoldsBackNewerOnes)
{
    h().publishSnapshot (snap (1));
    h().acceptPublished();
    h().publishSnapshot (snap (2));
    h().acceptPublished();
    EXPECT_EQ (currentId(), 2);
    EXPECT_EQ (parkedId(), 1);

    // A voice still plays a sample only snapshot 1 holds.
    h().retireParked (1);
    EXPECT_EQ (parkedId(), 1);

    // Newer publications wait in the mailbox, each replacing (and freeing) the one before.
    h().publishSnapshot (snap (3));
    h().acceptPublished();
    EXPECT_EQ (currentId(), 2);
    EXPECT_TRUE (h().snapshotWaiting());
    h().publishSnapshot (snap (4));
    EXPECT_EQ (live, 3) << "1 parked, 2 current, 4 waiting; 3 freed by its replacement";

    // The block ends with no stale voice: 1 goes back, and the next block takes 4.
    h().retireParked (0);
    EXPECT_EQ (h().parked(), nullptr);
    EXPECT_EQ (live, 3) << "the audio thread frees nothing";
    EXPECT_EQ (h().freeRetired(), 1);
    EXPECT_EQ (live, 2);
    h().acceptPublished();
    EXPECT_EQ (currentId(), 4);
    EXPECT_EQ (parkedId(), 2);
}

TEST_F (RenderHandoverTest, snapshotWithTheSameSamplesIsReturnedAtTheEndOfTheSameBlock)
{
    h().publishSnapshot (snap (1));
    h().acceptPublished();
    h().publishSnapshot (snap (2));
    h().acceptPublished();
    h().retireParked (0);
    EXPECT_EQ (h().parked(), nullptr);
    EXPECT_EQ (h().freeRetired(), 1);
}

TEST_F (RenderHandoverTest, fullReturnRingKeepsTheSnapshotParkedAndTheMailboxUntaken)
{
    h().publishSnapshot (snap (0));
    h().acceptPublished();
    for (int i = 1; i <= 32; ++i)
    {
        h().publishSnapshot (snap (i));
        h().acceptPublished();
        h().retireParked (0);
        ASSERT_EQ (h().parked(), nullptr) << "ring still had room at " << i;
    }

    // The ring holds 32: the 33rd replaced snapshot cannot go back yet.
    h().publishSnapshot (snap (33));
    h().acceptPublished();
    h().retireParked (0);
    EXPECT_EQ (parkedId(), 32);
    h().publishSnapshot (snap (34));
    h().acceptPublished();
    EXPECT_EQ (currentId(), 33);
    EXPECT_TRUE (h().snapshotWaiting());

    EXPECT_EQ (h().freeRetired(), 32);
    h().retireParked (0);
    EXPECT_EQ (h().parked(), nullptr);
    h().acceptPublished();
    EXPECT_EQ (currentId(), 34);
}

TEST_F (RenderHandoverTest, replacedTablesGoBackAtOnceAndAFullRingPostponesTheNextTable)
{
    h().publishClipTable (table (0));
    h().acceptPublished();
    ASSERT_NE (h().currentTable(), nullptr);
    EXPECT_EQ (h().currentTable()->id, 0);

    for (int i = 1; i <= 16; ++i)
    {
        h().publishClipTable (table (i));
        h().acceptPublished();
        ASSERT_EQ (h().currentTable()->id, i);
    }

    // Sixteen tables wait in the ring: a new one stays in the mailbox until the service runs.
    h().publishClipTable (table (17));
    h().acceptPublished();
    EXPECT_EQ (h().currentTable()->id, 16);
    EXPECT_TRUE (h().tableWaiting());

    EXPECT_EQ (h().freeRetired(), 16);
    h().acceptPublished();
    EXPECT_EQ (h().currentTable()->id, 17);
    EXPECT_FALSE (h().tableWaiting());
}

TEST_F (RenderHandoverTest, teardownFreesMailboxesCurrentParkedAndRings)
{
    h().publishSnapshot (snap (1));
    h().publishClipTable (table (1));
    h().acceptPublished();
    h().publishSnapshot (snap (2));
    h().publishClipTable (table (2));
    h().acceptPublished(); // 1 parked, table 1 in the ring
    h().publishSnapshot (snap (3));
    h().publishClipTable (table (3));
    EXPECT_EQ (live, 6);
    // TearDown destroys the hand-over and checks that all six are gone.
}

TEST (SpscRing, holdsOneEntryFewerThanItsSlotsAndDropsWhenFull)
{
    tier::SpscRing<int, 33> ring;
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE (ring.push (i));
    EXPECT_FALSE (ring.hasRoom());
    EXPECT_FALSE (ring.push (99));
    EXPECT_EQ (ring.size(), 32u);

    int v = -1;
    ASSERT_TRUE (ring.pop (v));
    EXPECT_EQ (v, 0);
    EXPECT_TRUE (ring.push (32)); // wraps around
    for (int expected = 1; expected <= 32; ++expected)
    {
        ASSERT_TRUE (ring.pop (v));
        EXPECT_EQ (v, expected);
    }
    EXPECT_FALSE (ring.pop (v));
}

TEST (SpscRing, indicesLiveOnTheirOwnCacheLines)
{
    const auto lineOf = [] (const void* p) { return reinterpret_cast<std::uintptr_t> (p) / tier::cacheLineBytes; };

    auto snapshots = std::make_unique<tier::SpscRing<void*, 33>>();
    auto tables = std::make_unique<tier::SpscRing<void*, 17>>();
    for (const auto* r : { (const void*) snapshots.get(), (const void*) tables.get() })
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (r) % tier::cacheLineBytes, 0u) << "rings are line-aligned";

    EXPECT_NE (lineOf (snapshots->writeIndexAddress()), lineOf (snapshots->readIndexAddress()));
    EXPECT_NE (lineOf (tables->writeIndexAddress()), lineOf (tables->readIndexAddress()));
    // Nothing else shares the read index's line: the next object starts on a later line.
    EXPECT_LT (lineOf (snapshots->readIndexAddress()), lineOf (snapshots.get() + 1));
    EXPECT_LT (lineOf (tables->readIndexAddress()), lineOf (tables.get() + 1));
    // The slots end before the write index's line.
    EXPECT_LT (lineOf (reinterpret_cast<const char*> (snapshots.get()) + 33 * sizeof (void*) - 1),
               lineOf (snapshots->writeIndexAddress()));
}
} // namespace
