// The hand-over between the message thread and the audio thread, run with both sides busy at once.
// Built with ThreadSanitizer: a data race, a use after free or a missing happens-before between
// writing an object and reading it on the other thread fails the run.
#include "dsp/LockFree.h"
#include "processor/RenderHandover.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace
{
std::atomic<int> liveObjects { 0 };

/** Stands in for a snapshot or an event table: a payload written before publication that the
    audio thread checks whole, and a shared reference like a snapshot's samples. */
struct Payload
{
    explicit Payload (int v)
        : value (v)
        , shared (std::make_shared<int> (v))
    {
        values.fill (v);
        ++liveObjects;
    }
    ~Payload() { --liveObjects; }

    bool intact() const
    {
        for (int v : values)
            if (v != value)
                return false;
        return *shared == value;
    }

    int value;
    std::array<int, 256> values {};
    std::shared_ptr<int> shared;
};

struct Table : Payload
{
    using Payload::Payload;
};

using Handover = tier::RenderHandover<Payload, Table>;

TEST (RenderHandoverStress, audioThreadSeesWholeObjectsWhileTheMessageThreadPublishesAndFrees)
{
    liveObjects = 0;
    {
        Handover handover;
        std::atomic<bool> done { false };
        std::atomic<int> blocksRun { 0 };

        std::thread audio (
            [&]
            {
                int swaps = 0, tableSwaps = 0;
                const Payload* previous = nullptr;
                const Table* previousTable = nullptr;
                for (int block = 0; block < 40000; ++block)
                {
                    handover.acceptPublished();
                    if (const auto* s = handover.current())
                    {
                        EXPECT_TRUE (s->intact());
                        swaps += s != previous ? 1 : 0;
                        previous = s;
                    }
                    if (const auto* p = handover.parked())
                    {
                        EXPECT_TRUE (p->intact());
                    }
                    if (const auto* t = handover.currentTable())
                    {
                        EXPECT_TRUE (t->intact());
                        tableSwaps += t != previousTable ? 1 : 0;
                        previousTable = t;
                    }
                    // Now and then a voice still plays a sample only the parked snapshot holds.
                    handover.retireParked (block % 5 == 0 ? 1 : 0);
                    blocksRun.fetch_add (1, std::memory_order_relaxed);
                }
                EXPECT_GT (swaps, 1);
                EXPECT_GT (tableSwaps, 1);
                done = true;
            });

        // The message thread: publishes snapshots and tables and frees what comes back.
        int n = 1;
        while (!done)
        {
            handover.publishSnapshot (std::make_unique<Payload> (n));
            if (n % 3 == 0)
                handover.publishClipTable (std::make_unique<Table> (-n));
            handover.freeRetired();
            ++n;
            if (n % 64 == 0)
                std::this_thread::yield();
        }
        audio.join();
        EXPECT_GT (n, 2);
        EXPECT_EQ (blocksRun.load(), 40000);
    }
    // Everything published was freed exactly once: by a publisher, the service or teardown.
    EXPECT_EQ (liveObjects.load(), 0);
}

TEST (SpscRingStress, entriesArriveInOrderAndNoneIsLostWhileThereIsRoom)
{
    tier::SpscRing<std::uint64_t, 17> ring;
    constexpr std::uint64_t total = 200000;

    std::thread producer (
        [&]
        {
            for (std::uint64_t v = 1; v <= total;)
                if (ring.push (v))
                    ++v;
                else
                    std::this_thread::yield();
        });

    std::uint64_t expected = 1;
    while (expected <= total)
    {
        std::uint64_t v = 0;
        if (ring.pop (v))
        {
            ASSERT_EQ (v, expected);
            ++expected;
        }
    }
    producer.join();
    std::uint64_t extra = 0;
    EXPECT_FALSE (ring.pop (extra));
}
} // namespace
