#include "platform/memory.hpp"

// Any C library header defines __GLIBC__ where it is glibc: without one first, the test below
// would never hold, and nothing would be trimmed.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#elif defined(_WIN32)
#include <malloc.h>
#endif

namespace platform {

void releaseFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#elif defined(_WIN32)
  _heapmin();
#endif
}

}  // namespace platform
