#include "RealtimeAnnotations.h"

#include <gtest/gtest.h>

#include <memory>

#ifdef KV_HAS_RTSAN
namespace
{
[[gnu::noinline]] int allocateInAudioPath() KV_NONBLOCKING
{
    auto block = std::make_unique<int[]>(64);
    block[3] = 7;
    return block[3];
}
} // namespace
#endif

// Proves the real-time build really watches the audio path: an allocation there must be fatal.
TEST(RealtimeSanitizer, AnAllocationOnTheAudioPathIsCaught)
{
#ifdef KV_HAS_RTSAN
    EXPECT_DEATH(allocateInAudioPath(), "RealtimeSanitizer");
#else
    GTEST_SKIP() << "only meaningful in the real-time sanitizer build";
#endif
}
