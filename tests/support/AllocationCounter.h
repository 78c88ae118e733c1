#pragma once

#include <atomic>
#include <cstddef>

namespace kvtest
{

// Counts heap allocations made by any thread while armed. The test binary replaces the global
// operator new/delete (AllocationCounter.cpp), so this sees everything, JUCE included.
struct AllocationCounter
{
    static std::atomic<bool> armed;
    static std::atomic<std::size_t> count;
};

// Arms the counter for its lifetime; allocations() is how many happened meanwhile.
class ScopedAllocationCheck
{
public:
    ScopedAllocationCheck() noexcept
    {
        AllocationCounter::count.store(0);
        AllocationCounter::armed.store(true);
    }
    ~ScopedAllocationCheck() { AllocationCounter::armed.store(false); }
    std::size_t allocations() const noexcept { return AllocationCounter::count.load(); }
};

} // namespace kvtest
