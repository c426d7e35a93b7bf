#include "commons/allocator.hpp"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace commons::allocator {

void tune() {
#if defined(__GLIBC__)
  // No fast lists: every small block that leaves the thread's cache is merged when freed.
  mallopt(M_MXFAST, 0);
#endif
}

}  // namespace commons::allocator
