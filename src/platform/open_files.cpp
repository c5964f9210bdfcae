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

}  // namespace platform
