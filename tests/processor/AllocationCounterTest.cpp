/*
 * Passes an atomic stage between two threads so that the helper allocates while the test thread's
 * counter is armed, then compares the counts taken before and after.
 */
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

// The counter the audio-path tests rely on: it sees the armed thread's allocations and only those.
TEST(AllocationCounter, CountsTheArmedThreadsAllocationsAndNoOtherThreads)
{
    std::atomic<int> stage { 0 };
    std::thread other([&] {
        while (stage.load() == 0)
            std::this_thread::yield();
        auto elsewhere = std::make_unique<int>(2);
        stage.store(2);
    });
    std::size_t own = 0, withOthers = 0;
    {
        const kvtest::ScopedAllocationCheck check;
        auto held = std::make_unique<int>(1);
        own = check.allocations();
        stage.store(1);
        // Waiting for stage 2 guarantees the helper's allocation has happened before the second
        // count is read.
        while (stage.load() != 2)
            std::this_thread::yield();
        withOthers = check.allocations();
    }
    other.join();
    EXPECT_EQ(own, 1u);
    EXPECT_EQ(withOthers, own);
}
