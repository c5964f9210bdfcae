#include "platform/open_files.hpp"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace platform {

void raiseOpenFilesLimit() {
#if !defined(_WIN32)
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // A failure leaves the limit as it was: the program still runs, only with fewer connections.
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
#endif
}

unsigned long openFilesLimit() {
#if !defined(_WIN32)
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<unsigned long>(limit.rlim_cur);
#else
  return 0;
#endif
}

}  // namespace platform
