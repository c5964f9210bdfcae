// Map: small readers (a file's text, its lines and fields, an integer), the two quota files'
// forms (v2 and v1), where a group's directory lies under a mount, then the walk from the
// process's group up to the mount's top.
#include "platform/cpu_quota.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// The whole text of a small file; nothing when it cannot be opened or read (a directory opens
// but fails to read: C's streams report that, where the C++ library's throw).
std::optional<std::string> readText(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string text;
  char chunk[512];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}

// The parts of `text` between `separator`s, empty ones included.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// The fields of a line that spaces separate, without empty ones.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (const std::string_view part : split(line, ' '))
    if (!part.empty()) out.push_back(part);
  return out;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\n");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\n") - begin + 1);
}

// A decimal integer that is the whole of `text`; nothing when it is not one.
std::optional<std::int64_t> integer(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

// Whole CPUs, rounded up, that `quota` of every `period` amounts to; 0 for a garbled pair.
unsigned wholeCpus(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return 0;
  const std::int64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<unsigned>(std::min<std::int64_t>(cpus, 1 << 20));
}

// cgroup v2: `cpu.max` holds "QUOTA PERIOD" or "max PERIOD". 0: no limit in this group.
unsigned v2Limit(const std::string& dir) {
  const std::optional<std::string> text = readText(dir + "/cpu.max");
  if (!text) return 0;
  const std::vector<std::string_view> parts = fields(trimmed(*text));
  if (parts.size() != 2 || parts[0] == "max") return 0;
  const std::optional<std::int64_t> quota = integer(parts[0]), period = integer(parts[1]);
  return quota && period ? wholeCpus(*quota, *period) : 0;
}

// cgroup v1: `cpu.cfs_quota_us` holds the quota (-1 for none), `cpu.cfs_period_us` the period.
unsigned v1Limit(const std::string& dir) {
  const std::optional<std::string> quotaText = readText(dir + "/cpu.cfs_quota_us");
  if (!quotaText) return 0;
  const std::optional<std::int64_t> quota = integer(trimmed(*quotaText));
  if (!quota || *quota <= 0) return 0;
  const std::optional<std::string> periodText = readText(dir + "/cpu.cfs_period_us");
  if (!periodText) return 0;
  const std::optional<std::int64_t> period = integer(trimmed(*periodText));
  return period ? wholeCpus(*quota, *period) : 0;
}

// The tighter of two limits, where 0 is none.
unsigned tighter(unsigned a, unsigned b) {
  return a == 0 ? b : b == 0 ? a : std::min(a, b);
}

// A path without its trailing slashes ("/" becomes "").
std::string_view withoutTrailingSlash(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// A mountinfo path field with its octal escapes (\040 for a space and the like) undone.
std::string unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out.push_back(
          static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// The part of the group path `group` below a mount's root `mountRoot` ("" for the root itself,
// else starting with '/'); nothing when the group lies outside what the mount shows, as when a
// container's mount holds only its own subtree.
std::optional<std::string_view> belowMountRoot(std::string_view group, std::string_view mountRoot) {
  group = withoutTrailingSlash(group);
  mountRoot = withoutTrailingSlash(mountRoot);
  if (group.substr(0, mountRoot.size()) != mountRoot) return std::nullopt;
  const std::string_view rest = group.substr(mountRoot.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;  // "/a" is not under "/ab"
  return rest;
}

// A group path that names its directory plainly: absolute, no "." or ".." step (a group outside
// the reader's cgroup namespace shows as "/../..", which no mount holds).
bool isPlainGroupPath(std::string_view group) {
  if (group.empty() || group.front() != '/') return false;
  for (const std::string_view step : split(group.substr(1), '/'))
    if (step == "." || step == "..") return false;
  return true;
}

// The tightest limit `limitIn` finds in the group directories from `mountPoint` + `rest` up to
// `mountPoint` itself, the highest group the mount shows.
template <typename LimitIn>
unsigned tightestUpward(const std::string& mountPoint, std::string_view rest, LimitIn limitIn) {
  unsigned limit = 0;
  for (;;) {
    limit = tighter(limit, limitIn(mountPoint + std::string(rest)));
    if (rest.empty()) return limit;
    rest = rest.substr(0, rest.rfind('/'));
  }
}

}  // namespace

unsigned cgroupCpuLimit(const std::string& root) {
  const std::optional<std::string> groups = readText(root + "/proc/self/cgroup");
  const std::optional<std::string> mounts = readText(root + "/proc/self/mountinfo");
  if (!groups || !mounts) return 0;

  // "ID:CONTROLLERS:PATH": v2's line has ID 0 and no controllers; v1's CPU hierarchy lists "cpu".
  std::optional<std::string> v2Group, v1Group;
  for (const std::string_view line : split(*groups, '\n')) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first),
                           controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (!isPlainGroupPath(path)) continue;
    if (id == "0" && controllers.empty()) v2Group = std::string(path);
    const std::vector<std::string_view> names = split(controllers, ',');
    if (std::find(names.begin(), names.end(), "cpu") != names.end()) v1Group = std::string(path);
  }
  if (!v2Group && !v1Group) return 0;

  // "ID PARENT DEV ROOT MOUNTPOINT OPTIONS [TAGS...] - TYPE SOURCE SUPEROPTIONS". Every mount of
  // the hierarchy that shows the process's group counts: the tightest limit among them wins.
  unsigned limit = 0;
  for (const std::string_view line : split(*mounts, '\n')) {
    const std::vector<std::string_view> parts = fields(line);
    const auto dash = std::find(parts.begin() + std::min<std::size_t>(parts.size(), 6), parts.end(), "-");
    if (parts.size() < 6 || parts.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    const std::string mountRoot = unescaped(parts[3]);
    const std::string mountPoint = root + unescaped(parts[4]);
    if (type == "cgroup2" && v2Group) {
      if (const auto rest = belowMountRoot(*v2Group, mountRoot))
        limit = tighter(limit, tightestUpward(mountPoint, *rest, v2Limit));
    } else if (type == "cgroup" && v1Group) {
      const std::vector<std::string_view> options = split(dash[3], ',');
      if (std::find(options.begin(), options.end(), "cpu") == options.end()) continue;
      if (const auto rest = belowMountRoot(*v1Group, mountRoot))
        limit = tighter(limit, tightestUpward(mountPoint, *rest, v1Limit));
    }
  }
  return limit;
}

}  // namespace platform
