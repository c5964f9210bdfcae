// The CPU quota reader over made-up trees of /proc and cgroup files: v2, v1, both at once, limits
// on parents, containers' mounts of their own subtree, and files missing or garbled.
#include "platform/cpu_quota.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// mountinfo lines as Linux writes them, with the fields before and after the separator.
const std::string kRootMount = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
const std::string kV2Mount =
    "35 22 0:30 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 rw,nsdelegate\n";
const std::string kV1CpuMount =
    "33 32 0:31 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid,nodev,noexec,relatime shared:14 - cgroup cgroup "
    "rw,cpu,cpuacct\n";
const std::string kV1CpusetMount =
    "34 32 0:32 / /sys/fs/cgroup/cpuset rw,nosuid,nodev,noexec,relatime shared:15 - cgroup cgroup "
    "rw,cpuset\n";
const std::string kHybridV2Mount =
    "42 32 0:39 / /sys/fs/cgroup/unified rw,nosuid,nodev,noexec,relatime shared:8 - cgroup2 cgroup2 rw\n";

const std::string kV2Dir = "/sys/fs/cgroup";
const std::string kV1Dir = "/sys/fs/cgroup/cpu,cpuacct";

struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // path under the root, content
  unsigned expected;                                       // 0: no quota
};

// Files of a v1 group directory holding QUOTA over PERIOD.
std::vector<std::pair<std::string, std::string>> v1Files(const std::string& dir, const std::string& quota,
                                                         const std::string& period) {
  return {{dir + "/cpu.cfs_quota_us", quota + "\n"}, {dir + "/cpu.cfs_period_us", period + "\n"}};
}

std::vector<Case> cases() {
  using Files = std::vector<std::pair<std::string, std::string>>;
  const auto v2 = [](const std::string& group, Files limits) {
    Files files{{"/proc/self/cgroup", "0::" + group + "\n"}, {"/proc/self/mountinfo", kRootMount + kV2Mount}};
    files.insert(files.end(), limits.begin(), limits.end());
    return files;
  };
  const auto v1 = [](const std::string& group, Files limits, const std::string& mounts = kV1CpuMount) {
    Files files{{"/proc/self/cgroup", "5:cpuset:/\n4:cpu,cpuacct:" + group + "\n3:memory:" + group + "\n"},
                {"/proc/self/mountinfo", kRootMount + mounts}};
    files.insert(files.end(), limits.begin(), limits.end());
    return files;
  };
  const auto join = [](Files a, const Files& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  return {
      // cgroup v2
      {"V2TwoCpus", v2("/app", {{kV2Dir + "/app/cpu.max", "200000 100000\n"}}), 2},
      {"V2Max", v2("/app", {{kV2Dir + "/app/cpu.max", "max 100000\n"}}), 0},
      {"V2HalfCpuIsOne", v2("/app", {{kV2Dir + "/app/cpu.max", "50000 100000\n"}}), 1},
      {"V2OneAndAHalfIsTwo", v2("/app", {{kV2Dir + "/app/cpu.max", "150000 100000\n"}}), 2},
      {"V2OtherPeriod", v2("/app", {{kV2Dir + "/app/cpu.max", "30000 10000\n"}}), 3},
      {"V2ParentOnly",
       v2("/a/b/c", {{kV2Dir + "/a/cpu.max", "100000 100000\n"},
                     {kV2Dir + "/a/b/cpu.max", "max 100000\n"},
                     {kV2Dir + "/a/b/c/cpu.max", "max 100000\n"}}),
       1},
      {"V2TightestOfParentAndChild",
       v2("/a/b", {{kV2Dir + "/a/cpu.max", "400000 100000\n"}, {kV2Dir + "/a/b/cpu.max", "250000 100000\n"}}),
       3},
      {"V2SiblingNotRead", v2("/a/b", {{kV2Dir + "/a/c/cpu.max", "100000 100000\n"}}), 0},
      {"V2GarbledParentLimitedChild",
       v2("/a/b", {{kV2Dir + "/a/cpu.max", "lots 100000\n"}, {kV2Dir + "/a/b/cpu.max", "200000 100000\n"}}),
       2},
      // A container in its own cgroup namespace sees its group as the root.
      {"V2NamespaceRoot", v2("/", {{kV2Dir + "/cpu.max", "100000 100000\n"}}), 1},

      // cgroup v1
      {"V1OneCpu", v1("/job", v1Files(kV1Dir + "/job", "100000", "100000")), 1},
      {"V1Unlimited", v1("/job", v1Files(kV1Dir + "/job", "-1", "100000")), 0},
      {"V1HalfCpuIsOne", v1("/job", v1Files(kV1Dir + "/job", "50000", "100000")), 1},
      {"V1OneAndAHalfIsTwo", v1("/job", v1Files(kV1Dir + "/job", "150000", "100000")), 2},
      {"V1ParentOnly",
       v1("/a/b", join(v1Files(kV1Dir + "/a", "200000", "100000"), v1Files(kV1Dir + "/a/b", "-1", "100000"))),
       2},
      {"V1TightestOfParentAndChild",
       v1("/a/b",
          join(v1Files(kV1Dir + "/a", "300000", "100000"), v1Files(kV1Dir + "/a/b", "600000", "100000"))),
       3},
      // Only the hierarchy whose options name "cpu" itself: cpuset's files are not a CPU quota.
      {"V1CpusetIsNotCpu",
       v1("/job", v1Files("/sys/fs/cgroup/cpuset", "100000", "100000"), kV1CpusetMount + kV1CpuMount), 0},
      // A container's mount shows only its own subtree: the mount's root is the group's path, so
      // the group is the mount point itself, and what lies above it is out of sight.
      {"V1ContainerMount",
       v1("/docker/abc",
          join(v1Files("/sys/fs/cgroup/cpu", "150000", "100000"),
               // where joining the mount point and the whole path would wrongly look
               v1Files("/sys/fs/cgroup/cpu/docker/abc", "100000", "100000")),
          "33 32 0:31 /docker/abc /sys/fs/cgroup/cpu ro,nosuid master:14 - cgroup cgroup rw,cpu,cpuacct\n"),
       2},
      {"V1ContainerMountDeeperGroup",
       v1("/docker/abc/worker",
          join(v1Files("/sys/fs/cgroup/cpu", "400000", "100000"),
               v1Files("/sys/fs/cgroup/cpu/worker", "300000", "100000")),
          "33 32 0:31 /docker/abc /sys/fs/cgroup/cpu ro,nosuid master:14 - cgroup cgroup rw,cpu,cpuacct\n"),
       3},
      {"V1GroupOutsideTheMount",
       v1("/elsewhere", v1Files("/sys/fs/cgroup/cpu", "100000", "100000"),
          "33 32 0:31 /docker/abc /sys/fs/cgroup/cpu ro master:14 - cgroup cgroup rw,cpu,cpuacct\n"),
       0},
      {"V1PrefixIsNotParent",
       v1("/docker/abcd", v1Files("/sys/fs/cgroup/cpu", "100000", "100000"),
          "33 32 0:31 /docker/abc /sys/fs/cgroup/cpu ro master:14 - cgroup cgroup rw,cpu,cpuacct\n"),
       0},
      {"V1EscapedMountPoint",
       v1("/job", v1Files("/sys/fs/cgroup/cpu and more/job", "200000", "100000"),
          "33 32 0:31 / /sys/fs/cgroup/cpu\\040and\\040more rw shared:14 - cgroup cgroup rw,cpu\n"),
       2},

      // Both at once: the CPU controller on v1, the unified tree without it.
      {"HybridV1Limit",
       {{"/proc/self/cgroup", "4:cpu,cpuacct:/job\n1:name=systemd:/job\n0::/job\n"},
        {"/proc/self/mountinfo", kRootMount + kV1CpuMount + kHybridV2Mount},
        {kV1Dir + "/job/cpu.cfs_quota_us", "300000\n"},
        {kV1Dir + "/job/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/unified/job/cgroup.procs", "1\n"}},
       3},
      {"HybridTighterOfBoth",
       {{"/proc/self/cgroup", "4:cpu,cpuacct:/job\n0::/job\n"},
        {"/proc/self/mountinfo", kRootMount + kV1CpuMount + kHybridV2Mount},
        {kV1Dir + "/job/cpu.cfs_quota_us", "300000\n"},
        {kV1Dir + "/job/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/unified/job/cpu.max", "100000 100000\n"}},
       1},

      // Missing, unreadable or garbled: no quota.
      {"NoCgroupFile",
       {{"/proc/self/mountinfo", kRootMount + kV2Mount}, {kV2Dir + "/cpu.max", "100000 100000\n"}},
       0},
      {"NoMountinfo", {{"/proc/self/cgroup", "0::/\n"}, {kV2Dir + "/cpu.max", "100000 100000\n"}}, 0},
      {"NoCgroupMount",
       {{"/proc/self/cgroup", "0::/app\n"},
        {"/proc/self/mountinfo", kRootMount},
        {kV2Dir + "/app/cpu.max", "100000 100000\n"}},
       0},
      {"NoQuotaFiles", v2("/app", {{kV2Dir + "/app/cgroup.procs", "1\n"}}), 0},
      {"V2OneField", v2("/app", {{kV2Dir + "/app/cpu.max", "100000\n"}}), 0},
      {"V2ThreeFields", v2("/app", {{kV2Dir + "/app/cpu.max", "100000 100000 5\n"}}), 0},
      {"V2TrailingJunk", v2("/app", {{kV2Dir + "/app/cpu.max", "100000x 100000\n"}}), 0},
      {"V2ZeroPeriod", v2("/app", {{kV2Dir + "/app/cpu.max", "100000 0\n"}}), 0},
      {"V2Empty", v2("/app", {{kV2Dir + "/app/cpu.max", ""}}), 0},
      {"V1QuotaGarbled", v1("/job", v1Files(kV1Dir + "/job", "12x", "100000")), 0},
      {"V1PeriodZero", v1("/job", v1Files(kV1Dir + "/job", "100000", "0")), 0},
      {"V1PeriodMissing", v1("/job", {{kV1Dir + "/job/cpu.cfs_quota_us", "100000\n"}}), 0},
      {"V1QuotaIsDirectory",
       v1("/job",
          {{kV1Dir + "/job/cpu.cfs_quota_us/x", "1"}, {kV1Dir + "/job/cpu.cfs_period_us", "100000\n"}}),
       0},
      {"GarbledCgroupLines",
       {{"/proc/self/cgroup", "garbage\n4cpu/job\n"},
        {"/proc/self/mountinfo", kRootMount + kV1CpuMount},
        {kV1Dir + "/cpu.cfs_quota_us", "100000\n"},
        {kV1Dir + "/cpu.cfs_period_us", "100000\n"}},
       0},
      {"GarbledMountinfoLines",
       {{"/proc/self/cgroup", "0::/app\n"},
        {"/proc/self/mountinfo", "35 22 0:30 / /sys/fs/cgroup - cgroup2\n-\n\n35 22\n"},
        {kV2Dir + "/app/cpu.max", "100000 100000\n"}},
       0},
      // A group outside the reader's cgroup namespace shows with ".." steps, which lead out of
      // the mount: nothing there is the process's.
      {"V2OutsideTheNamespace",
       v2("/../other", {{kV2Dir + "/cgroup.procs", "1\n"}, {"/sys/fs/other/cpu.max", "100000 100000\n"}}), 0},
  };
}

TEST(CgroupCpuLimit, MadeUpTrees) {
  // Per process: other builds may run this test at the same time.
  const fs::path base = fs::temp_directory_path() / ("cpu_quota_test_" + std::to_string(::getpid()));
  fs::remove_all(base);
  for (const Case& c : cases()) {
    const fs::path root = base / c.name;
    for (const auto& [path, content] : c.files) {
      const fs::path file = root / path.substr(1);
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << content;
    }
    fs::create_directories(root);
    EXPECT_EQ(platform::cgroupCpuLimit(root.string()), c.expected) << c.name;
  }
  fs::remove_all(base);
}

}  // namespace
