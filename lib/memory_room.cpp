#include "memory_room.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

namespace ringwalk {
namespace {

constexpr uint64_t kUnknown = std::numeric_limits<uint64_t>::max();

#ifdef RINGWALK_LINUX
// The first number in the file at `path`, or kUnknown ("max" included).
uint64_t number_in(const std::string& path) {
  std::ifstream in(path);
  uint64_t value = 0;
  return in >> value ? value : kUnknown;
}
#endif

uint64_t room_in_address_space() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnknown;
  uint64_t mapped = 0;
#ifdef RINGWALK_LINUX
  const uint64_t pages = number_in("/proc/self/statm");  // the size mapped, in pages
  if (pages != kUnknown) mapped = pages * static_cast<uint64_t>(getpagesize());
#endif
  return limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
}

uint64_t room_in_control_group() {
  uint64_t room = kUnknown;
#ifdef RINGWALK_LINUX
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    // "0::/path" under cgroup v2; "N:memory:/path" under v1.
    const size_t colon = line.find(':'), second = line.find(':', colon + 1);
    if (colon == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(colon + 1, second - colon - 1);
    const std::string path = line.substr(second + 1);
    uint64_t limit = kUnknown, used = 0;
    if (line.starts_with("0::")) {
      limit = number_in("/sys/fs/cgroup" + path + "/memory.max");
      used = number_in("/sys/fs/cgroup" + path + "/memory.current");
    } else if (controllers == "memory") {
      limit = number_in("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes");
      used = number_in("/sys/fs/cgroup/memory" + path + "/memory.usage_in_bytes");
    }
    if (limit == kUnknown) continue;
    if (used == kUnknown) used = 0;
    room = std::min(room, limit > used ? limit - used : 0);
  }
#endif
  return room;
}

// What the system can give: the memory it has available now, but never
// less than half the memory it has. Free memory comes and goes with other
// programs' use; only the hard limits above may refuse a structure that is
// small beside the machine. Without /proc/meminfo: half the memory.
uint64_t memory_of_the_system() {
#ifdef RINGWALK_LINUX
  std::ifstream info("/proc/meminfo");
  std::string name;
  uint64_t kib = 0;
  std::string unit;
  uint64_t available = kUnknown, total = kUnknown;
  while (info >> name >> kib >> unit) {
    if (name == "MemAvailable:") available = kib * 1024;
    if (name == "MemTotal:") total = kib * 1024;
  }
  if (available != kUnknown && total != kUnknown) return std::max(available, total / 2);
  if (available != kUnknown || total != kUnknown) return std::min(available, total);
#endif
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return kUnknown;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) / 2;
}

}  // namespace

uint64_t memory_room() {
  return std::min({room_in_address_space(), room_in_control_group(), memory_of_the_system()});
}

std::string human_size(uint64_t bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  constexpr int kLastUnit = 6;
  double size = static_cast<double>(bytes);
  int unit = 0;
  while (size >= 1024 && unit < kLastUnit) {
    size /= 1024;
    ++unit;
  }
  // Rounded, a size just below 1024 of a unit is 1024 of it: one of the next.
  if (unit < kLastUnit && std::round(size) >= 1024) {
    size /= 1024;
    ++unit;
  }
  // One decimal below 10 (as rounded), none from there.
  const bool decimal = unit > 0 && std::round(size * 10) < 100;
  char text[32];
  std::snprintf(text, sizeof text, decimal ? "%.1f %s" : "%.0f %s", size, units[unit]);
  return text;
}

}  // namespace ringwalk
