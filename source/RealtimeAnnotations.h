#pragma once

// Marks the audio path for clang's RealtimeSanitizer; expands to nothing elsewhere.
#if defined(__clang__) && defined(__has_feature)
 #if __has_feature(realtime_sanitizer)
  #define KV_NONBLOCKING [[clang::nonblocking]]
  #define KV_HAS_RTSAN 1
  #include <sanitizer/rtsan_interface.h>
 #endif
#endif
#ifndef KV_NONBLOCKING
 #define KV_NONBLOCKING
#endif

namespace kv
{

// Exempts one framework call that the audio path must make and that takes a short mutex shared with
// single note events from the message thread (the on-screen keyboard state). Nothing else is exempt.
struct ScopedFrameworkLockExemption
{
#ifdef KV_HAS_RTSAN
    ScopedFrameworkLockExemption() noexcept { __rtsan_disable(); }
    ~ScopedFrameworkLockExemption() { __rtsan_enable(); }
#endif
    ScopedFrameworkLockExemption(const ScopedFrameworkLockExemption&) = delete;
    ScopedFrameworkLockExemption& operator=(const ScopedFrameworkLockExemption&) = delete;
#ifndef KV_HAS_RTSAN
    ScopedFrameworkLockExemption() noexcept {} // user-provided, so a guard that does nothing here is not "unused"
#endif
};

} // namespace kv
