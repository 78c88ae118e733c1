#pragma once

// Marks the audio path for clang's RealtimeSanitizer; expands to nothing elsewhere.
#if defined(__clang__) && defined(__has_feature)
 #if __has_feature(realtime_sanitizer)
  #define KV_NONBLOCKING [[clang::nonblocking]]
 #endif
#endif
#ifndef KV_NONBLOCKING
 #define KV_NONBLOCKING
#endif
