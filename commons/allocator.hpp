#pragma once
// How the process's allocator (glibc's malloc) is set up, once, before the process makes its
// threads: the studio's main and the benchmarks that read records call it first.
//
//   commons::allocator::tune();
//
// Small blocks are merged with their free neighbours when they are freed, instead of waiting on
// the allocator's fast lists (the per-thread caches in front of them stay). A large configuration
// read into its records and dropped again frees hundreds of thousands of small blocks, and the
// next large allocation would sweep every one of them at once: about a fifth of the time of
// reading a 20 MiB configuration. Elsewhere a no-op.

namespace commons::allocator {

void tune();

}  // namespace commons::allocator
