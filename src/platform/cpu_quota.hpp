#pragma once
// The CPU time a process's control groups allow it, read from the files Linux shows for them, so
// that the program runs no more threads than it may keep busy at once.
#include <string>

namespace platform {

// The whole CPUs that the CPU quotas of this process's control groups allow (cgroup v2 `cpu.max`,
// v1 `cpu.cfs_quota_us` over `cpu.cfs_period_us`), rounded up and at least 1: the tightest limit
// on the path from the process's own group up to the top that it can see, since a parent's limit
// binds every group below it. 0 when no quota applies, and when the files are missing, unreadable
// or garbled. `root` is put before every path read ("" for the real file system), so that a test
// can hand it a made-up tree.
unsigned cgroupCpuLimit(const std::string& root);

}  // namespace platform
