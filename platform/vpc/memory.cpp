// The memory the DOS extender hands out: a capacity with accounting.  Every
// block is its own malloc, so the sanitizers see an overflow of any one of
// them.  There is no fragmentation model: the largest block that can be had
// is bounded only by the free total and kMaxBlock, so MaxAvail equals
// MemAvail.
//
// The capacity is the setting, or less when the machine has less memory for
// the process: what the system reports available (MemAvailable, which counts
// the page cache and other reclaimable memory as free) and the room under
// the memory controller's limit (its usage less the page cache it would
// reclaim first).  Limits on address space and data (ulimit -v, ulimit -d)
// are not estimated at all: the system refuses what they do not allow, and
// that is what MaxAvail, which the system asks before each large block,
// learns: it gets a block of the largest size from the system and keeps it
// for the next allocation; when the system refuses it, the heap has only
// what the system still gives, and MaxAvail says so instead of promising a
// block whose allocation would be fatal.  No margin is kept: a file refused
// is one whose frames the process truly cannot have.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>

#include "platform/vpc/private/machine.h"

namespace vpc {
namespace {

std::mutex mem_mu;
uint64_t mem_capacity = kDefaultMemory;
uint64_t mem_in_use = 0;
// The block MaxAvail last got from the system, not yet handed out.
void* spare = nullptr;
size_t spare_size = 0;

uint64_t FreeLocked() { return mem_capacity > mem_in_use ? mem_capacity - mem_in_use : 0; }

// "Name:   1234 kB" from a /proc file, in bytes; false when absent.
bool ProcKb(const char* path, const char* name, uint64_t& bytes) {
  FILE* f = std::fopen(path, "re");
  if (!f) return false;
  char line[256];
  const size_t n = std::strlen(name);
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    if (std::strncmp(line, name, n) == 0 && line[n] == ':' && std::sscanf(line + n + 1, "%llu", &kb) == 1) {
      bytes = uint64_t(kb) << 10;
      found = true;
    }
  }
  std::fclose(f);
  return found;
}

bool FileNumber(const std::string& path, uint64_t& v) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return false;
  unsigned long long n = 0;
  const bool ok = std::fscanf(f, "%llu", &n) == 1;  // "max" is no number: no limit
  std::fclose(f);
  v = n;
  return ok;
}

// "name 1234" lines of a memory controller's memory.stat, added up.
uint64_t StatSum(const std::string& path, std::initializer_list<const char*> names) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return 0;
  uint64_t sum = 0;
  char key[64];
  unsigned long long n = 0;
  while (std::fscanf(f, "%63s %llu", key, &n) == 2) {
    for (const char* name : names)
      if (std::strcmp(key, name) == 0) sum += n;
  }
  std::fclose(f);
  return sum;
}

// The process's own group: under cgroup v2 ("0::/path" in
// /proc/self/cgroup), or under v1's memory controller ("N:memory:/path").
std::string OwnGroup(bool v2) {
  FILE* f = std::fopen("/proc/self/cgroup", "re");
  if (!f) return "";
  char line[4096];
  std::string path;
  while (std::fgets(line, sizeof line, f)) {
    const char* colon = std::strchr(line, ':');
    const char* second = colon ? std::strchr(colon + 1, ':') : nullptr;
    if (!second) continue;
    const std::string controllers(colon + 1, second);
    bool memory = false;
    for (size_t at = 0; !memory && at <= controllers.size();) {
      const size_t comma = std::min(controllers.find(',', at), controllers.size());
      memory = controllers.compare(at, comma - at, "memory") == 0;
      at = comma + 1;
    }
    if (v2 ? std::strncmp(line, "0::", 3) == 0 : memory) {
      path = second + 1;
      while (!path.empty() && (path.back() == '\n' || path.back() == '/')) path.pop_back();
    }
  }
  std::fclose(f);
  return path;
}

// The memory controller's limit on this process's group, less what the
// group uses that it would not give back; false when there is none.  The
// page cache counts as usage there, but the controller reclaims it before
// it refuses anything.
bool GroupRoom(uint64_t& room) {
  uint64_t limit = 0, used = 0, reclaimable = 0;
  bool found = false;
  // cgroup v2: the process's group, then the root of its view.
  for (const std::string& dir : {"/sys/fs/cgroup" + OwnGroup(true), std::string("/sys/fs/cgroup")}) {
    if (!found && FileNumber(dir + "/memory.max", limit) && FileNumber(dir + "/memory.current", used)) {
      reclaimable = StatSum(dir + "/memory.stat", {"active_file", "inactive_file", "slab_reclaimable"});
      found = true;
    }
  }
  // v1 likewise.
  for (const std::string& dir :
       {"/sys/fs/cgroup/memory" + OwnGroup(false), std::string("/sys/fs/cgroup/memory")}) {
    if (!found && FileNumber(dir + "/memory.limit_in_bytes", limit) &&
        FileNumber(dir + "/memory.usage_in_bytes", used)) {
      reclaimable = StatSum(dir + "/memory.stat", {"total_active_file", "total_inactive_file"});
      found = true;
    }
  }
  if (!found) return false;
  // v1 says "no limit" with a number near 2^63.
  if (limit >= (uint64_t(1) << 60)) return false;
  used = used > reclaimable ? used - reclaimable : 0;
  room = limit > used ? limit - used : 0;
  return true;
}

// The most memory the machine has for the process now.
uint64_t ProcessRoom() {
  uint64_t room = UINT64_MAX;
  uint64_t avail = 0;
  if (ProcKb("/proc/meminfo", "MemAvailable", avail)) room = std::min(room, avail);
  if (GroupRoom(avail)) room = std::min(room, avail);
  return room;
}

void DropSpareLocked() {
  std::free(spare);
  spare = nullptr;
  spare_size = 0;
}

// The count says `want` bytes fit; makes sure the system gives them, or
// learns how much it does give.  Returns the largest block there is now.
uint64_t ProbeLocked() {
  const uint64_t free = FreeLocked();
  const size_t want = size_t(std::min<uint64_t>(free, kMaxBlock));
  if (want == 0) return 0;
  if (spare && spare_size >= want) return free;
  DropSpareLocked();
  if ((spare = std::malloc(want))) {
    spare_size = want;
    return free;
  }
  // Refused: the largest block the system still gives, to 16 bytes.
  size_t lo = 0, hi = want;  // lo is granted (or 0), hi is not
  while (hi - lo > 16) {
    const size_t mid = lo + (hi - lo) / 2;
    if (void* p = std::malloc(mid)) {
      std::free(spare);
      spare = p;
      spare_size = mid;
      lo = mid;
    } else {
      hi = mid;
    }
  }
  mem_capacity = mem_in_use + spare_size;
  return spare_size;
}

}  // namespace

namespace dev {
uint64_t MemoryPowerOn(uint64_t wanted) {
  const uint64_t room = ProcessRoom();
  dev::Lock lk(mem_mu);
  mem_capacity = std::min(wanted, room);
  return mem_capacity;
}
}  // namespace dev

void* MemAlloc(size_t size, size_t slack) {
  dev::EnsurePowerOn();
  dev::Lock lk(mem_mu);
  if (size > kMaxBlock || size > FreeLocked()) return nullptr;
  // The slack is allocated with the block but not counted.
  const size_t total = size + slack;
  void* p = nullptr;
  if (spare && size > 0 && total <= spare_size) {
    p = spare;
    // Cut to the size asked, so that the sanitizers see the block's own end.
    if (total < spare_size) {
      if (void* q = std::realloc(p, total)) p = q;
    }
    spare = nullptr;
    spare_size = 0;
  } else {
    // A request of 0 bytes still gets a pointer of its own, accounted as 0.
    p = std::malloc(total ? total : 1);
    if (!p) return nullptr;
  }
  mem_in_use += size;
  return p;
}

void MemFree(void* block, size_t size) {
  dev::EnsurePowerOn();
  if (!block) return;
  std::free(block);
  dev::Lock lk(mem_mu);
  mem_in_use = size > mem_in_use ? 0 : mem_in_use - size;
}

size_t MemAvail() {
  dev::EnsurePowerOn();
  dev::Lock lk(mem_mu);
  return static_cast<size_t>(FreeLocked());
}

size_t MemMaxAvail() {
  dev::EnsurePowerOn();
  dev::Lock lk(mem_mu);
  return static_cast<size_t>(ProbeLocked());
}

void SetMemoryFree(size_t bytes) {
  dev::EnsurePowerOn();
  dev::Lock lk(mem_mu);
  mem_capacity = mem_in_use + bytes;
}

}  // namespace vpc
