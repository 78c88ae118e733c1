#pragma once

#include <atomic>
#include <cstddef>

namespace kvtest
{

// Counts heap allocations made by the thread that armed it, while armed: the audio path's own. The
// framework's other threads (its timer thread posting to the message queue) allocate when they
// please, which says nothing about the block. The test binary replaces the global operator
// new/delete (AllocationCounter.cpp), so this sees everything on that thread, JUCE included.
struct AllocationCounter
{
    static std::atomic<std::size_t> count;
    // Arms or disarms counting on the calling thread (its flag is file-local there).
    static void arm(bool on) noexcept;
};

// Arms the counter for its lifetime; allocations() is how many happened meanwhile.
class ScopedAllocationCheck
{
public:
    ScopedAllocationCheck() noexcept
    {
        AllocationCounter::count.store(0);
        AllocationCounter::arm(true);
    }
    ~ScopedAllocationCheck() { AllocationCounter::arm(false); }
    std::size_t allocations() const noexcept { return AllocationCounter::count.load(); }
};

} // namespace kvtest
