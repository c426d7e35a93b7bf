#pragma once

// HALVANE_SANITIZED is defined when the test program runs under a sanitizer: the share of a
// workload that keeps a test's time there near its time in the main tree. AddressSanitizer makes
// each byte of work about ten times dearer, ThreadSanitizer, which also records every access of
// each byte, about ten times more again.
#if defined(__SANITIZE_THREAD__)
#define HALVANE_SANITIZED 256
#elif defined(__SANITIZE_ADDRESS__)
#define HALVANE_SANITIZED 16
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HALVANE_SANITIZED 256
#elif __has_feature(address_sanitizer)
#define HALVANE_SANITIZED 16
#endif
#endif
